/*
 * Holds the clips, media, selection and project settings, and signals when they change. Simple
 * setters emit directly, while compound operations note what they touched in a Changes record and
 * hand it to publish once the state is complete. Clips are found by id through clipPlace. Two
 * helpers derived from the clip list, places_ and extents_, have to follow each edit of it, which
 * is what replaceClips, appendClips and setClipAt take care of.
 */
#include "editor_model/editor_model.hpp"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrova::editor_model {

EditorModel::EditorModel(QObject* parent)
    : QObject(parent), analysis_(std::make_shared<NoMediaAnalysis>()) {}

EditorModel::~EditorModel() = default;

void EditorModel::setMediaAnalysis(std::shared_ptr<MediaAnalysis> analysis) {
    // A null argument installs the empty analysis instead, so analysis_ can be called without a
    // null check.
    analysis_ = analysis ? std::move(analysis) : std::make_shared<NoMediaAnalysis>();
}

void EditorModel::publish(const Changes& changes) {
    if (changes.media) emit mediaChanged();
    // A change to the whole list is announced with an empty id list rather than with each id.
    if (changes.clips) emit clipsChanged(changes.everyClip ? QList<QUuid>() : changes.clipIds);
    if (changes.selected) emit selectedChanged();
    if (changes.selectedIDs) emit selectedIDsChanged();
    if (changes.undoState) emit undoStateChanged();
}

void EditorModel::setMedia(QList<MediaItem> media) {
    media_ = std::move(media);
    emit mediaChanged();
}

bool EditorModel::updateMediaItem(const MediaItem& item) {
    for (qsizetype i = 0; i < media_.size(); ++i) {
        // Reading through as_const keeps the search from detaching a list shared with an undo
        // snapshot; only a match writes.
        if (std::as_const(media_)[i].id == item.id) {
            media_[i] = item;
            emit mediaChanged();
            return true;
        }
    }
    return false;
}

void EditorModel::beginGesture() { ++gestures_; }

void EditorModel::endGesture() {
    // Gestures nest: after two begins the first end goes from 2 to 1 silently and the second
    // emits. An end without a begin is ignored, so the count never drops below zero.
    if (gestures_ == 0) return;
    if (--gestures_ == 0) emit gestureEnded();
}

void EditorModel::setClips(QList<TimelineClip> clips, QList<QUuid> changedIds) {
    replaceClips(std::move(clips));
    emit clipsChanged(changedIds);
}

void EditorModel::replaceClips(QList<TimelineClip> clips) {
    clips_ = std::move(clips);
    // Both helpers describe the old list, so they are dropped along with it.
    places_.forget();
    extents_.forget();
}

void EditorModel::appendClips(const QList<TimelineClip>& clips) {
    // Taken before the append, when the size is still the index of the first new clip.
    const qsizetype from = clips_.size();
    clips_.append(clips);
    places_.appended(clips_, from);
    for (const TimelineClip& clip : clips) extents_.added(clip);
}

void EditorModel::setClipAt(qsizetype at, TimelineClip clip) {
    // Needs the old clip as well as the new one, so it runs before the slot is overwritten.
    // places_ is not told, so the new clip must carry the id already in that slot.
    extents_.replaced(std::as_const(clips_)[at], clip);
    clips_[at] = std::move(clip);
}

const TimelineClip* EditorModel::clipById(const QUuid& id) const {
    const qsizetype at = clipPlace(id);
    // Points into clips_, so it is good only until the list next changes.
    return at < 0 ? nullptr : &clips_[at];
}

bool EditorModel::updateClip(const TimelineClip& clip) {
    const qsizetype at = clipPlace(clip->id);
    if (at < 0) return false;
    setClipAt(at, clip);
    emit clipsChanged({clip->id});
    return true;
}

int EditorModel::updateClips(const QList<TimelineClip>& clips) {
    Changes changes;
    int replaced = 0;
    for (const TimelineClip& clip : clips) {
        const qsizetype at = clipPlace(clip->id);
        if (at < 0) continue;
        setClipAt(at, clip);
        ++replaced;
        // A clip passed twice is written and counted twice, the later one winning, but its id is
        // reported once.
        if (!changes.clipIds.contains(clip->id)) changes.clip(clip->id);
    }
    publish(changes);
    return replaced;
}

bool EditorModel::updateClip(const QUuid& id, const std::function<void(TimelineClip&)>& change) {
    const qsizetype at = clipPlace(id);
    if (at < 0) return false;
    // Changed on a copy and put back afterwards, so a change that first takes an
    // undo snapshot leaves the snapshot's clip as it was.
    TimelineClip clip = std::as_const(clips_)[at];
    // With an empty function the clip goes back unchanged, and clipsChanged is still emitted.
    if (change) change(clip);
    // The id is what every list, selection and save refers to the clip by.
    if (clip->id != id) clip.edit().id = id;
    // The change may have edited the list itself; the clip is put back where its id
    // is now.
    const qsizetype now = clipPlace(id);
    // A clip that the change itself removed is not brought back.
    if (now < 0) return false;
    setClipAt(now, std::move(clip));
    emit clipsChanged({id});
    return true;
}

