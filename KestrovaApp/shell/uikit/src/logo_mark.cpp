#include "shell/uikit/logo_mark.hpp"

#include "shell/uikit/assets_dir.hpp"

#include <QPainter>
#include <QPainterPath>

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
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (image.isNull()) {
        painter.fillPath(shape, QColor::fromRgbF(1, 1, 1, 0.14f));
    } else {
        painter.setClipPath(shape);
        painter.drawImage(square, image);
    }
    painter.restore();
}

LogoMark::LogoMark(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void LogoMark::setSize(qreal size) {
    if (size == size_) return;
    size_ = size;
    setImplicitSize(size, size);
    update();
    emit sizeChanged();
}

void LogoMark::paint(QPainter* painter) {
    paintLogoMark(*painter, size_, logoImage());
}

}  // namespace kestrova::shell::uikit
