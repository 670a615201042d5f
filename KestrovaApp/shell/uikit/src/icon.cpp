/*
 * Draws a named icon in one colour as a scene item. Each setter ignores an unchanged value,
 * otherwise stores it, asks for a repaint and then signals; paint renders the image anew at the
 * screen's pixel density.
 */
#include "shell/uikit/icon.hpp"

#include "shell/uikit/icon_table.hpp"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace kestrova::shell::uikit {

Icon::Icon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(size_, size_);
}

void Icon::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    update();
    emit nameChanged();
}

void Icon::setSize(qreal size) {
    if (size == size_) return;
    size_ = size;
    setImplicitSize(size, size);
    update();
    emit sizeChanged();
}

void Icon::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
    emit colorChanged();
}

void Icon::paint(QPainter* painter) {
    if (name_.isEmpty()) return;
    qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounded up so that a fractional size loses no edge: 15 wide at ratio 1.25 is 18.75, drawn as
    // 19 pixels.
    QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    if (pixels.isEmpty()) return;
    QImage image = renderIcon(name_, pixels, color_);
    // Without the ratio the image would be drawn at its pixel size, too large on dense screens.
    image.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF(0, 0), image);
}

}  // namespace kestrova::shell::uikit
