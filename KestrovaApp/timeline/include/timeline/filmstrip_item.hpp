#pragma once
// A video clip's filmstrip: tiles of frames along what the clip plays, drawn for
// the visible part of the clip only. The item places itself over that part (its x
// and width follow `visibleStart` and `visibleWidth`, in the clip's points) and
// asks the frame cache for the clip's span whenever that part is not empty.
#include "timeline/frame_cache.hpp"
#include "timeline/wave_columns.hpp"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace kestrova::timeline {

struct FilmstripParams {
    QString path;
    double sourceIn = 0;
    double span = 0;  // seconds of media the clip plays
    bool reverse = false;
    double clipX = 0;
    double clipWidth = 0;
    double visMinX = 0;
    double visMaxX = 0;
    double height = 0;
};

class FilmstripItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY paramsChanged)
    Q_PROPERTY(double sourceIn READ sourceIn WRITE setSourceIn NOTIFY paramsChanged)
    Q_PROPERTY(double span READ span WRITE setSpan NOTIFY paramsChanged)
    Q_PROPERTY(bool reverse READ reverse WRITE setReverse NOTIFY paramsChanged)
    Q_PROPERTY(double clipX READ clipX WRITE setClipX NOTIFY paramsChanged)
    Q_PROPERTY(double clipWidth READ clipWidth WRITE setClipWidth NOTIFY paramsChanged)
    Q_PROPERTY(double visMinX READ visMinX WRITE setVisMinX NOTIFY paramsChanged)
    Q_PROPERTY(double visMaxX READ visMaxX WRITE setVisMaxX NOTIFY paramsChanged)
    Q_PROPERTY(double stripHeight READ stripHeight WRITE setStripHeight NOTIFY paramsChanged)
    Q_PROPERTY(double visibleStart READ visibleStart NOTIFY paramsChanged)
    Q_PROPERTY(double visibleWidth READ visibleWidth NOTIFY paramsChanged)

public:
    explicit FilmstripItem(QQuickItem* parent = nullptr);

    QString source() const { return p_.path; }
    void setSource(const QString& v);
    double sourceIn() const { return p_.sourceIn; }
    void setSourceIn(double v) { set(p_.sourceIn, v); }
    double span() const { return p_.span; }
    void setSpan(double v) { set(p_.span, v); }
    bool reverse() const { return p_.reverse; }
    void setReverse(bool v);
    double clipX() const { return p_.clipX; }
    void setClipX(double v) { set(p_.clipX, v); }
    double clipWidth() const { return p_.clipWidth; }
    void setClipWidth(double v) { set(p_.clipWidth, v); }
    double visMinX() const { return p_.visMinX; }
    void setVisMinX(double v) { setWindow(p_.visMinX, v); }
    double visMaxX() const { return p_.visMaxX; }
    void setVisMaxX(double v) { setWindow(p_.visMaxX, v); }
    double stripHeight() const { return p_.height; }
    void setStripHeight(double v) { set(p_.height, v); }
    double visibleStart() const;
    double visibleWidth() const;

    // Another cache than the shared one (tests).
    void setCache(FrameCache* cache);

    void paint(QPainter* painter) override;
    // Draws the visible tiles at local x 0 (the visible part's start); returns how
    // many tiles it drew a frame in.
    static int paintStrip(QPainter& painter, FrameCache& cache, const FilmstripParams& p);
    // The frame a tile at source time t shows: its own half second, else the
    // nearest within 6 s, earlier first; null when none.
    static const QImage* tileFrame(FrameCache& cache, const QString& path, double t, int h);
    // The tiles' width: the frame at the clip's source in sets the aspect, 16:9 until it exists.
    static double tileWidthFor(FrameCache& cache, const FilmstripParams& p);

signals:
    void paramsChanged();

protected:
    void updatePolish() override;

private:
    void set(double& field, double v);
    // A move of the drawing window repaints only a clip whose visible part it changes.
    void setWindow(double& field, double v);
    void changed();
    FrameCache& cache() const { return cache_ ? *cache_ : FrameCache::shared(); }

    FilmstripParams p_;
    QPointer<FrameCache> cache_;
    QMetaObject::Connection versionLink_;
};

}  // namespace kestrova::timeline
