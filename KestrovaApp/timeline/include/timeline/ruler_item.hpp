#pragma once
// The ruler's ticks and time labels, painted for the drawing window only. The
// item is placed at the window's start (less the scroll origin) and is as wide as
// the window; nothing beyond it is drawn.
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace kestrova::timeline {

class RulerItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double pxPerSec READ pxPerSec WRITE setPxPerSec NOTIFY pxPerSecChanged)
    // Content x of the item's left edge.
    Q_PROPERTY(double windowStart READ windowStart WRITE setWindowStart NOTIFY windowStartChanged)

public:
    explicit RulerItem(QQuickItem* parent = nullptr);

    double pxPerSec() const { return pxPerSec_; }
    void setPxPerSec(double v);
    double windowStart() const { return windowStart_; }
    void setWindowStart(double v);

    void paint(QPainter* painter) override;
    // Paints the ticks of [windowStart, windowStart + width] at local x 0.
    static void paintTicks(QPainter& painter, double pxPerSec, double windowStart, double width);

signals:
    void pxPerSecChanged();
    void windowStartChanged();

private:
    double pxPerSec_ = 70;
    double windowStart_ = 0;
};

}  // namespace kestrova::timeline
