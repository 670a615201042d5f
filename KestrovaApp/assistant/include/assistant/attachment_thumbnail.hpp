#pragma once
// An image attachment's 28-point thumbnail, scaled to fill and cut to its frame.
// Each file is decoded once, off the interface thread, into a process-wide cache
// of 64-pixel pictures; until then, and for a file that does not decode, `loaded`
// stays false and nothing is drawn (the chip shows its tile).
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrova::assistant {

class AttachmentThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    // Longest side of a cached picture, in pixels.
    static constexpr int cachedSide = 64;

    explicit AttachmentThumbnail(QQuickItem* parent = nullptr);

    const QString& path() const { return path_; }
    void setPath(const QString& path);
    bool loaded() const { return !image_.isNull(); }
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);

    void paint(QPainter* painter) override;

    // Decodes `path` into the cached form; a null image when it is not a picture.
    // Any thread.
    static QImage decode(const QString& path);
    // Files decoded so far in this process (each at most once).
    static int decodeCount();

signals:
    void pathChanged();
    void loadedChanged();
    void radiusChanged();

private:
    void show(const QImage& image);

    QString path_;
    QImage image_;
    qreal radius_ = 6;
};

}  // namespace kestrova::assistant
