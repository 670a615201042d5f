#pragma once
// The narrow clip bodies of one lane, painted as one layer: zoomed out, a lane of
// thousands of clips is a single picture instead of thousands of views. It draws
// what a narrow clip's view would (fill by kind, outline by selection or by the
// first collaborator selecting it) and answers which clip a point is on, so
// clicks, drags and the menu reach the same gestures.
#include "timeline/clip_gestures.hpp"
#include "timeline/lane_clips_model.hpp"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QPainter;

namespace kestrova::timeline {

class NarrowBodiesItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The lane's LaneClipsModel; anything else paints nothing.
    Q_PROPERTY(QObject* clipsModel READ clipsModelObject WRITE setClipsModelObject NOTIFY clipsModelChanged)
    Q_PROPERTY(kestrova::timeline::ClipGestures* gestures READ gestures WRITE setGestures NOTIFY gesturesChanged)
    // Content x of the parent's left edge; the item itself may sit a fraction of a
    // point off it (to land on whole pixels).
    Q_PROPERTY(double windowStart READ windowStart WRITE setWindowStart NOTIFY windowStartChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Where the item's parent sits in its own parent. The picture is placed on whole
    // pixels, so a change of its fractional part means painting again (see paint()).
    Q_PROPERTY(double parentX READ parentX WRITE setParentX NOTIFY parentXChanged)

public:
    explicit NarrowBodiesItem(QQuickItem* parent = nullptr);

    LaneClipsModel* clipsModel() const { return model_; }
    void setClipsModel(LaneClipsModel* model);
    QObject* clipsModelObject() const { return model_; }
    void setClipsModelObject(QObject* model) { setClipsModel(qobject_cast<LaneClipsModel*>(model)); }
    ClipGestures* gestures() const { return gestures_; }
    void setGestures(ClipGestures* gestures);
    double windowStart() const { return windowStart_; }
    void setWindowStart(double x);
    double parentX() const { return parentX_; }
    void setParentX(double x);
    int count() const { return model_ ? static_cast<int>(model_->narrow().size()) : 0; }

    // The clip whose body holds the point (item coordinates), the last drawn when
    // bodies overlap: {clipId, kind, left} with left its body's x in the item;
    // empty when the point is on none.
    Q_INVOKABLE QVariantMap clipAt(double x, double y) const;
    // Only the bodies take the pointer: empty lane space between them takes nothing.
    bool contains(const QPointF& point) const override;

    void paint(QPainter* painter) override;
    // Draws the bodies of `clips`, each at x - windowStart, from `top` down.
    static void paintBodies(QPainter& painter, const std::vector<LaneClip>& clips, double windowStart, double top,
                            double height, const ClipGestures* gestures);

signals:
    void clipsModelChanged();
    void gesturesChanged();
    void windowStartChanged();
    void countChanged();
    void parentXChanged();

private:
    const LaneClip* hit(const QPointF& point) const;

    QPointer<LaneClipsModel> model_;
    QPointer<ClipGestures> gestures_;
    QMetaObject::Connection modelConnection_;
    QMetaObject::Connection selectionConnection_;
    QMetaObject::Connection peersConnection_;
    double windowStart_ = 0;
    double parentX_ = 0;
};

}  // namespace kestrova::timeline
