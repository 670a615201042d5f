#pragma once
// A kit icon drawn in a clip's label strip. Many clip views show the same few
// symbols, so each (name, pixel size, colour) is rendered once per process.
#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrova::timeline {

class ClipSymbol : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

public:
    explicit ClipSymbol(QQuickItem* parent = nullptr);

    const QString& name() const { return name_; }
    void setName(const QString& v);
    double size() const { return size_; }
    void setSize(double v);
    const QColor& color() const { return color_; }
    void setColor(const QColor& v);

    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    QString name_;
    double size_ = 8;
    QColor color_ = Qt::white;
};

}  // namespace kestrova::timeline
