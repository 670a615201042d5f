/*
 * Paints an image so that it fills a box with rounded corners, cutting off what does not fit. The
 * setters ignore values that change nothing; otherwise they store the value, emit their signal and
 * ask for a repaint.
 */
#include "inspectors/thumbnail_item.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrova::inspectors {

ThumbnailItem::ThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ThumbnailItem::setImage(const QImage& image) {
    // Copies of a QImage share a cache key until one is modified, so this finds an unchanged image
    // without comparing pixels.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    emit imageChanged();
    update();
}

void ThumbnailItem::setRadius(qreal radius) {
    if (!std::isfinite(radius) || radius == radius_) return;
    radius_ = std::max<qreal>(radius, 0);
    emit radiusChanged();
    update();
}

void ThumbnailItem::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    const QRectF box(0, 0, width(), height());
    QPainterPath shape;
    shape.addRoundedRect(box, radius_, radius_);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipPath(shape);
    // Fill: the larger of the two scales, centred, the rest cut off.
    const double scale = std::max(box.width() / image_.width(), box.height() / image_.height());
    const QSizeF drawn(image_.width() * scale, image_.height() * scale);
    const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                        drawn.height());
    painter->drawImage(target, image_);
}

}  // namespace kestrova::inspectors
