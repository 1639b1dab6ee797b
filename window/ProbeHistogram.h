// The Probe window's latency histogram by the driver's stamp.
#pragma once

#include "engine/PlotScale.h"

#include <QWidget>

// The latency histogram by the driver's stamp, binned by the values' spread (LatencyBinsOf,
// as the report page does): the bulk in bars on a scale in ms, the outliers below and above it
// in a bar each at the sides, a scale of messages up the left.
class TProbeHistogram : public QWidget {
public:
    explicit TProbeHistogram(QWidget* parent = nullptr);
    // Replaces what is drawn and repaints; empty bins draw "nothing measured".
    void SetBins(TLatencyBins bins);
    const TLatencyBins& Bins() const { return FBins; }

protected:
    // GUI thread.
    void paintEvent(QPaintEvent*) override;

private:
    TLatencyBins FBins;
};
