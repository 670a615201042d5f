#pragma once

#include "editor_model/clip_extents.hpp"
#include "editor_model/clip_places.hpp"
#include "editor_model/media_analysis.hpp"
#include "editor_model/media_item.hpp"
#include "editor_model/ordered_id_set.hpp"
#include "editor_model/timeline_clip.hpp"
#include "editor_model/timeline_marker.hpp"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova::editor_model {

// The project being edited in an open editor: media bin, clips, markers,
// selection, canvas and undo history. Lives on the main thread. Every property has
// a change signal, emitted once per operation that changed it, after the change.
class EditorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 projWidth READ projWidth WRITE setProjWidth NOTIFY projWidthChanged)
    Q_PROPERTY(qint64 projHeight READ projHeight WRITE setProjHeight NOTIFY projHeightChanged)
    Q_PROPERTY(double frameRate READ frameRate WRITE setFrameRate NOTIFY frameRateChanged)
    Q_PROPERTY(QString bgColor READ bgColor WRITE setBgColor NOTIFY bgColorChanged)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY undoStateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY undoStateChanged)

public:
    // How many undo steps are kept.
    static constexpr int undoDepth = 60;
    // Highest lane a clip may be placed on: the engine refuses to save one above it.
    static constexpr int maxLane = 999;
    // A cut must lie more than this inside a clip.
    static constexpr double minCutMargin = 0.02;
    // Duration of a clip whose media has no known length, and of a new text clip.
    static constexpr double fallbackClipDuration = 3.0;
    // Smallest waveform peak that counts as audible sound.
    static constexpr float audiblePeak = 0.012f;
    // The canvas size is saved as an unsigned 32-bit value.
    static constexpr qint64 maxCanvasSide = 4'294'967'295LL;

    explicit EditorModel(QObject* parent = nullptr);
    ~EditorModel() override;

    void setMediaAnalysis(std::shared_ptr<MediaAnalysis> analysis);
    MediaAnalysis& mediaAnalysis() const { return *analysis_; }

    // State. Setters of whole lists are how callers change single clips or items,
    // after calling snapshotForUndo().
    const QList<MediaItem>& media() const { return media_; }
    void setMedia(QList<MediaItem> media);
    // Replaces the item with the same id; false when there is none.
    bool updateMediaItem(const MediaItem& item);

    const QList<TimelineClip>& clips() const { return clips_; }
    // changedIds names the clips changed, added or removed; empty means "everything".
    void setClips(QList<TimelineClip> clips, QList<QUuid> changedIds = {});
    // Replaces the clip with the same id; false when there is none.
    bool updateClip(const TimelineClip& clip);
    // Replaces the clip with each given clip's id, in order, as one change announced
    // once with the ids replaced; ids with no clip are skipped. Returns how many
    // clips were replaced.
    int updateClips(const QList<TimelineClip>& clips);
    // Runs `change` on the first clip with `id`, in place, and announces one change
    // of that clip however many fields it assigns; the clip keeps its id. False, and
    // nothing announced, when there is none.
    bool updateClip(const QUuid& id, const std::function<void(TimelineClip&)>& change);

    // Place in clips() of the first clip with `id`, or -1 when there is none; no
    // walk over the clips.
    qsizetype clipPlace(const QUuid& id) const { return places_.find(clips_, id); }
    // The first clip with `id`, or null; valid until the clips next change.
    const TimelineClip* clipById(const QUuid& id) const;

    const QList<TimelineMarker>& markers() const { return markers_; }
    void setMarkers(QList<TimelineMarker> markers);

    const std::optional<QUuid>& selected() const { return selected_; }
    void setSelected(std::optional<QUuid> id);
    const OrderedIdSet& selectedIDs() const { return selectedIDs_; }
    void setSelectedIDs(OrderedIdSet ids);

    qint64 projWidth() const { return projWidth_; }
    // Values outside 0 ... 4,294,967,295 are refused and the old value kept.
    void setProjWidth(qint64 width);
    qint64 projHeight() const { return projHeight_; }
    void setProjHeight(qint64 height);
    // Both sides in one operation: each is set (or refused as by its own setter)
    // before either change is announced, so observers never see half a size.
    void setProjectSize(qint64 width, qint64 height);
    double frameRate() const { return frameRate_; }
    // A rate that is not a finite number above 0 is refused and the old value kept.
    void setFrameRate(double rate);
    const QString& bgColor() const { return bgColor_; }
    void setBgColor(QString color);
    const std::optional<QUuid>& dragging() const { return dragging_; }
    void setDragging(std::optional<QUuid> mediaId);

    // Derived values and selection.
    double aspectRatio() const;
    double duration() const;
    void selectOnly(const QUuid& id);
    void toggleSelect(const QUuid& id);
    bool isSelected(const QUuid& id) const;
    // The selection with every link partner of each selected clip; ids of clips
    // that are gone are dropped.
    OrderedIdSet selectionWithLinks() const;
    // Rows the timeline draws: video rows (at least 1), and audio rows (1 while an item
    // with sound is dragged over a timeline that has none).
    int videoTrackCount() const;
    int audioTrackCount() const;

    // Editing.
    int firstFreeTrack(bool audio, int from, double start, double dur) const;
    bool addClip(const QUuid& mediaId, int track, double start);
    void addText(double at);
    void split(const TimelineClip& clip, double at);
    void splitAtPlayhead(double at);
    void deleteSelected();
    void rippleDelete();

    // Undo history: clips and media only.
    void snapshotForUndo();
    void undo();
    void redo();
    // Forgets every undo and redo step: the timeline they were taken on is gone.
    void clearUndoHistory();
    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }

    // A continuous pointer edit (a trim, fade, level or move drag, an inspector
    // slider) runs from its first change to its end. Work that would replace the
    // clips under the pointer, such as adopting a collaborator's timeline, waits for
    // gestureEnded(). Nested begins need as many ends; an end without a begin is
    // ignored.
    void beginGesture();
    void endGesture();
    bool inGesture() const { return gestures_ > 0; }

