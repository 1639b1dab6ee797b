/*
 * Draws a verified sweep's results in two stacked panes: latency per message on top and a
 * histogram of interval errors below. SetData replaces both series and Append extends them. Both
 * end in CountErrors, which keeps the largest absolute error, a span rounded up from it, and the
 * bin counts, so painting only reads them. The histogram covers minus span to plus span. When the
 * span grows, every error is binned again; otherwise only the new ones are.
 */
#include "window/VerifyPlot.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMargin = 6;
constexpr int kAxisWidth = 44; // room for the value labels left of each pane

// The smallest of 1, 2, 5 × 10^k not below the value (at least 1).
double niceCeiling(double value) {
    // Values at or below 1, and NaN, give 1, so a span is never zero and dividing by it stays
    // defined. For example, 37 gives a power of 10 and returns 50, while 100 returns 100.
    if (!(value > 1)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value) return step * power;
    return 10 * power;
}

QString ms(double value) {
    return QString::number(value, 'g', 3) + " ms";
}
} // namespace

TVerifyPlot::TVerifyPlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(260, 180);
}

void TVerifyPlot::SetData(std::vector<TLatencyPoint> latencies,
                          std::vector<double> intervalErrorsMs) {
    FLatencies = std::move(latencies);
    FIntervalErrors = std::move(intervalErrorsMs);
    FLargestError = 0;
    // No span from niceCeiling is 0, so this forces CountErrors to reset the bins and count every
    // error from the start.
    FSpan = 0; // counted again whole
    CountErrors(0);
    update();
}

void TVerifyPlot::Append(const std::vector<TLatencyPoint>& latencies,
                         const std::vector<double>& intervalErrorsMs) {
    // An empty append changes nothing, so it skips the repaint.
    if (latencies.empty() && intervalErrorsMs.empty()) return;
    FLatencies.insert(FLatencies.end(), latencies.begin(), latencies.end());
    const size_t from = FIntervalErrors.size();
    FIntervalErrors.insert(FIntervalErrors.end(), intervalErrorsMs.begin(), intervalErrorsMs.end());
    // Only errors from index `from` on are new. CountErrors widens this to all of them if the span
    // changes.
    CountErrors(from);
    update();
}

void TVerifyPlot::CountErrors(size_t from) {
    for (size_t i = from; i < FIntervalErrors.size(); ++i)
        FLargestError = std::max(FLargestError, std::abs(FIntervalErrors[i]));
    const double span = niceCeiling(FLargestError);
    // A wider span moves every bin's edges: the errors are counted again, all of them.
    if (span != FSpan) {
        FSpan = span;
        from = 0;
        FBins.assign(kBins, 0);
    }
    for (size_t i = from; i < FIntervalErrors.size(); ++i) {
        const double e = FIntervalErrors[i];
        // Maps minus span to bin 0, zero to kBins/2 and plus span to kBins. For example, with span
        // 2 an error of 1 lands three quarters of the way across the bins.
        const int bin = static_cast<int>(std::floor((e + FSpan) / (2 * FSpan) * kBins));
        // Because the span is at least the largest error, only an error of exactly plus span falls
        // outside, and the clamp puts it in the last bin.
        ++FBins[std::clamp(bin, 0, kBins - 1)];
    }
}

double TVerifyPlot::HistogramSpanMs() const {
    return FSpan;
}

std::vector<int> TVerifyPlot::Histogram() const {
    return FBins;
}

void TVerifyPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect inner = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // The latency pane takes the upper half and the histogram the rest, with a margin between
    // them.
    const int half = inner.height() / 2;
    PaintLatencies(painter, QRect(inner.left(), inner.top(), inner.width(), half - kMargin));
    PaintHistogram(painter, QRect(inner.left(), inner.top() + half + kMargin, inner.width(),
                                  inner.height() - half - kMargin));
}

