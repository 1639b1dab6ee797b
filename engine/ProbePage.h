// A probe's result as one self-contained XHTML page for a bug report: its figures, and three
// plots drawn as inline SVG (the latency histogram, the latency over the run, the arrival rate
// during the throughput burst). No script, nothing fetched.
#pragma once

#include "engine/ProbeFigures.h"
#include "engine/ProbeReport.h"

#include <string>

// Each figure stands in an element whose data-key attribute names it as the JSON object
// does ("latency_ms.median", "throughput.bytes_per_second", "sysex.limit"), its text the
// JSON's value; the plots are the svg elements with the ids "latency-histogram",
// "latency-over-run" and "burst-arrival-rate".
std::string ProbePage(const TProbeResult& result, const TProbeDescription& description);
