// The window over a settings file in a bad way: garbage, huge, odd lines, unreadable,
// not a regular file, too large, unwritable. It starts, takes what is usable and defaults for
// the rest, and reports refusals.
#include "WindowFixture.h"

#include "forms/RadioGroup.h"

#include <QListWidget>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {
// Random bytes, with NUL, line endings, brackets and '=' among them more often than chance.
std::string garbage(unsigned seed, size_t size) {
    static const char special[] = {'\0', '\r', '\n', '[', ']', '=', ';', '"', ' '};
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = random() % 4 == 0 ? special[random() % sizeof special]
                              : static_cast<char>(random() % 256);
    return bytes;
}

// What the window shows of its settings.
struct Restored {
    int type;
    std::vector<int> ranges; // channel, data 1, data 2: start and end each
    int interval;
    std::string sysExMid;
    int outDevice;
    bool operator==(const Restored&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Restored& r) {
    out << "type " << r.type << ", ranges";
    for (int i : r.ranges)
        out << ' ' << i;
    return out << ", interval " << r.interval << ", SysEx mid '" << r.sysExMid.substr(0, 20)
               << (r.sysExMid.size() > 20 ? "...'" : "'") << " (" << r.sysExMid.size()
               << " characters), device " << r.outDevice;
}

Restored restored(const TfMidi& w) {
    return {w.rgMsgType->ItemIndex(),
            {w.cbChanStart->ItemIndex(), w.cbChanEnd->ItemIndex(), w.cbData1Start->ItemIndex(),
             w.cbData1End->ItemIndex(), w.cbData2Start->ItemIndex(), w.cbData2End->ItemIndex()},
            w.Timer->Interval(),
            w.eSysexMid->text().toStdString(),
            w.outDevice};
}

const std::vector<int> kDefaultRanges{0, 0, 7, 7, 0, 127};

// Ends the test program with a message when a part of a test has not finished in time.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : FThread([this, limit, what = std::move(what)] {
              std::unique_lock<std::mutex> lock(FMutex);
              if (!FDone.wait_for(lock, limit, [this] { return FFinished; })) {
                  std::cerr << "Hung: " << what << " did not finish within " << limit.count()
                            << " s\n";
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FFinished = true;
        }
        FDone.notify_one();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FThread;
};
const char* const kSelectDevice = "Please select Midi Output !!";
const char* const kNotFound = "    Device not found ! \nPlease select something else.";
} // namespace