void TVerifyPlot::PaintLatencies(QPainter& painter, const QRect& area) const {
    const int lineHeight = painter.fontMetrics().height();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area.left(), area.top() + painter.fontMetrics().ascent(),
                     "Latency per message");
    const QRect plot = area.adjusted(kAxisWidth, lineHeight + 2, 0, 0);
    painter.setPen(Qt::gray);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    // The axes are still drawn with no data, so the pane is never blank.
    if (FLatencies.empty() || plot.width() < 2 || plot.height() < 2) return;

    // Starting both at 0 keeps zero inside the latency range whatever the data.
    double low = 0, high = 0;
    for (const TLatencyPoint& p : FLatencies) {
        low = std::min(low, p.LatencyMs);
        high = std::max(high, p.LatencyMs);
    }
    // Latencies from 3 to 17 ms give low 0 and high 20. Because niceCeiling returns at least 1,
    // the y mapping never divides by zero.
    high = low + niceCeiling(high - low);
    const int64_t first = FLatencies.front().Index;
    // A single message, or equal first and last indexes, still gives a nonzero divisor.
    const int64_t last = std::max(FLatencies.back().Index, first + 1);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area.left(), plot.top() + painter.fontMetrics().ascent(), ms(high));
    painter.drawText(area.left(), plot.bottom(), ms(low));

    // One vertical stroke a pixel column, from the lowest to the highest latency in it, so a
    // sweep of any length draws in the plot's width.
    auto y = [&](double v) { return plot.bottom() - (v - low) / (high - low) * plot.height(); };
    // A column whose minimum exceeds its maximum has no points; the drawing loop skips it.
    std::vector<std::pair<double, double>> columns(plot.width(), {1e300, -1e300});
    for (const TLatencyPoint& p : FLatencies) {
        const double t = double(p.Index - first) / double(last - first);
        // Message indexes are spread over the columns; halfway between first and last in a
        // 200-pixel plot lands in column 99.
        const int column = std::clamp(int(t * (plot.width() - 1)), 0, plot.width() - 1);
        columns[column].first = std::min(columns[column].first, p.LatencyMs);
        columns[column].second = std::max(columns[column].second, p.LatencyMs);
    }
    painter.setPen(QColor(0x20, 0x60, 0xC0));
    for (int c = 0; c < plot.width(); ++c) {
        if (columns[c].first > columns[c].second) continue;
        // At least a dot of 2 x 2 pixels, so a lone message shows.
        const double top = y(columns[c].second), bottom = y(columns[c].first);
        painter.fillRect(QRectF(plot.left() + c, top - 1, 2, std::max(2.0, bottom - top + 1)),
                         painter.pen().color());
    }
}

void TVerifyPlot::PaintHistogram(QPainter& painter, const QRect& area) const {
    const int lineHeight = painter.fontMetrics().height();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area.left(), area.top() + painter.fontMetrics().ascent(), "Interval error");
    const QRect plot = area.adjusted(kAxisWidth, lineHeight + 2, 0, -lineHeight);
    painter.setPen(Qt::gray);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    // Each bin needs at least one pixel of width, so a narrower plot shows only its axis.
    if (FIntervalErrors.empty() || plot.width() < kBins || plot.height() < 2) return;

    const std::vector<int> bins = Histogram();
    // Bar heights are scaled to the tallest bin, which gets the full height. The floor of 1 avoids
    // a zero divisor.
    const int most = std::max(1, *std::max_element(bins.begin(), bins.end()));
    const double width = double(plot.width()) / kBins;
    for (int b = 0; b < kBins; ++b) {
        if (bins[b] == 0) continue;
        const double height = double(bins[b]) / most * plot.height();
        painter.fillRect(
            QRectF(plot.left() + b * width + 1, plot.bottom() - height, width - 2, height),
            QColor(0x30, 0x90, 0x50));
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(area.left(), plot.top() + painter.fontMetrics().ascent(),
                     QString::number(most));
    // The bottom labels mark minus span, zero at the centre and plus span, matching the bin
    // mapping in CountErrors.
    const double span = HistogramSpanMs();
    const int baseline = plot.bottom() + painter.fontMetrics().ascent() + 1;
    painter.drawText(plot.left(), baseline, ms(-span));
    const QString zero = "0";
    painter.drawText(plot.center().x() - painter.fontMetrics().horizontalAdvance(zero) / 2,
                     baseline, zero);
    const QString right = ms(span);
    painter.drawText(plot.right() - painter.fontMetrics().horizontalAdvance(right), baseline,
                     right);
}
