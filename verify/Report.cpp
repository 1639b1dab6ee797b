#include "verify/Report.h"

#include "base/FileAccess.h"
#include "base/Json.h"
#include "base/MidiBytes.h"
#include "base/Text.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unistd.h>

namespace {
// A time or a duration in milliseconds, to the microsecond. Written with a full stop whatever
// the locale (the window's toolkit sets the user's, and printf would follow it): CSV and JSON
// need it.
std::string Ms(double ms) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 3).ptr;
    return std::string(text, end);
}

double MsOf(TVerifyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string MsSince(const TVerifyTime& start, TVerifyTime at) {
    return Ms(MsOf(at - start));
}

// The counts in the order the summary and the report give them, with their names in each.
struct TCountLine {
    const char* Text;
    const char* Key;
    uint64_t TVerifyCounts::*Count;
};
constexpr TCountLine kCountLines[] = {
    {"sent", "sent", &TVerifyCounts::Sent},
    {"ok", "ok", &TVerifyCounts::Ok},
    {"late", "late", &TVerifyCounts::Late},
    {"out of order", "out_of_order", &TVerifyCounts::OutOfOrder},
    {"duplicate", "duplicate", &TVerifyCounts::Duplicate},
    {"corrupted", "corrupted", &TVerifyCounts::Corrupted},
    {"extra", "extra", &TVerifyCounts::Extra},
    {"missing", "missing", &TVerifyCounts::Missing},
    {"normalised", "normalised", &TVerifyCounts::Normalised},
};

// The verdict as the summary says it.
std::string VerdictText(TVerdict verdict) {
    std::string text = VerdictKey(verdict);
    for (char& c : text)
        if (c == '_') c = ' ';
    return text;
}

std::string Offsets(const std::vector<size_t>& offsets, const char* separator) {
    std::string text;
    for (size_t i = 0; i < offsets.size(); ++i)
        text += (i ? separator : "") + IntToStr(int64_t(offsets[i]));
    return text;
}

// The summary shows this many bytes (and differing offsets) of each message at most; the
// reports keep them all.
constexpr size_t kSummaryBytes = 16;

// The first bytes of a message, then how many it has when there are more: a 20,000-byte
// SysEx does not make a line of 60 KB.
std::string SummaryBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.size() <= kSummaryBytes) return HexBytes(bytes);
    return HexBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + kSummaryBytes)) +
           " \u2026 (" + IntToStr(int64_t(bytes.size())) + " bytes)";
}

std::string SummaryOffsets(const std::vector<size_t>& offsets) {
    if (offsets.size() <= kSummaryBytes) return Offsets(offsets, ", ");
    return Offsets(std::vector<size_t>(offsets.begin(), offsets.begin() + kSummaryBytes), ", ") +
           ", \u2026 (" + IntToStr(int64_t(offsets.size())) + " offsets)";
}

// A problem in one line: what it is, its combination, the bytes expected and received, and
// the host event it overlaps.
std::string ProblemLine(const TVerifyMatcher& matcher, const TVerifyRow& row) {
    std::string line = "  " + VerdictText(row.Verdict);
    if (row.Index >= 0) line += " #" + IntToStr(row.Index);
    if (row.Expected && row.Expected->Channel == kNoCombination) {
        line += ": expected " + SummaryBytes(row.Expected->Bytes);
    } else if (row.Expected) {
        line += ": channel " + IntToStr(row.Expected->Channel + 1) + ", data1 " +
                IntToStr(row.Expected->Data1) + ", data2 " + IntToStr(row.Expected->Data2) +
                "; expected " + SummaryBytes(row.Expected->Bytes);
    } else {
        line += ": nothing like it was sent";
    }
    line += "; received " + (row.ReceivedAt ? SummaryBytes(row.Received) : std::string("nothing"));
    if (row.Cut) line += " (cut short)";
    if (!row.DifferingOffsets.empty())
        line += "; differs at " + SummaryOffsets(row.DifferingOffsets);
    if (const auto host = matcher.HostOf(row))
        line += std::string(" [host: ") + HostEventKey(*host) + "]";
    return line;
}

// The fields of one row, as text, in the report's column order; absent ones empty.
struct TRowFields {
    std::string Index, Channel, Data1, Data2, Bytes, Deadline, HandedOver, Due, Received, Latency,
        Verdict, ReceivedBytes, Offsets, Cut, WallLatency, Host;
};

