/*
 * Draws the part of a time ruler that lies in the current window: ticks hanging from the top edge,
 * with a time label beside each major one. A change of zoom, window start or width schedules a
 * repaint. paint() passes the item's state to paintTicks(), which gets the index range from
 * rulerTicks() and places each tick from its index.
 */
#include "timeline/ruler_item.hpp"

#include "shell/uikit/ink.hpp"
#include "shell/uikit/kit_object.hpp"
#include "timeline/ruler_ticks.hpp"

#include <QFontDatabase>
#include <QPainter>

#include <cmath>

namespace kestrova::timeline {
namespace {

constexpr double majorTickHeight = 7;
constexpr double minorTickHeight = 4;
// Labels start below the tallest tick, which ends at 7.
constexpr double labelTop = 9;
constexpr int labelPixelSize = 8;

}  // namespace

RulerItem::RulerItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    // The width bounds the range of ticks, so a resize needs a new painting.
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
}

void RulerItem::setPxPerSec(double v) {
    if (!std::isfinite(v) || v <= 0 || v == pxPerSec_) return;
    pxPerSec_ = v;
    emit pxPerSecChanged();
    update();
}

void RulerItem::setWindowStart(double v) {
    if (!std::isfinite(v) || v == windowStart_) return;
    windowStart_ = v;
    emit windowStartChanged();
    update();
}

void RulerItem::paint(QPainter* painter) { paintTicks(*painter, pxPerSec_, windowStart_, width()); }

void RulerItem::paintTicks(QPainter& painter, double pxPerSec, double windowStart, double width) {
    const RulerTicks ticks = rulerTicks(pxPerSec, windowStart, width);
    QColor major = shell::uikit::toQColor(shell::uikit::ink::textMuted);
    QColor minor = major;
    major.setAlphaF(0.8F);
    minor.setAlphaF(0.4F);
    const QColor label = shell::uikit::toQColor(shell::uikit::ink::textMuted);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(labelPixelSize);
    painter.setFont(font);
    for (std::int64_t i = ticks.first; i <= ticks.last; ++i) {
        // Multiplying the index avoids the rounding drift of adding steps. At 100 points per
        // second with a minor step of 0.2 s and a window start of 200, index 12 lands at x 40.
        const double x = static_cast<double>(i) * ticks.minor * pxPerSec - windowStart;
        if (x < 0 || x >= width) continue;  // the window's edges bound the drawing
        const bool isMajor = isMajorTick(i);
        painter.fillRect(QRectF(x, 0, 1, isMajor ? majorTickHeight : minorTickHeight), isMajor ? major : minor);
        if (isMajor) {
            painter.setPen(label);
            painter.drawText(QRectF(x + 1, labelTop, 60, labelPixelSize + 4), Qt::AlignLeft | Qt::AlignTop,
                             rulerLabel(i, ticks.minor));
        }
    }
}

}  // namespace kestrova::timeline
