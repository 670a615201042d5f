#pragma once
// What the pointer does to clips on the timeline: clicks that select or split, the
// context menu, trims, level and fade drags on audio clips, and moving a clip with
// its linked group in time and across rows. The views forward translations and
// modifiers here; every drag records its starting values at its first change,
// computes each step from them and the total translation, and is one undo step.
#include "timeline/editor/editor_controller.hpp"
#include "timeline/linked_group.hpp"
#include "timeline/snap_edges.hpp"
#include "timeline/trim_step.hpp"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace kestrova::timeline {

class ClipGestures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the timeline")
    // Bumped on every change of the selection, for the views' bindings.
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)
    Q_PROPERTY(QString primaryId READ primaryId NOTIFY selectionChanged)
    // Bumped whenever a gesture's record begins or ends.
    Q_PROPERTY(int baseRevision READ baseRevision NOTIFY basesChanged)
    Q_PROPERTY(int peersRevision READ peersRevision NOTIFY peersChanged)

public:
    struct VolumeBase {
        QUuid id;
        double db = 0;
    };
    struct FadeBase {
        QUuid id;
        int edge = 0;  // 0 the fade in, any other the fade out
        double value = 0;
    };
    struct DragBase {
        QUuid id;
        double start = 0;
        int track = 0;
    };

    explicit ClipGestures(EditorController& editor, QObject* parent = nullptr);
    ~ClipGestures() override;

    int selectionRevision() const { return selectionRevision_; }
    QString primaryId() const;
    int baseRevision() const { return baseRevision_; }
    int peersRevision() const { return peersRevision_; }

    // Ids are the clips' UUID texts as the lanes give them.
    Q_INVOKABLE bool isSelected(const QString& clipId) const;
    Q_INVOKABLE bool isPrimary(const QString& clipId) const;
    // The band's label shows: the clip is the primary selection, or a level or fade
    // drag of it runs.
    Q_INVOKABLE bool bandShown(const QString& clipId) const;
    Q_INVOKABLE bool bandActive(const QString& clipId) const;
    Q_INVOKABLE bool inDragGroup(const QString& clipId) const;
    // Start changes animate, except while the clip is dragged or trimmed: then the
    // clip follows the pointer.
    Q_INVOKABLE bool animatesMoves(const QString& clipId) const;

    // The pointer is x points from a clip's left edge.
    Q_INVOKABLE void hoverAt(double x);
    // A click without movement: with the blade it splits; otherwise Shift or Ctrl
    // toggles and a plain click selects only the clip. Clips drawn one over another
    // all report the same press (its time, when given), the top one first: only that
    // one counts.
    Q_INVOKABLE void clipClicked(const QString& clipId, int modifiers, double pressTime = 0);
    Q_INVOKABLE void razorClick(const QString& clipId);

    Q_INVOKABLE void trimChange(const QString& clipId, bool left, double dx);
    Q_INVOKABLE void trimEnded();
    Q_INVOKABLE void volumeChange(const QString& clipId, double dy);
    Q_INVOKABLE void volumeEnded();
    Q_INVOKABLE void fadeChange(const QString& clipId, int edge, double dx);
    Q_INVOKABLE void fadeEnded();
    Q_INVOKABLE void clipDragChanged(const QString& clipId, double dx, double dy);
    Q_INVOKABLE void clipDragEnded(const QString& clipId, double dx, double dy);

    // The context menu of a clip of this kind, and its actions by entry text.
    Q_INVOKABLE QStringList menuEntries(const QString& kind) const;
    Q_INVOKABLE void menuAction(const QString& clipId, const QString& entry);

    // The volume band's numbers for a body of w by h points: lineY, fadeInWidth,
    // fadeOutWidth, labelX, labelY, labelText, stripX, stripY, stripWidth.
    Q_INVOKABLE QVariantMap bandGeometry(double volumeDb, double fadeIn, double fadeOut, double width,
                                         double height, double pxPerSec) const;

    // The first collaborator who has the clip selected: {color, initials}; empty
    // when none has.
    Q_INVOKABLE QVariantMap peerMark(const QString& clipId) const;
    // The colour text of that collaborator; empty when none has the clip selected.
    QString peerColour(const QUuid& id) const;
    bool isSelected(const QUuid& id) const;

    const std::optional<TrimBase>& trimBase() const { return trimBase_; }
    const std::optional<VolumeBase>& volBase() const { return volBase_; }
    const std::optional<FadeBase>& fadeBase() const { return fadeBase_; }
    const std::optional<DragBase>& dragBase() const { return dragBase_; }
    const DragGroup& dragGroup() const { return dragGroup_; }

    // Time after snapping, leaving out the given clips.
    double snapTime(double t, const QSet<QUuid>& exclude) const;

signals:
    void selectionChanged();
    void basesChanged();
    void peersChanged();

private:
    enum class Gesture { none, trim, volume, fade, drag };

    const editor_model::TimelineClip* findClip(const QUuid& id) const;
    const ve_ffi::FfiPeer* peerSelecting(const QUuid& id) const;
    double mediaDuration(const editor_model::TimelineClip& clip) const;
    double pxPerSec() const;
    // A gesture whose clips were replaced under it (undo, reload) does nothing
    // more until its end.
    void onClipsReplaced();
    bool dropped(Gesture g, const QUuid& id) const;
    void endGesture(Gesture g);
    void basesMoved();
    // One trim step of `clip` from `base` by `dx` points, written to the model; none
    // when the step gives no finite values.
    std::optional<TrimmedClip> trimClip(editor_model::TimelineClip clip, const TrimBase& base, double dx,
                                        const std::function<double(double)>& snap);
    // Moves the linked partners' edge with the lead's.
    void trimPartners(const TrimmedClip& lead);

    QPointer<EditorController> editor_;
    std::optional<TrimBase> trimBase_;
    // The linked clips whose trimmed edge met the lead's when the trim began: they
    // follow it, so sound never runs past its picture.
    std::vector<TrimBase> trimPartners_;
    std::optional<VolumeBase> volBase_;
    std::optional<FadeBase> fadeBase_;
    std::optional<DragBase> dragBase_;
    DragGroup dragGroup_;
    QSet<QUuid> dragIds_;
    // Clip edges for snapping, and the clips changed since they were read: a gesture
    // changes only clips it leaves out of its own snapping, so they stay usable.
    mutable SnapEdges snapEdges_;
    mutable bool snapEdgesRead_ = false;
    mutable QSet<QUuid> snapEdgesStale_;
    Gesture droppedGesture_ = Gesture::none;
    QUuid droppedId_;
    double lastPress_ = 0;  // the time of the press a click last acted on
    int selectionRevision_ = 0;
    int baseRevision_ = 0;
    // This object's share of the model's gesture: held while any base is set.
    QPointer<editor_model::EditorModel> gestureModel_;
    int peersRevision_ = 0;
};

}  // namespace kestrova::timeline
