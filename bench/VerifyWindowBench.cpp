// The Verify window's cost as a verified sweep grows: fills the window's account through the
// fake driver's input with 1 k, 16 k, 65 k and 262 k matched messages and times one tick of
// its timer that has a new message to show (taking it in, the counters, the latency figures,
// the problems and the plot), and the repaint after it. Offscreen: QT_QPA_PLATFORM=offscreen.
#include "FakeDriver.h"

#include "forms/ListBox.h"
#include "window/VerifyWindow.h"

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::shared_ptr<FakeDriver> fake = InstallFakeDriver({"Out"}, {"Loop In"});
    int status = 0;
    {
        TfVerify window;
        window.show();
        window.ListDevices();
        window.lbMidiIn->SetItemIndex(0);
        TVerifiedSweep sweep;
        sweep.Sweep.DelayMs = 1;
        sweep.OutputDevice = -1;
        window.BeginSweep(sweep);
        // The timer's ticks are the bench's own, one at a time.
        window.Timer->stop();

        const Clock::time_point start = Clock::now() + std::chrono::seconds(1);
        size_t sent = 0;
        // Expects the next n messages and delivers each a millisecond after its due time.
        const auto send = [&](size_t n) {
            std::vector<std::vector<uint8_t>> bytes;
            std::vector<Clock::time_point> stamps;
            for (size_t k = 0; k < n; ++k, ++sent) {
                TExpected expected;
                expected.Data1 = int32_t(sent / 128 % 128);
                expected.Data2 = int32_t(sent % 128);
                expected.Bytes = {0xB0, uint8_t(expected.Data1), uint8_t(expected.Data2)};
                expected.Due = start + std::chrono::microseconds(100 * sent);
                expected.Deadline = expected.HandedOver = expected.Due;
                bytes.push_back(expected.Bytes);
                stamps.push_back(expected.Due + std::chrono::microseconds(1000 + sent % 7 * 90));
                window.Expect(std::move(expected));
            }
            if (!fake->DeliverAll(0, bytes, stamps)) throw std::runtime_error("not delivered");
        };

        std::printf("%10s %12s %12s %10s\n", "messages", "tick (ms)", "paint (ms)", "RSS (MB)");
        for (const size_t size : {size_t(1024), size_t(16384), size_t(65536), size_t(262144)}) {
            // The input's queue holds 8192 messages: taken in after each 4096.
            while (sent < size) {
                send(std::min<size_t>(4096, size - sent));
                window.TimerTimer();
            }
            app.processEvents();
            std::vector<double> ticks, paints;
            for (int sample = 0; sample < 9; ++sample) {
                // A refresh is shown at most every 100 ms: each sample waits for its turn.
                std::this_thread::sleep_for(std::chrono::milliseconds(110));
                send(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const Clock::time_point tick = Clock::now();
                window.TimerTimer();
                ticks.push_back(MsSince(tick));
                const Clock::time_point paint = Clock::now();
                app.processEvents();
                paints.push_back(MsSince(paint));
            }
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("%10zu %12.3f %12.3f %10.1f\n", sent, Median(ticks), Median(paints),
                        usage.ru_maxrss / 1024.0);
            if (window.Matcher()->Counts().Ok != sent) {
                std::fprintf(stderr, "only %llu of %zu matched\n",
                             static_cast<unsigned long long>(window.Matcher()->Counts().Ok), sent);
                status = 1;
            }
        }
    }
    ReleaseFakeDriver();
    return status;
}
