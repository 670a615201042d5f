/*
 * Draws the part of a clip's waveform that lies inside the visible window, as bars standing on a
 * common base line. The setters store new values and ask for a repaint when needed; paint then
 * works out the visible part and hands it to paintWave, which depends on its arguments alone.
 */
#include "timeline/waveform_item.hpp"

#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova::timeline {

WaveformItem::WaveformItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void WaveformItem::setSamples(const QVariant& v) {
    WaveSlice next;
    // The exact type is required, so a value that is merely convertible goes on to the list
    // branch. A value that fits neither branch leaves next empty, which clears the waveform.
    if (v.canConvert<WaveSlice>() && v.metaType() == QMetaType::fromType<WaveSlice>()) {
        next = v.value<WaveSlice>();
    } else if (v.canConvert<QVariantList>()) {
        std::vector<float> values;
        for (const QVariant& item : v.toList()) values.push_back(item.toFloat());
        const std::size_t n = values.size();
        next = WaveSlice{editor_model::Waveform(std::move(values)), 0, n};
    }
    if (next == slice_) return;
    slice_ = std::move(next);
    emit paramsChanged();
    update();
}

void WaveformItem::set(double& field, double v) {
    // A non-finite value is ignored and the previous one stays in use.
    if (field == v || !std::isfinite(v)) return;
    field = v;
    emit paramsChanged();
    update();
}

// While a clip lies wholly inside the window, scrolling changes the window but not the visible
// part, so there is no signal or repaint. The new value is still stored, ready for the next
// comparison.
void WaveformItem::setWindow(double& field, double v) {
    if (field == v || !std::isfinite(v)) return;
    // Has to be taken before the assignment, since visiblePart reads the members that field may
    // refer to.
    const auto before = visiblePart(clipX_, clipWidth_, visMinX_, visMaxX_);
    field = v;
    const auto after = visiblePart(clipX_, clipWidth_, visMinX_, visMaxX_);
    if (before.start == after.start && before.end == after.end) return;
    emit paramsChanged();
    update();
}

double WaveformItem::visibleStart() const { return visiblePart(clipX_, clipWidth_, visMinX_, visMaxX_).start; }

double WaveformItem::visibleWidth() const {
    const auto part = visiblePart(clipX_, clipWidth_, visMinX_, visMaxX_);
    return part.drawn() ? part.width() : 0;
}

void WaveformItem::paint(QPainter* painter) {
    paintWave(*painter, slice_.values(), clipWidth_, visiblePart(clipX_, clipWidth_, visMinX_, visMaxX_), height(),
              volumeDb_);
}

int WaveformItem::paintWave(QPainter& painter, std::span<const float> samples, double clipWidth, VisiblePart part,
                            double height, double volumeDb) {
    if (!part.drawn()) return 0;
    if (samples.empty()) {
        // With no samples a faint line along the bottom stands in for the bars, as wide as the
        // visible part.
        painter.fillRect(QRectF(0, height - 1.5, part.width(), 1), QColor::fromRgbF(1, 1, 1, 0.18f));
        return 0;
    }
    // Whole-pixel bars: the raster engine fills those as plain spans, several times
    // faster than fractional rectangles, and a bar never moves by more than half a pixel.
    QVarLengthArray<QRect, 2400> bars;
    const double base = height - 1;
    // A part starting at 12.75 gives 0.75, which is added before the floor that puts each bar on a
    // whole pixel.
    const double shift = part.start - std::floor(part.start);
    waveBars(samples, clipWidth, part, height, volumeDb, [&](const WaveBar& bar) {
        const int h = std::max(1, static_cast<int>(std::lround(bar.height)));
        const int x = static_cast<int>(std::floor(bar.x + shift));
        // Bars grow upward from the base: at height 40 the base is 39, so a bar of 10 has its top
        // at 29.
        bars.append(QRect(x, static_cast<int>(std::lround(base)) - h, 1, h));
    });
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.62f));
    painter.drawRects(bars.constData(), static_cast<int>(bars.size()));
    // The number of bars drawn; both early exits return 0, even when the faint line was painted.
    return static_cast<int>(bars.size());
}

}  // namespace kestrova::timeline
