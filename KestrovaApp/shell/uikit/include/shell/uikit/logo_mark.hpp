#pragma once
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace kestrova::shell::uikit {

// The application icon, read once per process from the assets folder; a null
// image when it is missing or unreadable.
const QImage& logoImage();

// The mark in a square `side` wide at the painter's origin: the icon clipped to
// corners of radius 6, or without it a white tile at opacity 0.14 of that shape.
void paintLogoMark(QPainter& painter, double side, const QImage& image);

// The application mark; `size` is the side of the square.
class LogoMark : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)

public:
    explicit LogoMark(QQuickItem* parent = nullptr);

    qreal size() const { return size_; }
    void setSize(qreal size);

    void paint(QPainter* painter) override;

signals:
    void sizeChanged();

private:
    qreal size_ = 0;
};

}  // namespace kestrova::shell::uikit
