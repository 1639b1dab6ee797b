/*
 * Renders a probe's result as one XHTML page: tables of figures whose data-key attributes copy the
 * JSON report's keys, then three inline SVG plots. ProbePage goes through the result one section
 * at a time. It builds the tables with row, countRows and latencyRows, and formats numbers with
 * ProbeMs and ProbeRate, so the page prints the same text as the JSON. plot draws each chart from
 * a list of TPoint that ProbePage builds from the latency bins, the latency samples and the
 * burst's arrivals (through arrivalRate). Text taken from the result or the description passes
 * through escaped before it goes into markup.
 */
#include "engine/ProbePage.h"

#include "base/Text.h"
#include "engine/PlotScale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {
// Replaces the four characters that would break element text or a double-quoted attribute with
// their entities and copies every other byte unchanged, so "a<b" becomes "a&lt;b".
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Fixed notation with exactly the given number of decimals, so number(2.5, 0) gives "2" or "3" by
// to_chars rounding and number(3, 1) gives "3.0". The 64-byte buffer holds the short coordinates
// and figures that plot and ProbePage pass in.
std::string number(double value, int decimals) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// One row of the figures' table.
std::string row(const std::string& label, const std::string& key, const std::string& value,
                const std::string& unit = "") {
    // The key is written into the attribute as it is, because callers pass only fixed dotted keys;
    // label, value and unit are escaped.
    return "<tr><th>" + escaped(label) + "</th><td data-key=\"" + key + "\">" + escaped(value) +
           "</td><td>" + escaped(unit) + "</td></tr>\n";
}

// A point in data units (for example milliseconds or messages), mapped to pixels only inside plot.
struct TPoint {
    double X, Y;
};

// A plot of points in a frame with round ticks along both axes, the ranges reaching past the
// points so that none lies on the frame: bars (from the axis up to each point, a given width),
// dots, or a line. Bars may have outliers counted apart: a grey bar at each side for those
// below and above the bars' range.
enum class TMark { Bars, Dots, Line };

// Counts of values that fell outside the histogram's bins; a zero side gets no grey bar and no
// slots.
struct TOutliers {
    size_t Below = 0, Above = 0;
};

// Where a range ends once it reaches past its largest value: the next tick at or beyond it
// with a little room, the step of the ticks below it.
std::pair<double, double> roomyEnd(double low, double high) {
    // Pads the range by 4 % of its span before rounding up, so the largest value never sits on the
    // frame: for low 0 and high 100, end is 104.
    const double end = high + (high - low) * 0.04;
    const auto ticks = AxisTicks(low, end, 5);
    // When AxisTicks yields fewer than two ticks there is no step to read, so a step of 1 is used.
    const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
    // Rounds end up to a whole number of steps; with ticks 20 apart, 104 / 20 = 5.2 rounds up to
    // 6, giving 120. The 1e-9 stops an end that is already a whole multiple, give or take rounding
    // error, from moving up a whole step.
    return {std::ceil(end / step - 1e-9) * step, step};
}

