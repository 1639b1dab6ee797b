// The verification's memory over a long sweep: drives the real matcher and report with N
// messages (CC by default, every combination of channel, controller and value as a sweep walks
// them, or SysEx of a given size), every one arriving a millisecond after
// its due time, then writes the report; prints the time each part took and the peak resident
// memory. No device and no Qt: what it measures is the matcher's and the report's own.
#include "verify/Matcher.h"
#include "verify/Report.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Usage() {
    std::fprintf(stderr, "usage: velorin_verify_bench [--count N] [--sysex-bytes B] "
                         "[--report FILE.json|FILE.csv]\n");
}
} // namespace

int main(int argc, char** argv) {
    size_t count = 262144, sysexBytes = 0;
    std::string report = "/tmp/velorin-verify-bench.json";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        if (arg == "--count")
            count = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--sysex-bytes")
            sysexBytes = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--report")
            report = argv[++i];
        else {
            Usage();
            return 2;
        }
    }

    const auto began = std::chrono::steady_clock::now();
    const TVerifyTime start = TVerifyClock::now();
    TVerifyMatcher matcher(TVerifyOptions{std::chrono::milliseconds(1), std::nullopt});
    const auto message = [&](size_t i) {
        if (sysexBytes < 3)
            return std::vector<uint8_t>{uint8_t(0xB0 | (i / 16384 % 16)), uint8_t(i / 128 % 128),
                                        uint8_t(i % 128)};
        std::vector<uint8_t> bytes(sysexBytes, 0);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        for (size_t b = 1; b + 1 < sysexBytes; ++b)
            bytes[b] = uint8_t((i >> (b % 3 * 7)) & 0x7F);
        return bytes;
    };
    // Two messages on the way at any time, as a device a millisecond late keeps them.
    const size_t lag = 2;
    std::vector<std::vector<uint8_t>> onTheWay(lag + 1);
    for (size_t i = 0; i < count + lag; ++i) {
        if (i < count) {
            TExpected expected;
            expected.Channel = int32_t(i / 16384 % 16);
            expected.Data1 = int32_t(i / 128 % 128);
            expected.Data2 = int32_t(i % 128);
            expected.Bytes = message(i);
            const TVerifyTime due = start + std::chrono::milliseconds(i);
            expected.Deadline = due - std::chrono::milliseconds(1);
            expected.HandedOver = expected.Deadline;
            expected.Due = due;
            onTheWay[i % (lag + 1)] = expected.Bytes;
            matcher.Expect(std::move(expected));
        }
        if (i >= lag) {
            const size_t j = i - lag;
            const TVerifyTime at =
                start + std::chrono::milliseconds(j + 1) + std::chrono::microseconds(j % 7 * 90);
            matcher.Arrive(onTheWay[j % (lag + 1)], false, at, at);
            if (j % 1024 == 0) matcher.Poll(at);
        }
    }
    matcher.Poll(start + std::chrono::milliseconds(count + 1));
    const double matchSeconds = SecondsSince(began);
    const long matchPeak = PeakKilobytes();

    TReportHeader header;
    header.ProgramVersion = "bench";
    header.Driver = "none";
    header.StartTime = UtcTimeText(std::chrono::system_clock::now());
    header.Start = start;
    const auto writing = std::chrono::steady_clock::now();
    try {
        WriteReport(report, header, matcher);
    } catch (const TReportError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double writeSeconds = SecondsSince(writing);
    struct stat written {};
    ::stat(report.c_str(), &written);

    const TVerifyCounts& c = matcher.Counts();
    std::printf(
        "messages        %zu (%s): ok %llu, late %llu, out of order %llu, missing "
        "%llu, other %llu\n",
        count, sysexBytes >= 3 ? (std::to_string(sysexBytes) + "-byte SysEx").c_str() : "CC",
        static_cast<unsigned long long>(c.Ok), static_cast<unsigned long long>(c.Late),
        static_cast<unsigned long long>(c.OutOfOrder), static_cast<unsigned long long>(c.Missing),
        static_cast<unsigned long long>(c.Duplicate + c.Corrupted + c.Extra + c.Pending));
    std::printf("matching        %.2f s, peak RSS %.1f MB after it\n", matchSeconds,
                matchPeak / 1024.0);
    std::printf("report          %.2f s, %.1f MB written to %s\n", writeSeconds,
                double(written.st_size) / (1024.0 * 1024.0), report.c_str());
    std::printf("peak RSS        %.1f MB (%.0f bytes a message)\n", PeakKilobytes() / 1024.0,
                PeakKilobytes() * 1024.0 / double(count ? count : 1));
    return 0;
}