TEST_F(WindowTest, AnyShapeOfSettingsFileStartsTheWindowWithWhatIsUsable) {
    const std::string longValue(100000, '7');
    // Longer than an edit field holds by default (32767 characters).
    const std::string longSysEx(100000, '7');
    // Garbage lines that cannot end the section they stand in.
    std::string noHeader = garbage(2, 500);
    for (char& c : noHeader)
        if (c == ']') c = 'x';
    std::string tenMegabytes;
    while (tenMegabytes.size() < 10'000'000)
        tenMegabytes += garbage(7, 1000) + "\nno equals\n";
    const struct {
        const char* name;
        std::string file;
        Restored expected;
        std::vector<std::string> dialogs;
    } cases[] = {
        {"binary garbage", garbage(1, 4096), {5, kDefaultRanges, 10, "00", -1}, {kSelectDevice}},
        {"usable values among garbage",
         "[Selection]\nMidiType=2\n" + noHeader + "\nChannelEnd=4\n\0\r[\n=\n==x\n[\n"s +
             "Data1Start=nine\n[MidiOut\nSysexMid=41 42\r\n[MidiOut]\nMidiDevice=usb midi 1\n",
         {2, {0, 4, 7, 7, 0, 127}, 10, "41 42", 2},
         {}},
        {"lines without =",
         "[Selection]\nMidiType\nMidiType 3\nTimerInterval=14\nData2End\n",
         {5, kDefaultRanges, 150, "00", -1},
         {kSelectDevice}},
        {"a section repeated",
         "[Selection]\nMidiType=2\n[MidiOut]\nMidiDevice=Synth A\n[Selection]\nMidiType=7\n"
         "ChannelEnd=3\n[MidiOut]\nMidiDevice=Interface B\n",
         {2, kDefaultRanges, 10, "00", 0},
         {}},
        {"values of 100,000 characters",
         "[MidiOut]\nMidiDevice=" + longValue + "\n[Selection]\nMidiType=" + longValue +
             "\nChannelEnd=" + longValue + "\nSysexMid=" + longSysEx + "\n",
         {5, kDefaultRanges, 10, longSysEx, -1},
         {kNotFound}},
        {"10 MB, the settings at its end",
         tenMegabytes + "\n[Selection]\nMidiType=1\nTimerInterval=14\n",
         {1, kDefaultRanges, 150, "00", -1},
         {kSelectDevice}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window.reset();
        WriteIni(c.file);
        Dialogs.clear();
        TfMidi& w = Open();
        EXPECT_EQ(restored(w), c.expected);
        std::vector<std::string> texts;
        for (const DialogRecord& d : Dialogs)
            texts.push_back(d.text);
        EXPECT_EQ(texts, c.dialogs);

        // What was restored was written back where the next start finds it.
        Dialogs.clear();
        Restart();
        EXPECT_EQ(restored(*Window), c.expected);
        // The window sends.
        Window->lbMidiOut->setCurrentRow(1);
        Window->lbMidiOutClick();
        Fake->ClearRecords();
        Window->bStartClick();
        Tick();
        EXPECT_FALSE(Sent().empty());
        EXPECT_TRUE(Dialogs.empty() || Dialogs[0].text == kSelectDevice ||
                    Dialogs[0].text == kNotFound);
    }
}

TEST_F(WindowTest, ASettingsFileThatCannotBeWrittenIsReportedWithItsPathAndDefaultsStand) {
    std::ofstream(Dir + "/plain") << "a file, not a folder\n";
    std::string overCap = "[Selection]\nMidiType=2\n";
    overCap.resize(TIniFile::MaxFileSize + 1, ';');
    // A FIFO once hung start-up for ever: a hang here fails loudly instead of waiting. (Links
    // to devices are tried by the settings file's own tests, in an unprivileged child.)
    Watchdog watchdog(std::chrono::seconds(60), "refused settings files");
    const struct {
        const char* name;
        std::string path;
        std::function<void(const std::string&)> make;
        std::string reason; // what start-up says of the file, before anything else
        std::function<bool(const std::string&)> kept;
    } cases[] = {
        {"a directory at the file's path", Dir + "/folder.INI",
         [](const std::string& p) { fs::create_directory(p); }, " is not a regular file.",
         [](const std::string& p) { return fs::is_directory(p) && fs::is_empty(p); }},
        {"a FIFO", Dir + "/fifo.INI",
         [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         " is not a regular file.",
         [](const std::string& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"a file over 16 MB", Dir + "/large.INI",
         [&](const std::string& p) { std::ofstream(p, std::ios::binary) << overCap; },
         " is larger than 16 MB.",
         [&](const std::string& p) { return fs::file_size(p) == overCap.size(); }},
        {"a folder that is a file", Dir + "/plain/velorin.INI", nullptr, "", nullptr},
        {"a missing folder", Dir + "/absent/velorin.INI", nullptr, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window.reset();
        IniPath = c.path;
        if (c.make) c.make(c.path);
        Dialogs.clear();
        TfMidi& w = Open();
        EXPECT_EQ(restored(w), (Restored{5, kDefaultRanges, 10, "00", -1}));
        const std::string refused = "Unable to write to " + c.path + ".";
        if (!c.reason.empty()) {
            // Why the file is not used, once, and the first-start warning; the session then
            // runs on the defaults without writing, and no change reports the file again.
            ASSERT_EQ(Dialogs.size(), 2u);
            EXPECT_EQ(Dialogs[0].text, c.path + c.reason);
            EXPECT_EQ(Dialogs[0].kind, DialogKind::Error);
            EXPECT_EQ(Dialogs[1].text, kSelectDevice);
            Type(w.cbChanEnd, "6");
            w.lbMidiOut->setCurrentRow(1);
            w.lbMidiOutClick();
            EXPECT_EQ(Dialogs.size(), 2u);
            EXPECT_EQ(w.cbChanEnd->ItemIndex(), 5);
            EXPECT_TRUE(c.kept(c.path)) << "the file was replaced or changed";
            continue;
        }
        // A file that cannot be written: the first-start warning, then the refused write
        // once, however many of start-up's steps write.
        const size_t at = 0;
        ASSERT_GT(Dialogs.size(), at);
        EXPECT_EQ(Dialogs[at].text, kSelectDevice);
        const size_t atStart = Dialogs.size() - 1 - at;
        EXPECT_EQ(atStart, 1u);
        for (size_t i = at + 1; i < Dialogs.size(); ++i) {
            EXPECT_EQ(Dialogs[i].title, "Quarnel");
            EXPECT_EQ(Dialogs[i].kind, DialogKind::Error);
            EXPECT_EQ(Dialogs[i].text, refused);
        }
        // A user's change is refused once more, and the change itself stands.
        const size_t before = Dialogs.size();
        Type(w.cbChanEnd, "6");
        ASSERT_EQ(Dialogs.size(), before + 1);
        EXPECT_EQ(Dialogs.back().text, refused);
        EXPECT_EQ(w.cbChanEnd->ItemIndex(), 5);
    }
    Window.reset();
    EXPECT_FALSE(fs::exists(Dir + "/absent"));
    std::ifstream plain(Dir + "/plain");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plain), {}), "a file, not a folder\n");
}