std::string plot(const std::string& id, const std::string& title, const std::string& xLabel,
                 const std::string& yLabel, const std::vector<TPoint>& points, TMark mark,
                 double barWidth = 0, TOutliers outliers = {}) {
    // Fixed pixel geometry: the inner frame is 560 by 192 pixels, starting at (64, 28).
    constexpr double W = 640, H = 260, left = 64, right = 16, top = 28, bottom = 40;
    constexpr double plotW = W - left - right, plotH = H - top - bottom;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"" + id +
                      "\" width=\"640\" height=\"260\" viewBox=\"0 0 640 260\">\n";
    svg += "<title>" + escaped(title) + "</title>\n";
    svg += "<text x=\"" + number(W / 2, 0) + "\" y=\"18\" text-anchor=\"middle\">" +
           escaped(title) + "</text>\n";
    svg += "<rect x=\"" + number(left, 0) + "\" y=\"" + number(top, 0) + "\" width=\"" +
           number(plotW, 0) + "\" height=\"" + number(plotH, 0) +
           "\" fill=\"none\" stroke=\"#888\"/>\n";
    // With no points these defaults give a 0–1 frame, so the scale lambdas never divide by zero.
    double x0 = 0, x1 = 1, y1 = 1;
    if (!points.empty()) {
        x0 = points.front().X;
        x1 = points.front().X;
        for (const TPoint& p : points) {
            x0 = std::min(x0, p.X);
            // A bar reaches past its X by barWidth, so the right end is the last bin's far edge
            // and not its start.
            x1 = std::max(x1, p.X + barWidth);
            // y1 starts at 1, so a plot whose counts are all zero still gets a positive vertical
            // range.
            y1 = std::max(y1, p.Y);
        }
        // The grey outlier bars share the vertical scale with the bars, so their counts must fit
        // under y1 too.
        y1 = std::max({y1, double(outliers.Below), double(outliers.Above)});
        // Bars span their bins exactly; dots and lines start at 0 and end past their last.
        if (mark != TMark::Bars) {
            x0 = std::min(x0, 0.0);
            // Guards roomyEnd against a zero or reversed span, for example when every point has X
            // = 0.
            if (x1 <= x0) x1 = x0 + 1;
            x1 = roomyEnd(x0, x1).first;
        }
        // Bars can still have a zero span when barWidth is 0 and all X are equal.
        if (x1 <= x0) x1 = x0 + 1;
    }
    // The vertical range always starts at 0 and is padded the same way as X.
    y1 = roomyEnd(0, y1).first;
    // The outliers' bars stand a bar's slot apart at each side of the bars' range.
    const double bars = barWidth > 0 ? (x1 - x0) / barWidth : 0;
    // Each side that has outliers adds two slots: one for its grey bar and one for the gap. With
    // 20 bars and both sides, 24 slots share 560 pixels, about 23.3 each.
    const double slot = mark == TMark::Bars && bars > 0
                            ? plotW / (bars + 2 * (outliers.Below > 0) + 2 * (outliers.Above > 0))
                            : 0;
    // With outliers below, the real bars start after the grey bar and its gap.
    const double bulkLeft = left + (outliers.Below ? 2 * slot : 0);
    // Dots, lines and bars without a width use the whole frame width.
    const double bulkW = mark == TMark::Bars && bars > 0 ? bars * slot : plotW;
    // Maps data X linearly from x0..x1 onto the bars' pixel span.
    const auto sx = [&](double x) { return bulkLeft + (x - x0) / (x1 - x0) * bulkW; };
    // SVG's Y grows downward, so 0 maps to the frame's bottom edge and y1 to its top.
    const auto sy = [&](double y) { return top + plotH - y / y1 * plotH; };
    svg += "<g fill=\"#2a6fb0\" stroke=\"#2a6fb0\">\n";
    std::string line;
    for (const TPoint& p : points) {
        if (mark == TMark::Bars) {
            // Empty bins draw nothing instead of a zero-height rectangle.
            if (p.Y <= 0) continue;
            // Keeps a bar at least one pixel wide even when many bins crowd the frame.
            const double w = std::max(1.0, sx(p.X + barWidth) - sx(p.X));
            svg += "<rect x=\"" + number(sx(p.X), 1) + "\" y=\"" + number(sy(p.Y), 1) +
                   "\" width=\"" + number(w, 1) + "\" height=\"" + number(sy(0) - sy(p.Y), 1) +
                   "\"/>\n";
        } else if (mark == TMark::Dots) {
            svg += "<circle cx=\"" + number(sx(p.X), 1) + "\" cy=\"" + number(sy(p.Y), 1) +
                   "\" r=\"1.5\"/>\n";
        } else {
            // The line's vertices are collected here and drawn as one polyline after the blue
            // group.
            line += (line.empty() ? "" : " ") + number(sx(p.X), 1) + "," + number(sy(p.Y), 1);
        }
    }
    svg += "</g>\n";
    // Draws a grey bar one slot wide whose height is the count on the same scale as the blue bars.
    const auto outlierBar = [&](double x, size_t count) {
        svg += "<rect fill=\"#999\" x=\"" + number(x, 1) + "\" y=\"" +
               number(sy(double(count)), 1) + "\" width=\"" + number(std::max(1.0, slot), 1) +
               "\" height=\"" + number(sy(0) - sy(double(count)), 1) + "\"/>\n";
    };
    if (outliers.Below) outlierBar(left, outliers.Below);
    // The above bar sits in the last slot, with the gap slot between it and the bulk.
    if (outliers.Above) outlierBar(left + plotW - slot, outliers.Above);
    if (!line.empty())
        svg += "<polyline fill=\"none\" stroke=\"#2a6fb0\" points=\"" + line + "\"/>\n";
    // An empty plot still gets its frame and axes, with a note in the middle.
    if (points.empty())
        svg += "<text x=\"" + number(W / 2, 0) + "\" y=\"" + number(top + plotH / 2, 0) +
               "\" text-anchor=\"middle\">nothing measured</text>\n";
    // The axes' ticks and names.
    const std::string small = "\" font-size=\"11\"";
    svg += "<g stroke=\"#888\">\n";
    // Tick labels are collected apart and appended after the grey stroke group, so the text does
    // not inherit its stroke.
    std::string labels;
    const auto xTicks = AxisTicks(x0, x1, 6);
    // Label decimals follow the tick step, so a step of 0.5 prints one decimal.
    const int xDecimals = TickDecimals(xTicks.size() > 1 ? xTicks[1] - xTicks[0] : 1);
    for (double t : xTicks) {
        const std::string x = number(sx(t), 1);
        svg += "<line x1=\"" + x + "\" y1=\"" + number(top + plotH, 0) + "\" x2=\"" + x +
               "\" y2=\"" + number(top + plotH + 4, 0) + "\"/>\n";
        // X labels stand 16 pixels below the frame's bottom edge, centred under their tick.
        labels += "<text x=\"" + x + "\" y=\"" + number(H - bottom + 16, 0) + small +
                  " text-anchor=\"middle\">" + number(t, xDecimals) + "</text>\n";
    }
    const auto yTicks = AxisTicks(0, y1, 5);
    const int yDecimals = TickDecimals(yTicks.size() > 1 ? yTicks[1] - yTicks[0] : 1);
    for (double t : yTicks) {
        const std::string y = number(sy(t), 1);
        svg += "<line x1=\"" + number(left - 4, 0) + "\" y1=\"" + y + "\" x2=\"" + number(left, 0) +
               "\" y2=\"" + y + "\"/>\n";
        // The 4-pixel drop lines a Y label's baseline up roughly with its tick's middle.
        labels += "<text x=\"" + number(left - 6, 0) + "\" y=\"" + number(sy(t) + 4, 1) + small +
                  " text-anchor=\"end\">" + number(t, yDecimals) + "</text>\n";
    }
    svg += "</g>\n" + labels;
    svg += "<text x=\"" + number(W / 2, 0) + "\" y=\"" + number(H - 6, 0) + small +
           " text-anchor=\"middle\">" + escaped(xLabel) + "</text>\n";
    // The Y axis name is rotated a quarter turn about its own anchor at x = 12, so it reads upward
    // along the left margin.
    svg += "<text x=\"12\" y=\"" + number(top + plotH / 2, 0) + small +
           " transform=\"rotate(-90 12 " + number(top + plotH / 2, 0) +
           ")\" text-anchor=\"middle\">" + escaped(yLabel) + "</text>\n";
    return svg + "</svg>\n";
}