TRowFields FieldsOf(const TVerifyMatcher& matcher, const TVerifyRow& row,
                    const TVerifyTime& start) {
    TRowFields f;
    f.Index = IntToStr(row.Index);
    if (row.Expected) {
        if (row.Expected->Channel != kNoCombination) {
            f.Channel = IntToStr(row.Expected->Channel + 1);
            f.Data1 = IntToStr(row.Expected->Data1);
            f.Data2 = IntToStr(row.Expected->Data2);
        }
        f.Bytes = HexBytes(row.Expected->Bytes);
        f.Deadline = MsSince(start, row.Expected->Deadline);
        f.HandedOver = MsSince(start, row.Expected->HandedOver);
        f.Due = MsSince(start, row.Expected->Due);
    }
    if (row.ReceivedAt) {
        f.Received = MsSince(start, *row.ReceivedAt);
        f.ReceivedBytes = HexBytes(row.Received);
    }
    if (const auto latency = row.Latency()) f.Latency = Ms(MsOf(*latency));
    f.Verdict = VerdictKey(row.Verdict);
    f.Offsets = Offsets(row.DifferingOffsets, " ");
    f.Cut = row.Cut ? "true" : "false";
    if (const auto latency = row.WallLatency()) f.WallLatency = Ms(MsOf(*latency));
    if (const auto host = matcher.HostOf(row)) f.Host = HostEventKey(*host);
    return f;
}

// A JSON value: the text as a number, or null when there is none.
std::string NumberOrNull(const std::string& text) {
    return text.empty() ? "null" : text;
}

std::string StringOrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

// Where a report's text goes, piece by piece: a string, or a file as it is written.
class TReportOut {
public:
    virtual ~TReportOut() = default;
    virtual void Put(std::string_view text) = 0;
};

class TStringOut : public TReportOut {
public:
    explicit TStringOut(std::string& text) : FText(text) {}
    void Put(std::string_view text) override { FText.append(text); }

private:
    std::string& FText;
};

// Into a file descriptor through a buffer of its own; after a failed write it writes no
// more and keeps the failure's errno.
class TFileOut : public TReportOut {
public:
    explicit TFileOut(int fd) : FFd(fd) { FBuffer.reserve(kBuffer); }
    void Put(std::string_view text) override {
        FBuffer.append(text);
        if (FBuffer.size() >= kBuffer) Flush();
    }
    // Writes what is buffered; false (errno set) when this or an earlier write failed.
    bool Flush() {
        size_t done = 0;
        while (FError == 0 && done < FBuffer.size()) {
            const ssize_t n = ::write(FFd, FBuffer.data() + done, FBuffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                FError = errno;
            else
                done += size_t(n);
        }
        FBuffer.clear();
        if (FError) errno = FError;
        return FError == 0;
    }

private:
    static constexpr size_t kBuffer = 1 << 16;
    const int FFd;
    std::string FBuffer;
    int FError = 0;
};

bool EndsIn(const std::string& path, const std::string& ending) {
    return path.size() > ending.size() &&
           SameText(path.substr(path.size() - ending.size()), ending);
}
} // namespace

std::string SummaryText(const TVerifyMatcher& matcher, size_t maxProblems, const TSweepEnd& end) {
    const TVerifyCounts& counts = matcher.Counts();
    std::string text;
    if (!end.Complete)
        text += FormatText("%-14s %s\n", "incomplete",
                           ("ended by " + end.EndedBy.value_or("an error")).c_str());
    for (const TCountLine& line : kCountLines)
        text += FormatText("%-14s %llu\n", line.Text,
                           static_cast<unsigned long long>(counts.*line.Count));
    if (counts.Pending)
        text +=
            FormatText("%-14s %llu\n", "pending", static_cast<unsigned long long>(counts.Pending));
    const THostSummary host = matcher.Host();
    text += FormatText(
        "%-14s %llu xruns, %llu stalls, longest stall %s ms, %llu events lost\n", "host",
        static_cast<unsigned long long>(host.Xruns), static_cast<unsigned long long>(host.Stalls),
        Ms(host.LongestStallMs).c_str(), static_cast<unsigned long long>(host.LostEvents));
    text += FormatText("%-14s %llu\n", "unexplained",
                       static_cast<unsigned long long>(matcher.Unexplained()));
    const std::pair<const char*, TLatencySummary> figures[] = {
        {"latency (ms)", matcher.Latency()}, {"wall (ms)", matcher.WallLatency()}};
    for (const auto& [name, latency] : figures) {
        if (latency.Count == 0)
            text += FormatText("%-14s %s\n", name, "none: nothing matched");
        else
            text += FormatText("%-14s min %s, median %s, p99 %s, max %s (%zu %s)\n", name,
                               Ms(latency.MinMs).c_str(), Ms(latency.MedianMs).c_str(),
                               Ms(latency.P99Ms).c_str(), Ms(latency.MaxMs).c_str(), latency.Count,
                               latency.Count == 1 ? "message" : "messages");
    }
    const uint64_t problemCount = counts.Late + counts.OutOfOrder + counts.Duplicate +
                                  counts.Corrupted + counts.Extra + counts.Missing;
    const std::vector<TVerifyRow> problems = matcher.Problems(maxProblems);
    if (problemCount == 0) return text + FormatText("%-14s none\n", "problems");
    text += FormatText("%-14s %llu", "problems", static_cast<unsigned long long>(problemCount));
    text += problems.size() < problemCount
                ? ", the first " + IntToStr(int64_t(problems.size())) + ":\n"
                : ":\n";
    for (const TVerifyRow& row : problems)
        text += ProblemLine(matcher, row) + "\n";
    if (host.LostEvents != 0)
        text += FormatText("The host lost events on their way during the %s (%llu in all).\n",
                           end.Run.c_str(), static_cast<unsigned long long>(host.LostEvents));
    if (host.Any())
        text += "The host faltered during the " + end.Run +
                ": the problems marked [host: ...] may be the host's, not the device's.\n";
    return text;
}

