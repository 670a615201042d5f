#pragma once
// An audio clip's waveform: one-point bars on a baseline for the visible columns
// only, all drawn in one call. Placed over the visible part of the clip (its x and
// width follow `visibleStart` and `visibleWidth`).
#include "timeline/wave_columns.hpp"
#include "timeline/wave_slice.hpp"

#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <span>

class QPainter;

namespace kestrova::timeline {

class WaveformItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A clip's levels as the lanes give them, or a list of numbers.
    Q_PROPERTY(QVariant samples READ samples WRITE setSamples NOTIFY paramsChanged)
    Q_PROPERTY(double clipX READ clipX WRITE setClipX NOTIFY paramsChanged)
    Q_PROPERTY(double clipWidth READ clipWidth WRITE setClipWidth NOTIFY paramsChanged)
    Q_PROPERTY(double visMinX READ visMinX WRITE setVisMinX NOTIFY paramsChanged)
    Q_PROPERTY(double visMaxX READ visMaxX WRITE setVisMaxX NOTIFY paramsChanged)
    Q_PROPERTY(double volumeDb READ volumeDb WRITE setVolumeDb NOTIFY paramsChanged)
    Q_PROPERTY(double visibleStart READ visibleStart NOTIFY paramsChanged)
    Q_PROPERTY(double visibleWidth READ visibleWidth NOTIFY paramsChanged)

public:
    explicit WaveformItem(QQuickItem* parent = nullptr);

    QVariant samples() const { return QVariant::fromValue(slice_); }
    void setSamples(const QVariant& v);
    double clipX() const { return clipX_; }
    void setClipX(double v) { set(clipX_, v); }
    double clipWidth() const { return clipWidth_; }
    void setClipWidth(double v) { set(clipWidth_, v); }
    double visMinX() const { return visMinX_; }
    void setVisMinX(double v) { setWindow(visMinX_, v); }
    double visMaxX() const { return visMaxX_; }
    void setVisMaxX(double v) { setWindow(visMaxX_, v); }
    double volumeDb() const { return volumeDb_; }
    void setVolumeDb(double v) { set(volumeDb_, v); }
    double visibleStart() const;
    double visibleWidth() const;

    void paint(QPainter* painter) override;
    // Draws the visible part at local x 0 in a canvas `height` high; returns the
    // number of bars.
    static int paintWave(QPainter& painter, std::span<const float> samples, double clipWidth, VisiblePart part,
                         double height, double volumeDb);

signals:
    void paramsChanged();

private:
    void set(double& field, double v);
    // A move of the drawing window repaints only a clip whose visible part it changes.
    void setWindow(double& field, double v);

    WaveSlice slice_;
    double clipX_ = 0;
    double clipWidth_ = 0;
    double visMinX_ = 0;
    double visMaxX_ = 0;
    double volumeDb_ = 0;
};

}  // namespace kestrova::timeline