void EditorModel::setMarkers(QList<TimelineMarker> markers) {
    markers_ = std::move(markers);
    emit markersChanged();
}

void EditorModel::setSelected(std::optional<QUuid> id) {
    if (selected_ == id) return;
    selected_ = id;
    emit selectedChanged();
}

void EditorModel::setSelectedIDs(OrderedIdSet ids) {
    if (selectedIDs_ == ids) return;
    selectedIDs_ = std::move(ids);
    emit selectedIDsChanged();
}

void EditorModel::setProjWidth(qint64 width) {
    // Values out of range are ignored, not clamped; 0 and maxCanvasSide are both accepted.
    if (width < 0 || width > maxCanvasSide || width == projWidth_) return;
    projWidth_ = width;
    emit projWidthChanged();
}

void EditorModel::setProjHeight(qint64 height) {
    if (height < 0 || height > maxCanvasSide || height == projHeight_) return;
    projHeight_ = height;
    emit projHeightChanged();
}

void EditorModel::setProjectSize(qint64 width, qint64 height) {
    // Each side is judged alone, so a rejected width does not hold back a good height. Both are
    // stored before either signal, so a listener never sees a half-changed size.
    const bool widthOk = width >= 0 && width <= maxCanvasSide && width != projWidth_;
    const bool heightOk = height >= 0 && height <= maxCanvasSide && height != projHeight_;
    if (widthOk) projWidth_ = width;
    if (heightOk) projHeight_ = height;
    if (widthOk) emit projWidthChanged();
    if (heightOk) emit projHeightChanged();
}

void EditorModel::setFrameRate(double rate) {
    // NaN would pass the comparison with zero, hence the separate finite check.
    if (!std::isfinite(rate) || rate <= 0 || rate == frameRate_) return;
    frameRate_ = rate;
    emit frameRateChanged();
}

void EditorModel::setBgColor(QString color) {
    if (color == bgColor_) return;
    bgColor_ = std::move(color);
    emit bgColorChanged();
}

void EditorModel::setDragging(std::optional<QUuid> mediaId) {
    if (dragging_ == mediaId) return;
    dragging_ = mediaId;
    emit draggingChanged();
}

double EditorModel::aspectRatio() const {
    // The setters allow a height of 0, which must not reach the division.
    if (projHeight_ < 1) return 16.0 / 9.0;
    return static_cast<double>(projWidth_) / static_cast<double>(projHeight_);
}

double EditorModel::duration() const { return extents_.end(clips_); }

void EditorModel::selectOnly(const QUuid& id) {
    Changes changes;
    setSelectedIn(changes, id);
    OrderedIdSet only{id};
    if (!(selectedIDs_ == only)) {
        selectedIDs_ = std::move(only);
        changes.selectedIDs = true;
    }
    publish(changes);
}

void EditorModel::toggleSelect(const QUuid& id) {
    Changes changes;
    // remove reports whether the id was there, so it doubles as the test. With A, B and C selected
    // in that order and C primary, toggling C makes A primary; removing the last id leaves no
    // primary.
    if (selectedIDs_.remove(id)) {
        changes.selectedIDs = true;
        // The primary selection falls back to the earliest selected clip left.
        if (selected_ == id) setSelectedIn(changes, selectedIDs_.first());
    } else {
        selectedIDs_.insert(id);
        changes.selectedIDs = true;
        setSelectedIn(changes, id);
    }
    publish(changes);
}

bool EditorModel::isSelected(const QUuid& id) const {
    // Adding a clip sets only the primary selection, so the id set alone would miss it.
    return selectedIDs_.contains(id) || selected_ == id;
}

OrderedIdSet EditorModel::selectionWithLinks() const {
    OrderedIdSet base = selectedIDs_;
    if (base.isEmpty() && selected_) base.insert(*selected_);
    OrderedIdSet result;
    if (base.isEmpty()) return result;

    // Two passes over the clips with lookups in small sets only: a large timeline
    // costs no pass, and no index, per selected id.
    QSet<QUuid> wanted(base.begin(), base.end());
    QSet<QString> links;
    QSet<QUuid> found;
    for (const TimelineClip& c : clips_) {
        if (!wanted.contains(c->id) || found.contains(c->id)) continue;
        found.insert(c->id);  // of two clips sharing an id, the first one counts
        if (c->linkId) {
            links.insert(*c->linkId);
        } else {
            result.insert(c->id);
        }
    }
    if (links.isEmpty()) return result;
    // Linked groups join whole, selected members included. The result therefore lists unlinked
    // clips first, then linked ones, each in clip order, and selected ids without a clip drop out.
    for (const TimelineClip& c : clips_) {
        if (c->linkId && links.contains(*c->linkId)) result.insert(c->id);
    }
    return result;
}

// Only records the change; the caller must publish it.
void EditorModel::setSelectedIn(Changes& changes, std::optional<QUuid> id) {
    if (selected_ == id) return;
    selected_ = id;
    changes.selected = true;
}

void EditorModel::clearSelection(Changes& changes) {
    setSelectedIn(changes, std::nullopt);
    if (!selectedIDs_.isEmpty()) {
        selectedIDs_ = OrderedIdSet();
        changes.selectedIDs = true;
    }
}

}  // namespace kestrova::editor_model
