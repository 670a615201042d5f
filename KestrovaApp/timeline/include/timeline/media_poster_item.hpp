#pragma once
// A rounded picture: an image filling it with its aspect kept and the overflow
// cut off, or a plain fill without one, with an optional outline. The bin's tile
// posters and the drag picture are drawn with it.
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class MediaPosterItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY changed)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY changed)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY changed)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY changed)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)

public:
    explicit MediaPosterItem(QQuickItem* parent = nullptr);

    const QImage& image() const { return image_; }
    void setImage(const QImage& image);
    double radius() const { return radius_; }
    void setRadius(double r);
    const QColor& fillColor() const { return fill_; }
    void setFillColor(const QColor& c);
    const QColor& borderColor() const { return border_; }
    void setBorderColor(const QColor& c);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    bool hasImage() const { return !image_.isNull(); }

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    QImage image_;
    double radius_ = 6;
    QColor fill_ = QColor::fromRgbF(0, 0, 0, 0.5);
    QColor border_ = Qt::transparent;
    double borderWidth_ = 0;
};

}  // namespace kestrova::timeline