// What the page says for a figure that was not measured.
constexpr const char* kNotMeasured = "not measured";

std::string rate(const std::optional<double>& perSecond) {
    // An absent rate shows the page's own wording instead of the "null" that ProbeRate would give.
    return perSecond ? ProbeRate(perSecond) : std::string(kNotMeasured);
}

std::string count(uint64_t n) {
    return IntToStr(int64_t(n));
}

std::string yesNo(bool value) {
    return value ? "yes" : "no";
}

std::string countRows(const std::string& key, const TProbeCounts& c) {
    // Keys take the section's prefix, for example "latency.lost", matching the members that
    // countsJson writes into that section's JSON object.
    return row("handed over", key + ".handed_over", count(c.HandedOver), "messages") +
           row("arrived unchanged", key + ".arrived", count(c.Arrived), "messages") +
           row("arrived changed", key + ".corrupted", count(c.Corrupted), "messages") +
           row("lost (not back by its timeout)", key + ".lost", count(c.Lost), "messages") +
           row("on their way when it stopped", key + ".in_flight", count(c.InFlight), "messages");
}

std::string paragraph(const std::string& text) {
    return "<p>" + escaped(text) + "</p>\n";
}

std::string latencyRows(const std::string& name, const std::string& key, const TLatencyFigures& f) {
    // With no messages the figures are meaningless, so each one reads "not measured"; the count
    // row still shows 0.
    const auto figure = [&](double ms) {
        return f.Count ? ProbeMs(ms) : std::string(kNotMeasured);
    };
    return row(name + ": messages", key + ".count", IntToStr(int64_t(f.Count))) +
           row(name + ": min", key + ".min", figure(f.Min), "ms") +
           row(name + ": median", key + ".median", figure(f.Median), "ms") +
           row(name + ": p99", key + ".p99", figure(f.P99), "ms") +
           row(name + ": p99.9", key + ".p999", figure(f.P999), "ms") +
           row(name + ": max", key + ".max", figure(f.Max), "ms");
}

