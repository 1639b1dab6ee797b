// The Verify window's plot: each matched message's latency, and a histogram of the interval
// error (how far each gap between arrivals strays from the gap they were sent with).
#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class QPainter;

class TVerifyPlot : public QWidget {
public:
    explicit TVerifyPlot(QWidget* parent = nullptr);

    struct TLatencyPoint {
        int64_t Index;    // the message's place in the sweep
        double LatencyMs; // its arrival after its due time
    };
    // Replaces what is drawn and repaints. Both in sending order.
    void SetData(std::vector<TLatencyPoint> latencies, std::vector<double> intervalErrorsMs);
    // Adds to what is drawn, after what is there, and repaints: as a sweep's messages come,
    // the cost is theirs, not the sweep's so far.
    void Append(const std::vector<TLatencyPoint>& latencies,
                const std::vector<double>& intervalErrorsMs);

    const std::vector<TLatencyPoint>& Latencies() const { return FLatencies; }
    const std::vector<double>& IntervalErrors() const { return FIntervalErrors; }

    // The histogram's bins: counts of equal widths from -Span to +Span ms, the outer ones
    // holding everything beyond.
    static constexpr int kBins = 21;
    double HistogramSpanMs() const;
    std::vector<int> Histogram() const;

    QSize sizeHint() const override { return {420, 260}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintLatencies(QPainter& painter, const QRect& area) const;
    void PaintHistogram(QPainter& painter, const QRect& area) const;

    // The histogram's bins at the span of the largest error, counted as errors are added
    // and again only when the span grows.
    void CountErrors(size_t from);

    std::vector<TLatencyPoint> FLatencies;
    std::vector<double> FIntervalErrors;
    double FLargestError = 0;
    double FSpan = 1;
    std::vector<int> FBins = std::vector<int>(kBins, 0);
};
