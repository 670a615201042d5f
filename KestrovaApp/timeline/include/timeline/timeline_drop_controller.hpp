#pragma once
// The timeline content's drop handling of media tiles: the ghost's place while a
// tile is dragged over it (the editor's ghostStart and ghostRow), the look of the
// ghost, and the drop that adds the dragged item's clip.
#include "timeline/editor/editor_controller.hpp"
#include "timeline/timeline_controller.hpp"
#include "timeline/timeline_drop.hpp"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrova::timeline {

class TimelineDropController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* timeline READ timelineObject WRITE setTimelineObject NOTIFY timelineChanged)
    Q_PROPERTY(QVariant ghostStart READ ghostStart NOTIFY ghostChanged)
    Q_PROPERTY(int ghostRow READ ghostRow NOTIFY ghostChanged)
    // Drawn while the pointer is over the timeline and the dragged item exists.
    Q_PROPERTY(bool ghostVisible READ ghostVisible NOTIFY ghostChanged)
    Q_PROPERTY(QRectF ghostRect READ ghostRect NOTIFY ghostChanged)
    Q_PROPERTY(bool ghostIsAudio READ ghostIsAudio NOTIFY ghostChanged)
    // The dragged item's file path, its length for the filmstrip (at least 0.01 s)
    // and its levels for the waveform.
    Q_PROPERTY(QString ghostSource READ ghostSource NOTIFY ghostChanged)
    Q_PROPERTY(double ghostSpan READ ghostSpan NOTIFY ghostChanged)
    Q_PROPERTY(QVariant ghostSamples READ ghostSamples NOTIFY ghostChanged)

public:
    explicit TimelineDropController(QObject* parent = nullptr);

    TimelineController* timeline() const { return timeline_; }
    // Set once; the editor is the timeline's.
    void setTimeline(TimelineController* timeline);
    QObject* timelineObject() const { return timeline_; }
    void setTimelineObject(QObject* t) { setTimeline(qobject_cast<TimelineController*>(t)); }

    QVariant ghostStart() const;
    int ghostRow() const;
    bool ghostVisible() const;
    QRectF ghostRect() const;
    bool ghostIsAudio() const;
    QString ghostSource() const;
    double ghostSpan() const;
    QVariant ghostSamples() const;

    // The timeline's measures as they are now.
    TimelineDrop drop() const;

    // Drop-area calls, in content points. validateDrop takes the keys (formats) the drag offers.
    Q_INVOKABLE bool validateDrop(const QStringList& formats) const;
    Q_INVOKABLE void dropEntered(double x, double y);
    Q_INVOKABLE void dropUpdated(double x, double y);
    Q_INVOKABLE void dropExited();
    Q_INVOKABLE bool performDrop(double x, double y);
    // Adds the dragged item at the point; true when a clip was added. Whatever the
    // result the drag's item and the ghost are cleared.
    Q_INVOKABLE bool performClipDrop(double x, double y);

signals:
    void timelineChanged();
    void ghostChanged();

private:
    EditorController* editor() const;
    void watchEditor();
    const editor_model::MediaItem* draggedItem() const;
    void update(double x, double y);

    QPointer<TimelineController> timeline_;
};

}  // namespace kestrova::timeline
