/*
 * Paints the application icon in a rounded square, or a faint white tile when there is no image.
 * The item only keeps its size and asks for repaints; the drawing is a free function that works
 * with any painter and image.
 */
#include "shell/uikit/logo_mark.hpp"

#include "shell/uikit/assets_dir.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kestrova::shell::uikit {
namespace {
constexpr double cornerRadius = 6;  // whatever the size
}

const QImage& logoImage() {
    static const QImage image(assetsDir() + QStringLiteral("/icon/icon-1024.png"));
    return image;
}

void paintLogoMark(QPainter& painter, double side, const QImage& image) {
    QRectF square(0, 0, side, side);
    QPainterPath shape;
    shape.addRoundedRect(square, cornerRadius, cornerRadius);
    // The hints and the clip set below must not leak into what the caller draws next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image.isNull()) {
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.14f));
    } else {
        // One smooth downscale to the pixels drawn: a 1024-pixel icon drawn straight
        // into a 40-point mark would sample only a few of its pixels.
        qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // A side of 40 at ratio 2 scales to 80 pixels. The minimum of 1 keeps a zero side from
        // asking for an empty image.
        int pixels = std::max(1, static_cast<int>(std::ceil(side * ratio)));
        painter.setClipPath(shape);
        painter.drawImage(square, image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    painter.restore();
}

LogoMark::LogoMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void LogoMark::setSize(qreal size) {
    if (size == size_) return;
    size_ = size;
    // The implicit size follows, so a layout or parent that relies on it gives the mark its room.
    setImplicitSize(size, size);
    update();
    emit sizeChanged();
}

void LogoMark::paint(QPainter* painter) {
    paintLogoMark(*painter, size_, logoImage());
}

}  // namespace kestrova::shell::uikit
