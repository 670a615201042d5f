/*
 * Paints a rounded outline, dashed or solid, that stays within the item's bounds. The size setters
 * go through set(), which filters the value, emits changed() and schedules a repaint, so they
 * cannot hand paint() a negative or non-finite number.
 */
#include "timeline/dashed_outline_item.hpp"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace kestrova::timeline {

DashedOutlineItem::DashedOutlineItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void DashedOutlineItem::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    emit changed();
    update();
}

void DashedOutlineItem::set(double& field, double v) {
    if (field == v || !std::isfinite(v) || v < 0) return;
    field = v;
    emit changed();
    update();
}

void DashedOutlineItem::setRadius(double r) { set(radius_, r); }
void DashedOutlineItem::setLineWidth(double w) { set(lineWidth_, w); }
void DashedOutlineItem::setDash(double d) { set(dash_, d); }

void DashedOutlineItem::paint(QPainter* painter) {
    // The dash division below needs a width above zero, and an item no larger than its line leaves
    // no rectangle to stroke.
    if (lineWidth_ <= 0 || width() <= lineWidth_ || height() <= lineWidth_) return;
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, lineWidth_);
    pen.setCapStyle(Qt::FlatCap);
    // A dash of 6 on a line of 2 becomes the pattern 3, 3; a dash of 0 leaves the pen solid.
    if (dash_ > 0) pen.setDashPattern({dash_ / lineWidth_, dash_ / lineWidth_});  // in line widths
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The pen straddles its path, so half its width is kept free at the edges: a line of 2 in an
    // item 100 wide follows a path from 1 to 99.
    const double inset = lineWidth_ / 2;
    painter->drawRoundedRect(QRectF(inset, inset, width() - lineWidth_, height() - lineWidth_), radius_, radius_);
}

}  // namespace kestrova::timeline
