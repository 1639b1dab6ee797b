/*
 * Writes a probe's result as JSON by joining strings, with one helper per section and counts
 * spliced into the object that holds them. ProbeMs and ProbeRate are the one place figures are
 * formatted; the HTML page uses them too, so both show the same digits. ProbeJson always writes
 * the summary keys. Given a description, it appends "header" and "samples", which list every timed
 * message, burst arrival, lossless run and SysEx size.
 */
#include "engine/ProbeReport.h"

#include "base/Json.h"
#include "base/Text.h"

#include <charconv>

namespace {
std::string fixed(double value, int decimals) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

std::string optionalMs(const std::optional<double>& ms) {
    // An absent time becomes the JSON literal null.
    return ms ? ProbeMs(*ms) : std::string("null");
}

std::string latencyJson(const TLatencyFigures& f) {
    // With no messages, every figure is null while the count stays 0.
    const auto figure = [&](double ms) { return f.Count ? ProbeMs(ms) : std::string("null"); };
    std::string json = "{\"count\": " + IntToStr(int64_t(f.Count)) + ", \"min\": " + figure(f.Min) +
                       ", \"median\": " + figure(f.Median) + ", \"p99\": " + figure(f.P99) +
                       ", \"p999\": " + figure(f.P999) + ", \"max\": " + figure(f.Max) +
                       ", \"histogram\": [";
    // Each histogram entry is a [bin start, count] pair; the start has one decimal, for example
    // [1.5, 12].
    for (size_t i = 0; i < f.Histogram.size(); ++i)
        json += std::string(i ? ", " : "") + "[" + fixed(f.Histogram[i].first, 1) + ", " +
                IntToStr(int64_t(f.Histogram[i].second)) + "]";
    return json + "]}";
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

std::string number(uint64_t value) {
    return IntToStr(int64_t(value));
}

// How a stage's messages fared, as members of an object.
std::string countsJson(const TProbeCounts& c) {
    // Writes bare members without braces, so latencyCountsJson can wrap them and throughputJson
    // can splice them into its own object.
    return "\"handed_over\": " + number(c.HandedOver) + ", \"arrived\": " + number(c.Arrived) +
           ", \"corrupted\": " + number(c.Corrupted) + ", \"lost\": " + number(c.Lost) +
           ", \"in_flight\": " + number(c.InFlight);
}

std::string latencyCountsJson(const TProbeLatency& l) {
    return "{" + countsJson(l.Counts) + ", \"host_touched\": " + number(l.HostTouched) +
           ", \"gave_up\": " + boolean(l.GaveUp) + ", \"timeout_ms\": " + ProbeMs(l.TimeoutMs) +
           "}";
}

std::string throughputJson(const TProbeThroughput& t) {
    return "{\"bytes_per_second\": " + ProbeRate(t.BytesPerSecond) +
           ", \"messages_per_second\": " + ProbeRate(t.MessagesPerSecond) +
           ", \"offered_messages_per_second\": " + ProbeRate(t.OfferedMessagesPerSecond) +
           ", \"offered\": " + number(t.Offered) + ", " + countsJson(t.Burst) +
           ", \"saturated\": " + boolean(t.Saturated) + ", \"gave_up\": " + boolean(t.GaveUp) +
           ", \"timeout_ms\": " + ProbeMs(t.TimeoutMs) +
           ", \"lossless_messages_per_second\": " + ProbeRate(t.LosslessMessagesPerSecond) +
           ", \"lossless_from_messages_per_second\": " +
           ProbeRate(t.LosslessFromMessagesPerSecond) +
           ", \"lossless_run\": " + number(t.LosslessRun) +
           ", \"lossless_runs_tried\": " + number(t.Tries.size()) +
           ", \"lossless_gave_up\": " + boolean(t.LosslessGaveUp) + "}";
}

std::string sysExJson(const TProbeSysEx& s) {
    return "{\"largest_intact_bytes\": " + number(s.LargestIntactBytes) +
           ", \"limit\": " + JsonString(SysExLimitKey(s.Limit)) +
           ", \"bytes_per_second\": " + ProbeRate(s.BytesPerSecond) +
           ", \"sizes_tried\": " + number(s.Tries.size()) + ", \"wait_ms\": " + ProbeMs(s.WaitMs) +
           "}";
}

std::string samplesJson(const TProbeResult& r) {
    std::string json = "{\n    \"latency\": [";
    if (r.Latency)
        for (size_t i = 0; i < r.Latency->Samples.size(); ++i) {
            const TLatencySample& s = r.Latency->Samples[i];
            // One sample per line, indented under "latency", with a comma placed before every
            // entry but the first.
            json += std::string(i ? "," : "") + "\n      {\"due_ms\": " + ProbeMs(s.DueMs) +
                    ", \"latency_ms\": " + optionalMs(s.LatencyMs) +
                    ", \"wall_latency_ms\": " + optionalMs(s.WallLatencyMs) +
                    ", \"fate\": " + JsonString(SampleFateKey(s.Fate)) + ", \"host\": " +
                    (s.Host ? JsonString(HostEventKey(*s.Host)) : std::string("null")) + "}";
        }
    json += "],\n    \"burst_arrivals_ms\": [";
    if (r.Throughput)
        for (size_t i = 0; i < r.Throughput->ArrivalMs.size(); ++i)
            json += std::string(i ? ", " : "") + ProbeMs(r.Throughput->ArrivalMs[i]);
    json += "],\n    \"lossless_runs\": [";
    if (r.Throughput)
        for (size_t i = 0; i < r.Throughput->Tries.size(); ++i) {
            const TLosslessTry& t = r.Throughput->Tries[i];
            json += std::string(i ? ", " : "") + "{\"delay_ms\": " + ProbeMs(t.DelayMs) +
                    ", \"sent\": " + IntToStr(int64_t(t.Sent)) +
                    ", \"arrived\": " + IntToStr(int64_t(t.Arrived)) +
                    ", \"host_faltered\": " + (t.HostFaltered ? "true" : "false") + "}";
        }
    json += "],\n    \"sysex_sizes\": [";
    if (r.SysEx)
        for (size_t i = 0; i < r.SysEx->Tries.size(); ++i) {
            const TSysExTry& t = r.SysEx->Tries[i];
            json += std::string(i ? ", " : "") + "{\"bytes\": " + IntToStr(int64_t(t.Bytes)) +
                    ", \"outcome\": " + JsonString(SysExOutcomeKey(t.Outcome)) +
                    ", \"latency_ms\": " + optionalMs(t.LatencyMs) +
                    ", \"host_faltered\": " + (t.HostFaltered ? "true" : "false") + "}";
        }
    // Closes the last array and the samples object at the indentation of a top-level member.
    return json + "]\n  }";
}
} // namespace

TProbeDescription DescribeProbe(std::string output, std::string input, std::string startTime) {
    // The program's version comes from the build-time VELORIN_VERSION; the other fields are moved
    // in as given.
    return {VELORIN_VERSION, std::move(output), std::move(input), std::move(startTime)};
}

std::string ProbeMs(double ms) {
    // Three decimals, so 1.23456 ms is written "1.235".
    return fixed(ms, 3);
}

std::string ProbeRate(const std::optional<double>& perSecond) {
    // One decimal, so 1234.56 is written "1234.6"; an empty optional gives null.
    return perSecond ? fixed(*perSecond, 1) : std::string("null");
}

std::string ProbeJson(const TProbeResult& r, const TProbeDescription* description) {
    std::string json = "{\n";
    // A measure that was not run writes null for each of its keys, and the keys stay in the same
    // order.
    json += "  \"latency_ms\": " + (r.Latency ? latencyJson(r.Latency->Driver) : "null") + ",\n";
    json += "  \"wall_latency_ms\": " + (r.Latency ? latencyJson(r.Latency->Wall) : "null") + ",\n";
    json += "  \"latency\": " + (r.Latency ? latencyCountsJson(*r.Latency) : "null") + ",\n";
    json += "  \"throughput\": " + (r.Throughput ? throughputJson(*r.Throughput) : "null") + ",\n";
    json += "  \"sysex\": " + (r.SysEx ? sysExJson(*r.SysEx) : "null") + ",\n";
    json += "  \"host\": {\"xruns\": " + IntToStr(int64_t(r.Host.Xruns)) +
            ", \"stalls\": " + IntToStr(int64_t(r.Host.Stalls)) +
            ", \"longest_stall_ms\": " + ProbeMs(r.Host.LongestStallMs) + "},\n";
    json += "  \"extra\": " + number(r.Extra) + ",\n";
    json += "  \"complete\": " + std::string(r.Complete ? "true" : "false") + ",\n";
    // No trailing comma here, because the optional header adds its own leading ",\n" and a result
    // without a description must end with this member.
    json += "  \"ended_by\": " + (r.EndedBy ? JsonString(*r.EndedBy) : "null");
    if (description) {
        json +=
            ",\n  \"header\": {\"program_version\": " + JsonString(description->ProgramVersion) +
            ", \"output\": " + JsonString(description->Output) +
            ", \"input\": " + JsonString(description->Input) +
            ", \"start_time\": " + JsonString(description->StartTime) + "}";
        json += ",\n  \"samples\": " + samplesJson(r);
    }
    return json + "\n}\n";
}
