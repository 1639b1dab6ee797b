/*
 * Paints whatever bins SetBins last gave it: a title, a framed plot area, a whole-number count
 * scale up the left, one bar per bin in the highlight colour, and the outliers below and above the
 * bins' range as grey bars in slots of their own at each side. Every paint lays everything out
 * again from the widget's size and font metrics, so nothing about the layout is stored between
 * paints.
 */
#include "window/ProbeHistogram.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

TProbeHistogram::TProbeHistogram(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 160);
}

void TProbeHistogram::SetBins(TLatencyBins bins) {
    FBins = std::move(bins);
    update();
}

void TProbeHistogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm = fontMetrics();
    const int line = fm.height();
    // The bin width appears in the title only when there are bins, with as many decimals as
    // TickDecimals chooses for that width.
    const QString title =
        FBins.Counts.empty()
            ? QString("Latency by the driver's stamp")
            : QString("Latency by the driver's stamp, bins of %1 ms")
                  .arg(QString::number(FBins.Width, 'f', TickDecimals(FBins.Width)));
    p.setPen(palette().text().color());
    p.drawText(QRect(0, 2, width(), line), Qt::AlignHCenter, title);
    const size_t most = FBins.Most();
    std::vector<double> yTicks;
    // Counts are whole, so fractional ticks are dropped; with no whole tick left, the scale's top
    // falls back to at least 1.
    for (double t : AxisTicks(0, double(most), 4))
        if (t == std::floor(t)) yTicks.push_back(t);
    // The top is the larger of the fullest bin and the last tick, so the highest tick never lands
    // above the area.
    const double top = std::max(double(most), yTicks.empty() ? 1.0 : yTicks.back());
    // The left margin holds the rotated axis name (one line high), then the widest count label,
    // which is the top's, and a small gap.
    const int left = 10 + line + fm.horizontalAdvance(QString::number(top, 'f', 0)) + 6;
    const QRect area = rect().adjusted(left, line + 8, -10, -(2 * line + 10));
    p.setPen(palette().mid().color());
    p.drawRect(area);
    // Up the left: the messages, their ticks and name.
    p.setPen(palette().text().color());
    // Maps a count linearly onto the area: 0 at its bottom edge, top at its top edge.
    const auto yOf = [&](double count) { return area.bottom() - int(count / top * area.height()); };
    for (double t : yTicks) {
        const int y = yOf(t);
        p.drawLine(area.left() - 4, y, area.left(), y);
        p.drawText(QRect(0, y - line / 2, area.left() - 6, line), Qt::AlignRight,
                   QString::number(t, 'f', 0));
    }
    p.save();
    p.translate(4, area.center().y());
    p.rotate(-90);
    p.drawText(QRect(-area.height() / 2, 0, area.height(), line), Qt::AlignHCenter, "messages");
    p.restore();
    const QRect xName(area.left(), area.bottom() + line + 6, area.width(), line);
    // With no bins, the frame, left scale and axis name are still drawn, but there are no bars and
    // no bottom scale.
    if (FBins.Counts.empty()) {
        p.drawText(area, Qt::AlignCenter, "nothing measured");
        return;
    }
    // Along the bottom: a slot for each bin, and for each side's outliers a slot apart.
    const int below = FBins.Below ? 2 : 0, above = FBins.Above ? 2 : 0;
    const double slot = double(area.width()) / double(FBins.Counts.size() + below + above);
    const double bulkLeft = area.left() + below * slot;
    const auto bar = [&](double x, size_t count, const QBrush& brush) {
        const int h = area.bottom() - yOf(double(count));
        // Bars leave a one-pixel gap once slots are wider than 4 pixels, and are never narrower
        // than 1 pixel.
        p.fillRect(QRectF(x, area.bottom() - h, std::max(1.0, slot - (slot > 4)), h), brush);
    };
    for (size_t i = 0; i < FBins.Counts.size(); ++i)
        bar(bulkLeft + double(i) * slot, FBins.Counts[i], palette().highlight());
    const QRect under(area.left(), area.bottom() + 4, area.width(), line);
    const QString bulkFrom = QString::number(FBins.From, 'f', TickDecimals(FBins.Width));
    const QString bulkTo = QString::number(FBins.To(), 'f', TickDecimals(FBins.Width));
    if (FBins.Below) bar(area.left(), FBins.Below, palette().dark());
    // The upper outliers' bar fills the last slot, flush with the area's right edge.
    if (FBins.Above) bar(area.right() + 1 - slot, FBins.Above, palette().dark());
    const double bulkWidth = double(FBins.Counts.size()) * slot;
    const auto xTicks =
        AxisTicks(FBins.From, FBins.To(),
                  size_t(std::max(1.0, bulkWidth / (fm.horizontalAdvance(bulkTo) * 2))));
    // Decimals follow the step between ticks when there are two or more; otherwise they follow the
    // bin width.
    const int decimals = TickDecimals(xTicks.size() > 1 ? xTicks[1] - xTicks[0] : FBins.Width);
    for (double t : xTicks) {
        // A tick's value in ms becomes bins from From, then pixels at one slot per bin from where
        // the bulk starts.
        const int x = int(bulkLeft + (t - FBins.From) / FBins.Width * slot);
        p.drawLine(x, area.bottom(), x, area.bottom() + 3);
        const QString text = QString::number(t, 'f', decimals);
        const int w = fm.horizontalAdvance(text);
        p.drawText(QRect(x - w / 2, under.top(), w, line), Qt::AlignCenter, text);
    }
    QString name = "latency (ms)";
    if (FBins.Below || FBins.Above) {
        QStringList apart;
        if (FBins.Below) apart << QString("%1 below %2").arg(FBins.Below).arg(bulkFrom);
        if (FBins.Above) apart << QString("%1 from %2").arg(FBins.Above).arg(bulkTo);
        name += "; in grey at the sides: " + apart.join(", ");
    }
    // The name is elided at the right when it is wider than the area.
    p.drawText(xName, Qt::AlignHCenter, fm.elidedText(name, Qt::ElideRight, xName.width()));
}