namespace {
void PutCsv(TReportOut& out, const TReportHeader& header, const TVerifyMatcher& matcher,
            const TSweepEnd& end) {
    // Times in milliseconds since the sweep's start; bytes in hex, one space between, so no
    // field needs quoting.
    out.Put("index,channel,data1,data2,bytes,deadline_ms,handed_over_ms,due_ms,"
            "received_ms,latency_ms,verdict,received_bytes,differing_offsets,cut,"
            "wall_latency_ms,host\n");
    std::string line;
    for (const TVerifyRow& row : matcher.Rows()) {
        const TRowFields f = FieldsOf(matcher, row, header.Start);
        line.clear();
        for (const std::string* field :
             {&f.Index, &f.Channel, &f.Data1, &f.Data2, &f.Bytes, &f.Deadline, &f.HandedOver,
              &f.Due, &f.Received, &f.Latency, &f.Verdict, &f.ReceivedBytes, &f.Offsets, &f.Cut,
              &f.WallLatency})
            line += *field + ",";
        line += f.Host + "\n";
        out.Put(line);
    }
    // The last line, so that a reader can tell a whole report from one cut short, and a
    // sweep that ran to its end from one that did not.
    out.Put(end.Complete ? std::string("# complete\n")
                         : "# incomplete, ended by " + end.EndedBy.value_or("an error") + "\n");
}
} // namespace

std::string ReportCsv(const TReportHeader& header, const TVerifyMatcher& matcher,
                      const TSweepEnd& end) {
    std::string csv;
    TStringOut out(csv);
    PutCsv(out, header, matcher, end);
    return csv;
}

// The four figures of a latency summary as a JSON object.
std::string LatencyJson(const TLatencySummary& latency) {
    // No matched message, no figures: null rather than a 0 that reads as a measurement.
    const auto figure = [&](double ms) { return latency.Count ? Ms(ms) : std::string("null"); };
    return "{\"min\": " + figure(latency.MinMs) + ", \"median\": " + figure(latency.MedianMs) +
           ", \"p99\": " + figure(latency.P99Ms) + ", \"max\": " + figure(latency.MaxMs) + "}";
}

