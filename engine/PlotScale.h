// The scales of the probe's plots, shared by the Probe window and the report page: latency bins
// sized by the values' spread, with the outliers set apart, and round ticks along an axis.
// Plain arithmetic, no Qt.
#pragma once

#include "engine/ProbeFigures.h"

#include <cstddef>
#include <vector>

// A histogram of equal bins from From, each Width wide: bin i holds [From + i × Width,
// From + (i + 1) × Width). The values below From and from To() on are counted apart, so that
// one outlier does not squeeze the bulk into a bar.
struct TLatencyBins {
    double From = 0, Width = 0;
    std::vector<size_t> Counts;
    size_t Below = 0, Above = 0;
    double To() const { return From + Width * double(Counts.size()); }
    // The largest count of a bin or of the outliers' two (at least 1: a scale to divide by).
    size_t Most() const;
};

// Bins over the bulk of the values: from the 1st to the 99th percentile (by nearest rank),
// stretched over the values within half that spread of it, in about maxBins bins (at most
// maxBins + 1) of a round width (1, 2 or 5 times a power of ten, at least 1 µs). The values
// further out are the outliers. Values that all agree get one bin of 1 µs; no values, no bins.
TLatencyBins LatencyBinsOf(std::vector<double> ms, size_t maxBins = 40);

// The driver stamp latencies the figures are made of: the samples that arrived unchanged
// while the host left them alone.
std::vector<double> DriverLatencies(const TProbeLatency& latency);

// Round values (1, 2 or 5 times a power of ten apart) from low to high, both included when
// they are round, at most about maxTicks of them; low itself when the range is empty.
std::vector<double> AxisTicks(double low, double high, size_t maxTicks = 6);

// The decimals that write every tick a step apart distinctly (0 for steps of 1 and above).
int TickDecimals(double step);