// The burst's arrivals counted in slices of 10 ms, as messages a second.
std::vector<TPoint> arrivalRate(const std::vector<double>& arrivalsMs) {
    constexpr double slice = 10;
    std::vector<TPoint> points;
    if (arrivalsMs.empty()) return points;
    const auto [low, high] = std::minmax_element(arrivalsMs.begin(), arrivalsMs.end());
    // The slices start at the earlier of the first arrival and 0, so time zero always begins a
    // slice. Arrivals spanning 0 to 25 ms give 3 slices.
    const size_t slices = size_t((*high - std::min(*low, 0.0)) / slice) + 1;
    // At most 100000 slices are kept; arrivals past the last slice are counted in that slice.
    std::vector<size_t> counts(std::min<size_t>(slices, 100000));
    const double from = std::min(*low, 0.0);
    for (double at : arrivalsMs)
        ++counts[std::min(counts.size() - 1, size_t((at - from) / slice))];
    for (size_t i = 0; i < counts.size(); ++i)
        points.push_back({from + double(i) * slice, double(counts[i]) * 1000 / slice});
    return points;
}
} // namespace

std::string ProbePage(const TProbeResult& r, const TProbeDescription& d) {
    // The XML declaration and the xmlns attribute make the page parse as XHTML; the inline style
    // sheet keeps it self-contained.
    std::string page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
                       "<meta charset=\"UTF-8\"/>\n<title>Velorin probe: " +
                       escaped(d.Output) + " to " + escaped(d.Input) +
                       "</title>\n<style>\n"
                       "body { font-family: sans-serif; margin: 2em; }\n"
                       "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
                       "th, td { text-align: left; padding: 2px 12px 2px 0; }\n"
                       "td[data-key] { text-align: right; font-family: monospace; }\n"
                       "svg { display: block; margin: 1em 0; font-family: sans-serif; }\n"
                       "</style>\n</head>\n<body>\n";
    page += "<h1>Velorin probe</h1>\n<table>\n";
    page += row("output", "header.output", d.Output) + row("input", "header.input", d.Input) +
            row("started", "header.start_time", d.StartTime) +
            row("program version", "header.program_version", d.ProgramVersion) +
            row("ran to its end", "complete", r.Complete ? "true" : "false");
    // The ended-by row appears only when the result names a reason, unlike the JSON, which writes
    // null.
    if (r.EndedBy) page += row("ended by", "ended_by", *r.EndedBy);
    page += "</table>\n<h2>Latency</h2>\n";
    // Each measured section opens a table in both branches, and the next heading's string closes
    // it, so the two branches must stay balanced.
    if (const auto& l = r.Latency) {
        page += paragraph(
            "Single messages at random gaps of 5 to 15 ms, each with " + ProbeMs(l->TimeoutMs) +
            " ms to come back. The figures are over the " + count(l->Driver.Count) +
            " that arrived unchanged while the host left them alone; the " + count(l->HostTouched) +
            " whose time an xrun or a stall overlapped (arrived or not) are left out." +
            (l->GaveUp ? " Nothing came back by the first one's timeout: the probe gave up." : ""));
        page +=
            "<table>\n" + countRows("latency", l->Counts) +
            row("touched by the host", "latency.host_touched", count(l->HostTouched), "messages") +
            row("gave up", "latency.gave_up", yesNo(l->GaveUp)) +
            row("timeout", "latency.timeout_ms", ProbeMs(l->TimeoutMs), "ms") +
            latencyRows("driver stamp", "latency_ms", l->Driver) +
            latencyRows("steady clock", "wall_latency_ms", l->Wall);
    } else {
        page += "<table>\n<tr><td>not measured</td></tr>\n";
    }
    page += "</table>\n<h2>Throughput</h2>\n";
    if (const auto& t = r.Throughput) {
        page += paragraph(
            "A burst of " + count(t->Offered) + " messages offered at " +
            ProbeRate(t->OfferedMessagesPerSecond) + " messages/s. " +
            (t->Saturated ? "The path could not keep up (it lost messages or carried them "
                            "slower): what it carried while saturated"
                          : "The path kept up: what came through") +
            " is the arrivals' count over their span, by their driver stamps from the first to "
            "the last. The lossless rate is the offered rate of the fastest run of " +
            count(t->LosslessRun) + " that arrived whole, searched from " +
            rate(t->LosslessFromMessagesPerSecond) +
            " messages/s (the burst's offered rate, or what it carried when saturated) down to "
            "100 messages/s, to within 2 %.");
        // The same label heads both carried-rate rows; their data-keys tell them apart.
        const std::string carried = t->Saturated ? "carried while saturated" : "came through";
        page +=
            "<table>\n" +
            row("offered", "throughput.offered_messages_per_second",
                ProbeRate(t->OfferedMessagesPerSecond), "messages/s") +
            row("offered", "throughput.offered", count(t->Offered), "messages") +
            countRows("throughput", t->Burst) +
            row(carried, "throughput.bytes_per_second", rate(t->BytesPerSecond), "bytes/s") +
            row(carried, "throughput.messages_per_second", rate(t->MessagesPerSecond),
                "messages/s") +
            row("saturated", "throughput.saturated", yesNo(t->Saturated)) +
            row("gave up", "throughput.gave_up", yesNo(t->GaveUp)) +
            row("timeout", "throughput.timeout_ms", ProbeMs(t->TimeoutMs), "ms") +
            row("lossless", "throughput.lossless_messages_per_second",
                rate(t->LosslessMessagesPerSecond), "messages/s") +
            row("lossless searched from", "throughput.lossless_from_messages_per_second",
                rate(t->LosslessFromMessagesPerSecond), "messages/s") +
            row("lossless run", "throughput.lossless_run", count(t->LosslessRun), "messages") +
            row("lossless runs tried", "throughput.lossless_runs_tried", count(t->Tries.size())) +
            row("lossless search gave up", "throughput.lossless_gave_up", yesNo(t->LosslessGaveUp));
    } else {
        page += "<table>\n<tr><td>not measured</td></tr>\n";
    }
    page += "</table>\n<h2>SysEx</h2>\n";
    if (const auto& s = r.SysEx) {
        page += paragraph("Sizes doubling from 16 bytes, then bisected; each waits " +
                          ProbeMs(s->WaitMs) +
                          " ms (the largest latency measured and 200 ms) plus its wire time.");
        page += "<table>\n" +
                row("largest intact", "sysex.largest_intact_bytes", count(s->LargestIntactBytes),
                    "bytes") +
                row("limited by", "sysex.limit", SysExLimitKey(s->Limit)) +
                row("its rate", "sysex.bytes_per_second", rate(s->BytesPerSecond), "bytes/s") +
                row("sizes tried", "sysex.sizes_tried", count(s->Tries.size())) +
                row("wait", "sysex.wait_ms", ProbeMs(s->WaitMs), "ms");
    } else {
        page += "<table>\n<tr><td>not measured</td></tr>\n";
    }
    // The host counters and the extra arrivals are always shown, because they do not depend on
    // which measures ran.
    page += "</table>\n<h2>The host, while the probe ran</h2>\n<table>\n" +
            row("xruns", "host.xruns", count(r.Host.Xruns)) +
            row("stalls", "host.stalls", count(r.Host.Stalls)) +
            row("longest stall", "host.longest_stall_ms", ProbeMs(r.Host.LongestStallMs), "ms") +
            "</table>\n<h2>What no message took</h2>\n<table>\n" +
            row("extra arrivals", "extra", count(r.Extra)) + "</table>\n<h2>Plots</h2>\n";

    std::vector<TPoint> histogram, overRun, arrivals;
    TLatencyBins bins;
    if (r.Latency) {
        // Bins and their outlier counts come only from the driver-stamp latencies; without a
        // latency section, bins stays empty and the histogram plots nothing.
        bins = LatencyBinsOf(DriverLatencies(*r.Latency));
        for (size_t i = 0; i < bins.Counts.size(); ++i)
            histogram.push_back({bins.From + double(i) * bins.Width, double(bins.Counts[i])});
        for (const TLatencySample& s : r.Latency->Samples)
            if (s.LatencyMs) overRun.push_back({s.DueMs / 1000, *s.LatencyMs});
    }
    if (r.Throughput) arrivals = arrivalRate(r.Throughput->ArrivalMs);
    // The bin width sets the decimals of the bin figures in the titles; with no bins, a width of 1
    // avoids asking for decimals of 0.
    const int binDecimals = TickDecimals(bins.Width > 0 ? bins.Width : 1);
    std::string apart;
    // Builds a note such as "3 below 0.5 ms, 2 from 12.0 ms" for the axis name, so the grey bars
    // are explained.
    if (bins.Below) apart += count(bins.Below) + " below " + number(bins.From, binDecimals) + " ms";
    if (bins.Above)
        apart += std::string(apart.empty() ? "" : ", ") + count(bins.Above) + " from " +
                 number(bins.To(), binDecimals) + " ms";
    page += plot("latency-histogram",
                 bins.Counts.empty() ? std::string("Latency by the driver's stamp")
                                     : "Latency by the driver's stamp, in bins of " +
                                           number(bins.Width, binDecimals) + " ms",
                 apart.empty() ? std::string("latency (ms)")
                               : "latency (ms); in grey at the sides: " + apart,
                 "messages", histogram, TMark::Bars, bins.Width, {bins.Below, bins.Above});
    page += plot("latency-over-run", "Latency over the run", "time since the start (s)",
                 "latency (ms)", overRun, TMark::Dots);
    page += plot("burst-arrival-rate", "Arrival rate during the throughput burst",
                 "time since the burst's first due time (ms)", "messages/s", arrivals, TMark::Line);
    return page + "</body>\n</html>\n";
}