signals:
    void mediaChanged();
    void clipsChanged(const QList<QUuid>& changedIds);
    void markersChanged();
    void selectedChanged();
    void gestureEnded();
    void selectedIDsChanged();
    void projWidthChanged();
    void projHeightChanged();
    void frameRateChanged();
    void bgColorChanged();
    void draggingChanged();
    void undoStateChanged();

private:
    struct Snapshot {
        QList<TimelineClip> clips;
        QList<MediaItem> media;
    };
    // What one operation changed, published once at its end.
    struct Changes {
        bool media = false;
        bool clips = false;
        bool everyClip = false;
        QList<QUuid> clipIds;
        bool selected = false;
        bool selectedIDs = false;
        bool undoState = false;

        void clip(const QUuid& id) {
            clips = true;
            clipIds.append(id);
        }
        void allClips() { clips = everyClip = true; }
    };
    // Appends to the clips, keeping their places and extents known.
    void appendClips(const QList<TimelineClip>& clips);
    // Puts `clip` at place `at`, keeping the extents known.
    void setClipAt(qsizetype at, TimelineClip clip);
    // Replaces the whole clip list.
    void replaceClips(QList<TimelineClip> clips);

    void publish(const Changes& changes);
    void pushUndo(Changes& changes);
    void clearSelection(Changes& changes);
    void setSelectedIn(Changes& changes, std::optional<QUuid> id);
    int splitGroups(const QList<qsizetype>& seeds, double at, Changes& changes);
    void ensureLinkedAudio(const QUuid& videoClipId, const QUuid& mediaId, const QUrl& url,
                           const QString& name, double start, double dur);
    void finishLinkedAudio(const QUuid& videoClipId, const QUuid& mediaId, const QUrl& url,
                           const QString& name, double start, double dur, Waveform sound);

    QList<MediaItem> media_;
    QList<TimelineClip> clips_;
    // Every change of clips_' order or length goes through appendClips or
    // replaceClips, which keep this exact.
    mutable ClipPlaces places_;
    // Every change of a clip goes through appendClips, setClipAt or replaceClips, or
    // reports itself here.
    mutable ClipExtents extents_;
    QList<TimelineMarker> markers_;
    std::optional<QUuid> selected_;
    int gestures_ = 0;
    OrderedIdSet selectedIDs_;
    qint64 projWidth_ = 1920;
    qint64 projHeight_ = 1080;
    double frameRate_ = 30;
    QString bgColor_ = QStringLiteral("#000000");
    std::optional<QUuid> dragging_;
    std::deque<Snapshot> undoStack_;
    std::deque<Snapshot> redoStack_;
    std::shared_ptr<MediaAnalysis> analysis_;
};

}  // namespace kestrova::editor_model
