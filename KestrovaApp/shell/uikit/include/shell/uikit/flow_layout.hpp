#pragma once
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace kestrova::shell::uikit {

// Places its visible children in wrapping rows at their implicit sizes. The
// width it wraps in is its own width when one was set, else the rows are not
// wrapped; its implicit size is what the rows take.
class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)

public:
    explicit FlowLayout(QQuickItem* parent = nullptr);

    qreal spacing() const { return spacing_; }
    void setSpacing(qreal spacing);
    qreal lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(qreal lineSpacing);

    // Lays the children out now (changes do it on their own).
    Q_INVOKABLE void relayout();

signals:
    void spacingChanged();
    void lineSpacingChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void watch(QQuickItem* child);

    qreal spacing_ = 0;
    qreal lineSpacing_ = 0;
    bool laying_ = false;
};

}  // namespace kestrova::shell::uikit
