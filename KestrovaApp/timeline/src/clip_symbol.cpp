/*
 * Draws a named icon as a Quick item, using images cached by name, pixel size and color. The
 * setters store a value, schedule a repaint and emit one shared change signal; paint() looks the
 * icon up and renders it on a miss. Items that agree in all key parts share one image.
 */
#include "timeline/clip_symbol.hpp"

#include "shell/uikit/icon_table.hpp"

#include <QHash>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace kestrova::timeline {
namespace {

// Main thread or the render thread while the main thread waits: never both at once.
QHash<QString, QImage>& rendered() {
    static QHash<QString, QImage> images;
    return images;
}

}  // namespace

ClipSymbol::ClipSymbol(QQuickItem* parent) : QQuickPaintedItem(parent) { setImplicitSize(size_, size_); }

void ClipSymbol::setName(const QString& v) {
    if (name_ == v) return;
    name_ = v;
    update();
    emit changed();
}

void ClipSymbol::setSize(double v) {
    // NaN is refused as well: it never equals itself, so the equality test alone would let it
    // through.
    if (size_ == v || !std::isfinite(v)) return;
    size_ = v;
    setImplicitSize(v, v);
    update();
    emit changed();
}

void ClipSymbol::setColor(const QColor& v) {
    if (color_ == v) return;
    color_ = v;
    update();
    emit changed();
}

void ClipSymbol::paint(QPainter* painter) {
    if (name_.isEmpty()) return;
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so that a fractional edge still gets a pixel: 15 wide at ratio 1.5 gives 23, not
    // 22.
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    if (pixels.isEmpty()) return;
    const QString key = QStringLiteral("%1|%2x%3|%4").arg(name_).arg(pixels.width()).arg(pixels.height()).arg(color_.rgba());
    auto& cache = rendered();
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, shell::uikit::renderIcon(name_, pixels, color_));
    // The ratio is set on a copy, so the cached image serves windows with other ratios.
    QImage image = *it;
    image.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF(0, 0), image);
}

}  // namespace kestrova::timeline
