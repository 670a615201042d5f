/*
 * Paints an image as a rounded tile: first the fill colour, then the image scaled to cover the
 * tile, then the border on top. Each setter drops an unchanged value; otherwise it stores the
 * value, emits the shared changed() signal and schedules a repaint.
 */
#include "timeline/media_poster_item.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrova::timeline {

MediaPosterItem::MediaPosterItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void MediaPosterItem::setImage(const QImage& image) {
    // Copies of a QImage that share their pixels share a cache key, so equal images are spotted
    // without comparing pixels.
    if (image.cacheKey() == image_.cacheKey() && image.isNull() == image_.isNull()) return;
    image_ = image;
    emit changed();
    update();
}

void MediaPosterItem::setRadius(double r) {
    // NaN differs even from itself and would pass the equality test, so finiteness is checked too.
    if (r == radius_ || !std::isfinite(r)) return;
    radius_ = r;
    emit changed();
    update();
}

void MediaPosterItem::setFillColor(const QColor& c) {
    if (c == fill_) return;
    fill_ = c;
    emit changed();
    update();
}

void MediaPosterItem::setBorderColor(const QColor& c) {
    if (c == border_) return;
    border_ = c;
    emit changed();
    update();
}

void MediaPosterItem::setBorderWidth(double w) {
    if (w == borderWidth_ || !std::isfinite(w)) return;
    borderWidth_ = w;
    emit changed();
    update();
}

void MediaPosterItem::paint(QPainter* painter) {
    const QRectF box(0, 0, width(), height());
    if (box.isEmpty()) return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(box, radius_, radius_);
    painter->fillPath(shape, fill_);
    if (!image_.isNull() && image_.width() > 0 && image_.height() > 0) {
        // Aspect fill: the image covers the box and its overflow is cut by the shape.
        const double scale = std::max(box.width() / image_.width(), box.height() / image_.height());
        // A 200 by 100 image in a 100 by 100 box gets scale 1 and starts at x -50, losing 50
        // points on each side.
        const QSizeF drawn(image_.width() * scale, image_.height() * scale);
        const QRectF target(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2,
                            drawn.width(), drawn.height());
        // The clip must end with the image, or it would also cut the border drawn below.
        painter->save();
        painter->setClipPath(shape);
        painter->drawImage(target, image_);
        painter->restore();
    }
    if (borderWidth_ > 0 && border_.alpha() > 0) {
        // A stroke is centred on its path, so moving the path in by half the width keeps the
        // border inside the box.
        const double inset = borderWidth_ / 2;
        QPen pen(border_, borderWidth_);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius_, radius_);
    }
}

}  // namespace kestrova::timeline