namespace {
void PutJson(TReportOut& out, const TReportHeader& header, const TVerifyMatcher& matcher,
             const TSweepEnd& end) {
    std::string json = "{\n  \"header\": {\n";
    json += "    \"program_version\": " + JsonString(header.ProgramVersion) + ",\n";
    json += "    \"driver\": " + JsonString(header.Driver) + ",\n";
    json += "    \"sample_rate\": " +
            (header.SampleRate ? IntToStr(*header.SampleRate) : std::string("null")) + ",\n";
    json += "    \"period\": " + (header.Period ? IntToStr(*header.Period) : std::string("null")) +
            ",\n";
    json += "    \"settings\": {";
    for (size_t i = 0; i < header.Settings.size(); ++i)
        json += std::string(i ? ", " : "") + JsonString(header.Settings[i].first) + ": " +
                JsonString(header.Settings[i].second);
    json += "},\n";
    json += "    \"start_time\": " + JsonString(header.StartTime) + ",\n";
    json += "    \"grid_restarts\": " + IntToStr(int64_t(header.GridRestarts)) + ",\n";
    json += "    \"grid_lost_ms\": " + Ms(MsOf(header.GridLost)) + "\n  },\n";
    json += std::string("  \"complete\": ") + (end.Complete ? "true" : "false") + ",\n";
    json +=
        "  \"ended_by\": " + (end.EndedBy ? JsonString(*end.EndedBy) : std::string("null")) + ",\n";

    const TVerifyCounts& counts = matcher.Counts();
    json += "  \"summary\": {";
    for (const TCountLine& line : kCountLines)
        json +=
            std::string("\"") + line.Key + "\": " + IntToStr(int64_t(counts.*line.Count)) + ", ";
    const THostSummary host = matcher.Host();
    json += "\"unexplained\": " + IntToStr(int64_t(matcher.Unexplained())) + ", ";
    json += "\"host\": {\"xruns\": " + IntToStr(int64_t(host.Xruns)) +
            ", \"stalls\": " + IntToStr(int64_t(host.Stalls)) +
            ", \"longest_stall_ms\": " + Ms(host.LongestStallMs) +
            ", \"lost_events\": " + IntToStr(int64_t(host.LostEvents)) + "}, ";
    json += "\"latency_ms\": " + LatencyJson(matcher.Latency()) +
            ", \"wall_latency_ms\": " + LatencyJson(matcher.WallLatency()) + "},\n";

    json += "  \"messages\": [";
    out.Put(json);
    bool first = true;
    for (const TVerifyRow& row : matcher.Rows()) {
        const TRowFields f = FieldsOf(matcher, row, header.Start);
        json = first ? "\n    {" : ",\n    {";
        first = false;
        json += "\"index\": " + f.Index + ", \"channel\": " + NumberOrNull(f.Channel) +
                ", \"data1\": " + NumberOrNull(f.Data1) + ", \"data2\": " + NumberOrNull(f.Data2) +
                ", \"bytes\": " + StringOrNull(f.Bytes) +
                ", \"deadline_ms\": " + NumberOrNull(f.Deadline) +
                ", \"handed_over_ms\": " + NumberOrNull(f.HandedOver) +
                ", \"due_ms\": " + NumberOrNull(f.Due) +
                ", \"received_ms\": " + NumberOrNull(f.Received) +
                ", \"latency_ms\": " + NumberOrNull(f.Latency) +
                ", \"verdict\": " + JsonString(f.Verdict) +
                ", \"received_bytes\": " + StringOrNull(f.ReceivedBytes) +
                ", \"differing_offsets\": [" + Offsets(row.DifferingOffsets, ", ") + "]" +
                ", \"cut\": " + f.Cut + ", \"wall_latency_ms\": " + NumberOrNull(f.WallLatency) +
                ", \"host\": " + StringOrNull(f.Host) + "}";
        out.Put(json);
    }
    out.Put(first ? "]\n}\n" : "\n  ]\n}\n");
}
} // namespace

std::string ReportJson(const TReportHeader& header, const TVerifyMatcher& matcher,
                       const TSweepEnd& end) {
    std::string json;
    TStringOut out(json);
    PutJson(out, header, matcher, end);
    return json;
}

void WriteReport(const std::string& path, const TReportHeader& header,
                 const TVerifyMatcher& matcher, const TSweepEnd& end) {
    const bool csv = EndsIn(path, ".csv");
    if (!csv && !EndsIn(path, ".json"))
        throw TReportError("Unable to write the report " + path +
                           ": its name must end in .csv or .json");
    std::string target;
    if (!ResolveLinks(path, target))
        throw TReportError("Unable to write the report " + path + ": a loop of links");
    // Row by row into the temporary file that then replaces the report: a long sweep's
    // report is never held whole.
    // A row whose bytes cannot be read back fails the write as a full disk would: the
    // temporary file goes and the report stays as it was.
    std::string readFailure;
    const auto write = [&](int fd) {
        TFileOut out(fd);
        try {
            if (csv)
                PutCsv(out, header, matcher, end);
            else
                PutJson(out, header, matcher, end);
        } catch (const std::exception& e) {
            readFailure = e.what();
            return false;
        }
        return out.Flush();
    };
    TFileContent written;
    errno = 0;
    if (!ReplaceFileWith(target, write, written)) {
        const int error = errno;
        throw TReportError("Unable to write the report " + path +
                           (!readFailure.empty() ? ": " + readFailure
                            : error              ? ": " + std::string(std::strerror(error))
                                                 : std::string()));
    }
}

std::string UtcTimeText(std::chrono::system_clock::time_point moment) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(moment);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(whole);
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(moment - whole).count();
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", int(ms));
    return text;
}
