#pragma once
// A rounded rectangle's outline drawn in dashes, inside the item's bounds: the
// drop ghost's edge and the media bin's file-drop highlight.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class DashedOutlineItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY changed)
    // Length of one dash and of one gap, in points.
    Q_PROPERTY(double dash READ dash WRITE setDash NOTIFY changed)

public:
    explicit DashedOutlineItem(QQuickItem* parent = nullptr);

    const QColor& color() const { return color_; }
    void setColor(const QColor& c);
    double radius() const { return radius_; }
    void setRadius(double r);
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    double dash() const { return dash_; }
    void setDash(double d);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    void set(double& field, double v);

    QColor color_ = Qt::white;
    double radius_ = 6;
    double lineWidth_ = 1.5;
    double dash_ = 5;
};

}  // namespace kestrova::timeline
