// The benchmark's sender: the real window sweeping through our timer and our JACK driver,
// with every message's hand-over to the driver timestamped on the steady clock.
//
// Usage: velorin_bench_sender <receiver port> <output file> [--slack-ns N]
// Runs one sweep of 1000 Note On ticks at 10 ms (channel 1, notes 0..9, velocities 0..99)
// and writes "<key> <value>" lines: the steady-clock time of Start, each hand-over
// ("t <ns>"), the process's CPU time over the sweep, each thread's CPU time, and each thread's
// wake-ups and system calls from the first hand-over to the last ("counts ...", ThreadCounts.h).
// --slack-ns sets the main thread's timer slack (prctl PR_SET_TIMERSLACK) before the sweep.
#include "forms/Application.h"
#include "forms/ComboBox.h"
#include "forms/RadioGroup.h"
#include "forms/Timer.h"
#include "mm/JackDriver.h"
#include "mm/MidiDriver.h"
#include "window/Unit1.h"

#include "ThreadCounts.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kTicks = 1000;

int64_t Nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What the decorator records. Reserved up front so a send allocates nothing.
struct HandOvers {
    std::vector<Clock::time_point> times;
    std::vector<uint64_t> dueNs; // each message's due time on the wire (0: at once)
    // GUI thread (the caller of send), after each hand-over, with the count so far.
    std::function<void(size_t)> afterSend;
};

// An output device of the JACK driver whose sends are stamped just before they are forwarded.
class StampingOutput final : public mm::OutputConnection {
public:
    StampingOutput(std::unique_ptr<mm::OutputConnection> inner, HandOvers& record)
        : inner_(std::move(inner)), record_(record) {}

    // The caller's thread (the GUI thread, inside the tick's handler), for each: a message
    // due at once, and one due at dueNs (the tick's deadline plus the lead), which is handed
    // on with its due time so that the driver keeps it.
    MMRESULT send(const uint8_t* bytes, size_t size) override {
        return stamped(0, [&] { return inner_->send(bytes, size); });
    }
    MMRESULT sendAt(const uint8_t* bytes, size_t size, uint64_t dueNs) override {
        return stamped(dueNs, [&] { return inner_->sendAt(bytes, size, dueNs); });
    }
    int32_t connections() override { return inner_->connections(); }
    MMRESULT serverTiming(uint32_t& sampleRate, uint32_t& period) override {
        return inner_->serverTiming(sampleRate, period);
    }

private:
    template <class Forward> MMRESULT stamped(uint64_t dueNs, Forward forward) {
        record_.times.push_back(Clock::now());
        record_.dueNs.push_back(dueNs);
        const MMRESULT result = forward();
        if (record_.afterSend) record_.afterSend(record_.times.size());
        return result;
    }

    std::unique_ptr<mm::OutputConnection> inner_;
    HandOvers& record_;
};

// The JACK driver, unchanged, with its output devices wrapped in StampingOutput.
class StampingDriver final : public mm::Driver {
public:
    StampingDriver(std::shared_ptr<mm::Driver> inner, HandOvers& record)
        : inner_(std::move(inner)), record_(record) {}

    std::string name() const override { return inner_->name(); }
    std::vector<std::string> outputDevices() override { return inner_->outputDevices(); }
    std::vector<std::string> inputDevices() override { return inner_->inputDevices(); }
    MMRESULT openOutput(size_t index, std::unique_ptr<mm::OutputConnection>& connection) override {
        std::unique_ptr<mm::OutputConnection> inner;
        const MMRESULT result = inner_->openOutput(index, inner);
        if (result == MMSYSERR_NOERROR)
            connection = std::make_unique<StampingOutput>(std::move(inner), record_);
        return result;
    }
    MMRESULT openInput(size_t index, mm::InputListener& listener,
                       std::unique_ptr<mm::InputConnection>& connection) override {
        return inner_->openInput(index, listener, connection);
    }
    MMRESULT admit(mm::MmCall call, UINT deviceId) override {
        return inner_->admit(call, deviceId);
    }

private:
    std::shared_ptr<mm::Driver> inner_;
    HandOvers& record_;
};

struct ThreadTime {
    std::string name;
    uint64_t ns = 0;
};

// CPU time of each thread of this process so far (the scheduler's exact figure from
// /proc/self/task/<tid>/schedstat), by thread id.
std::map<int, ThreadTime> ThreadTimes() {
    std::map<int, ThreadTime> times;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return times;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        ThreadTime t;
        std::ifstream(base + "/schedstat") >> t.ns;
        std::getline(std::ifstream(base + "/comm"), t.name);
        times[std::atoi(entry->d_name)] = t;
    }
    closedir(dir);
    return times;
}

int64_t Microseconds(const timeval& t) {
    return int64_t(t.tv_sec) * 1000000 + t.tv_usec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--slack-ns")) {
        std::fprintf(stderr, "usage: %s <receiver port> <output file> [--slack-ns N]\n", argv[0]);
        return 2;
    }
    const std::string portName = argv[1];
    const std::string outPath = argv[2];
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 5 && prctl(PR_SET_TIMERSLACK, std::strtoul(argv[4], nullptr, 10)) != 0) {
        std::perror("PR_SET_TIMERSLACK");
        return 1;
    }

    HandOvers record;
    record.times.reserve(kTicks + 16);
    record.dueNs.reserve(kTicks + 16);
    mm::InstallDrivers({std::make_shared<StampingDriver>(mm::CreateJackDriver(), record)});

    std::vector<DialogRecord> dialogs;
    // Recorded, and told once the sweep is over: the first start's warning comes before it.
    SetDialogPresenter([&](const DialogRecord& r) { dialogs.push_back(r); });

    char pattern[] = "/tmp/velorin-bench-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    int exitCode = 1;
    {
        TfMidi w(dir + "/velorin.INI");
        int device = -1;
        for (int i = 0; i < w.lbMidiOut->count(); ++i)
            if (w.lbMidiOut->item(i)->text().toStdString() == portName) device = i;
        if (device < 0) {
            std::fprintf(stderr, "sender: %s is not among the window's devices\n",
                         portName.c_str());
            std::filesystem::remove_all(dir);
            return 1;
        }
        w.lbMidiOut->setCurrentRow(device);
        w.lbMidiOutClick();
        w.rgMsgType->SetItemIndex(0); // Note On
        for (auto [box, index] : {std::pair{w.cbChanStart, 0},
                                  {w.cbChanEnd, 0},
                                  {w.cbData1Start, 0},
                                  {w.cbData1End, 9},
                                  {w.cbData2Start, 0},
                                  {w.cbData2End, 99}})
            box->SetItemIndex(index);
        w.Timer->SetInterval(10);
        dialogs.clear(); // the first start's warning

        rusage usageStart{}, usageFirst{}, usageEnd{};
        Clock::time_point wallFirst, wallEnd;
        std::map<int, ThreadTime> threadsStart, threadsEnd;
        std::vector<velorin::bench::ThreadCounts> countsFirst, countsEnd;
        // The last hand-over ends the measured span; the loop ends once the tick is over.
        // The first send also opens the device; the span after it is the steady sweep.
        record.afterSend = [&](size_t count) {
            if (count == 1) {
                getrusage(RUSAGE_SELF, &usageFirst);
                wallFirst = Clock::now();
                countsFirst = velorin::bench::ReadThreadCounts(0);
            }
            if (count != kTicks) return;
            getrusage(RUSAGE_SELF, &usageEnd);
            wallEnd = Clock::now();
            countsEnd = velorin::bench::ReadThreadCounts(0);
            threadsEnd = ThreadTimes();
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        };
        QTimer::singleShot(30000, &app, &QCoreApplication::quit); // a sweep that never ends

        threadsStart = ThreadTimes();
        getrusage(RUSAGE_SELF, &usageStart);
        const Clock::time_point wallStart = Clock::now();
        w.bStartClick();
        app.exec();

        const bool ended = w.bStart->text() == "Start" && !w.running;
        for (const DialogRecord& d : dialogs)
            std::fprintf(stderr, "sender: a dialog during the sweep: \"%s\"\n", d.text.c_str());
        std::ofstream out(outPath);
        out << "start_ns " << Nanoseconds(wallStart) << "\n";
        out << "wall_ns " << Nanoseconds(wallEnd) - Nanoseconds(wallStart) << "\n";
        out << "user_us " << Microseconds(usageEnd.ru_utime) - Microseconds(usageStart.ru_utime)
            << "\n";
        out << "sys_us " << Microseconds(usageEnd.ru_stime) - Microseconds(usageStart.ru_stime)
            << "\n";
        out << "steady_wall_ns " << Nanoseconds(wallEnd) - Nanoseconds(wallFirst) << "\n";
        out << "steady_cpu_us "
            << Microseconds(usageEnd.ru_utime) + Microseconds(usageEnd.ru_stime) -
                   Microseconds(usageFirst.ru_utime) - Microseconds(usageFirst.ru_stime)
            << "\n";
        out << "ended " << (ended ? 1 : 0) << "\n";
        out << "dialogs " << dialogs.size() << "\n";
        for (const auto& [tid, t] : threadsEnd) {
            const auto before = threadsStart.find(tid);
            const uint64_t spent = t.ns - (before != threadsStart.end() ? before->second.ns : 0);
            out << "thread " << tid << " " << (tid == getpid() ? "main" : "other") << " " << spent
                << " " << t.name << "\n";
        }
        for (const auto& t : velorin::bench::CountsBetween(countsFirst, countsEnd))
            out << velorin::bench::FormatCounts(t) << "\n";
        for (uint64_t due : record.dueNs)
            out << "due " << due << "\n";
        for (Clock::time_point t : record.times)
            out << "t " << Nanoseconds(t) << "\n";
        exitCode = ended && dialogs.empty() && record.times.size() == kTicks ? 0 : 1;
    }
    mm::InstallDrivers({});
    SetDialogPresenter(nullptr);
    std::filesystem::remove_all(dir);
    return exitCode;
}
