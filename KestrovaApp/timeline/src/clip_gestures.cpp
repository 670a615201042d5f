/*
 * Turns pointer gestures on clips into model edits: clicks, splits, trims, level and fade drags,
 * and group moves. The first change of a drag takes an undo snapshot and records starting values
 * as a base; later changes are computed from that base and the total translation, so steps do not
 * add up errors. basesMoved keeps the model's gesture open while a base exists, and the matching
 * end call clears the base. If the clip list is replaced mid-drag, the base is dropped and the
 * drag's remaining changes are ignored until its end call.
 */
#include "timeline/clip_gestures.hpp"

#include "editor_model/clip_time.hpp"
#include "timeline/snap_time.hpp"
#include "timeline/timeline_geometry.hpp"
#include "timeline/volume_band.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrova::timeline {
namespace {

using editor_model::MediaKind;
using editor_model::TimelineClip;

// menuEntries gives these texts out and menuAction compares against them, so label and action are
// tied together by the text itself.
const QString splitEntry = QStringLiteral("Split at playhead");
const QString analyzeEntry = QStringLiteral("Analyze with AI\u2026");
const QString deleteEntry = QStringLiteral("Delete");

// Text that is no valid id gives a null QUuid, which findClip and peerSelecting turn away.
QUuid idOf(const QString& text) { return QUuid(text); }

bool finite(double a, double b = 0) { return std::isfinite(a) && std::isfinite(b); }

// Linked clips whose edges lie this close (in seconds) trim together.
constexpr double linkedEdgeTolerance = 1e-3;

}  // namespace

ClipGestures::ClipGestures(EditorController& editor, QObject* parent) : QObject(parent), editor_(&editor) {
    auto& model = editor.model();
    auto bump = [this] {
        ++selectionRevision_;
        emit selectionChanged();
    };
    connect(&model, &editor_model::EditorModel::selectedChanged, this, bump);
    connect(&model, &editor_model::EditorModel::selectedIDsChanged, this, bump);
    connect(&model, &editor_model::EditorModel::clipsChanged, this, [this](const QList<QUuid>& ids) {
        // An empty id list stands for a replaced clip list: the cached edges no longer hold, and
        // neither do the values a running drag has recorded.
        if (ids.isEmpty()) {
            snapEdgesRead_ = false;
            onClipsReplaced();
        } else if (snapEdgesRead_) {
            // Changes are only noted here. A drag's own edits arrive this way too, and snapTime
            // can tell them from foreign ones by its exclude set.
            for (const QUuid& id : ids) snapEdgesStale_.insert(id);
            // Past a handful the edges are read again anyway.
            if (snapEdgesStale_.size() > 64) {
                snapEdgesRead_ = false;
                snapEdgesStale_.clear();
            }
        }
    });
    connect(editor.collabUi(), &versions::CollabUiState::collabPeersChanged, this, [this] {
        ++peersRevision_;
        emit peersChanged();
    });
}

QString ClipGestures::primaryId() const {
    if (!editor_ || !editor_->model().selected()) return {};
    return editor_->model().selected()->toString(QUuid::WithoutBraces);
}

bool ClipGestures::isSelected(const QString& clipId) const { return isSelected(idOf(clipId)); }

bool ClipGestures::isSelected(const QUuid& id) const { return editor_ && editor_->model().isSelected(id); }

bool ClipGestures::isPrimary(const QString& clipId) const {
    return editor_ && editor_->model().selected() == idOf(clipId);
}

bool ClipGestures::bandActive(const QString& clipId) const { return volBase_ && volBase_->id == idOf(clipId); }

// The band stays up for the clip whose level or fade is being dragged, even if the primary
// selection moves elsewhere meanwhile.
bool ClipGestures::bandShown(const QString& clipId) const {
    const QUuid id = idOf(clipId);
    return isPrimary(clipId) || (volBase_ && volBase_->id == id) || (fadeBase_ && fadeBase_->id == id);
}

bool ClipGestures::inDragGroup(const QString& clipId) const { return dragIds_.contains(idOf(clipId)); }

// False for the clips a running gesture repositions itself: the drag group, the trimmed clip and
// the linked clips trimmed with it.
bool ClipGestures::animatesMoves(const QString& clipId) const {
    const QUuid id = idOf(clipId);
    if (dragIds_.contains(id) || (trimBase_ && trimBase_->id == id)) return false;
    return std::none_of(trimPartners_.begin(), trimPartners_.end(), [&](const TrimBase& b) { return b.id == id; });
}

// The pointer leads into the model's own data, so callers look the clip up again after calls that
// may change the list.
const TimelineClip* ClipGestures::findClip(const QUuid& id) const {
    if (!editor_ || id.isNull()) return nullptr;
    return editor_->model().clipById(id);
}

// Needs editor_ to be set, which trimChange checks before any path leads here. The -1 tells
// trimStep that the media item is gone.
double ClipGestures::mediaDuration(const TimelineClip& clip) const {
    for (const auto& item : editor_->model().media()) {
        if (item.id == clip->mediaId) return item.duration;
    }
    return -1;
}

double ClipGestures::pxPerSec() const { return editor_ ? editor_->session().pxPerSec() : 70; }

// Snaps a candidate time, leaving out the clips in exclude. The cached edges are kept while each
// stale clip is an excluded one, so a group move that changes just its own clips does not rebuild
// them at every pointer step.
double ClipGestures::snapTime(double t, const QSet<QUuid>& exclude) const {
    if (!editor_) return t;
    const auto& model = editor_->model();
    const bool enabled = editor_->timelineUi()->snapEnabled();
    if (enabled) {
        // Clips added or removed are named as changed too, so a stale clip outside the
        // gesture's own, or a different count, means the edges are read again.
        bool usable = snapEdgesRead_ && snapEdges_.clipCount() == static_cast<std::size_t>(model.clips().size());
        for (auto it = snapEdgesStale_.cbegin(); usable && it != snapEdgesStale_.cend(); ++it) {
            usable = exclude.contains(*it);
        }
        if (!usable) {
            snapEdges_.build(model);
            snapEdgesRead_ = true;
            snapEdgesStale_.clear();
        }
    }
    // With snapping off the edges are not refreshed and may be out of date; the enabled flag
    // travels with them in the context.
    const SnapContext context{&model, editor_->session().playhead(), pxPerSec(), enabled, &snapEdges_};
    return timeline::snapTime(t, context, exclude);
}

// Closes a gesture still open when this object goes away mid-drag, so the model is not left
// waiting for an end.
ClipGestures::~ClipGestures() {
    if (gestureModel_) gestureModel_->endGesture();
}

// Must follow each setting or clearing of a base: it opens or closes the model's gesture to match,
// then tells listeners. Going straight from one base to another keeps the one gesture open, so
// begin and end stay paired.
void ClipGestures::basesMoved() {
    ++baseRevision_;
    // A drag holds the model's gesture from its first change to its end, so a
    // collaborator's timeline is not adopted under the pointer.
    const bool active = trimBase_ || volBase_ || fadeBase_ || dragBase_;
    if (active && !gestureModel_ && editor_) {
        gestureModel_ = &editor_->model();
        gestureModel_->beginGesture();
    } else if (!active && gestureModel_) {
        // The member is emptied before endGesture runs, so anything that call sets off and that
        // comes back here finds no gesture to end a second time.
        const QPointer<editor_model::EditorModel> model = std::exchange(gestureModel_, nullptr);
        model->endGesture();
    }
    emit basesChanged();
}

// Remembers which drag was cut off, then clears its bases. Without that mark the next change would
// start a new drag with the old translation: a trim already 40 points along would take the
// replaced clip's values as its base and apply all 40 points again.
void ClipGestures::onClipsReplaced() {
    if (trimBase_) {
        droppedGesture_ = Gesture::trim;
        droppedId_ = trimBase_->id;
    } else if (volBase_) {
        droppedGesture_ = Gesture::volume;
        droppedId_ = volBase_->id;
    } else if (fadeBase_) {
        droppedGesture_ = Gesture::fade;
        droppedId_ = fadeBase_->id;
    } else if (dragBase_) {
        droppedGesture_ = Gesture::drag;
        droppedId_ = dragBase_->id;
    } else {
        // With no drag running, an earlier mark is left alone, so a second replacement during the
        // same press does not revive the dropped drag.
        return;
    }
    trimBase_.reset();
    trimPartners_.clear();
    volBase_.reset();
    fadeBase_.reset();
    dragBase_.reset();
    dragGroup_.clear();
    dragIds_.clear();
    basesMoved();
}

bool ClipGestures::dropped(Gesture g, const QUuid& id) const { return droppedGesture_ == g && droppedId_ == id; }

// Lifts the mark only when the end is of the same kind as the dropped gesture; the next press can
// then start afresh.
void ClipGestures::endGesture(Gesture g) {
    if (droppedGesture_ == g) {
        droppedGesture_ = Gesture::none;
        droppedId_ = QUuid();
    }
}

// ---- hover, clicks, menu ----

void ClipGestures::hoverAt(double x) {
    if (editor_ && std::isfinite(x)) editor_->timelineUi()->setRazorHoverX(x);
}

void ClipGestures::clipClicked(const QString& clipId, int modifiers, double pressTime) {
    if (!editor_) return;
    if (pressTime > 0) {
        // The same press can be reported more than once and must count once, or a toggling click
        // would undo itself. A press time of 0 or less is not checked for repeats.
        if (pressTime == lastPress_) return;
        lastPress_ = pressTime;
    }
    if (editor_->timelineUi()->toolMode() == QLatin1String("razor")) {
        razorClick(clipId);
        return;
    }
    const QUuid id = idOf(clipId);
    if (!findClip(id)) return;
    const int toggles = Qt::ShiftModifier | Qt::ControlModifier;
    if ((modifiers & toggles) != 0) {
        editor_->model().toggleSelect(id);
    } else {
        editor_->model().selectOnly(id);
    }
}

void ClipGestures::razorClick(const QString& clipId) {
    const TimelineClip* found = findClip(idOf(clipId));
    if (!found) return;
    const TimelineClip clip = *found;  // the split replaces the list
    auto& model = editor_->model();
    model.snapshotForUndo();
    // The hover position counts from the clip's start: 35 points at 70 points per second over a
    // clip starting at 2 s cuts at 2.5 s.
    const double at = clip->start + editor_->timelineUi()->razorHoverX() / pxPerSec();
    if (std::isfinite(at)) model.split(clip, at);
}

QStringList ClipGestures::menuEntries(const QString& kind) const {
    if (kind == QLatin1String("video")) return {splitEntry, analyzeEntry, deleteEntry};
    return {splitEntry, deleteEntry};
}

void ClipGestures::menuAction(const QString& clipId, const QString& entry) {
    if (!editor_) return;
    const QUuid id = idOf(clipId);
    const TimelineClip* clip = findClip(id);
    if (!clip) return;
    auto& model = editor_->model();
    if (entry == splitEntry) {
        // Only the playhead is passed on, not the clicked clip.
        model.splitAtPlayhead(editor_->session().playhead());
    } else if (entry == analyzeEntry) {
        // The kind is checked again here, so the entry does nothing for a clip that is not video.
        if ((*clip)->kind == MediaKind::video) editor_->offerAIIndex(id.toString(QUuid::WithoutBraces), QString(), false);
    } else if (entry == deleteEntry) {
        // deleteSelected works on the selection, so it is narrowed to this clip first; otherwise
        // other selected clips would go with it.
        model.selectOnly(id);
        model.deleteSelected();
    }
}

// Finds the first peer whose selection is this clip, comparing in the text form the session's
// converter writes. The result points into the peer list and is to be used before that list
// changes.
const ve_ffi::FfiPeer* ClipGestures::peerSelecting(const QUuid& id) const {
    if (!editor_ || id.isNull()) return nullptr;
    const auto& peers = editor_->collabUi()->collabPeers();
    if (peers.empty()) return nullptr;
    const std::string idText = editor_->session().converter().identifiers().write(id);
    for (const auto& peer : peers) {
        if (peer.selected == idText) return &peer;
    }
    return nullptr;
}

QVariantMap ClipGestures::peerMark(const QString& clipId) const {
    const ve_ffi::FfiPeer* peer = peerSelecting(idOf(clipId));
    if (peer == nullptr) return {};
    return {{QStringLiteral("color"), editor_->peerColor(QString::fromStdString(peer->id))},
            {QStringLiteral("initials"), editor_->peerInitials(QString::fromStdString(peer->name))}};
}

QString ClipGestures::peerColour(const QUuid& id) const {
    const ve_ffi::FfiPeer* peer = peerSelecting(id);
    return peer == nullptr ? QString() : editor_->peerColor(QString::fromStdString(peer->id));
}

QVariantMap ClipGestures::bandGeometry(double volumeDb, double fadeIn, double fadeOut, double width, double height,
                                       double pps) const {
    // The line and the fades come first because the label and the drag strip are placed from them.
    const double y = lineY(height, volumeDb);
    const FadeWidths fades = fadeWidths(width, fadeIn, fadeOut, pps);
    const QPointF label = volumeLabelPlace(fades.in, y, height);
    const QRectF strip = grabStrip(width, fades, y);
    return {{QStringLiteral("lineY"), y},
            {QStringLiteral("fadeInWidth"), fades.in},
            {QStringLiteral("fadeOutWidth"), fades.out},
            {QStringLiteral("labelX"), label.x()},
            {QStringLiteral("labelY"), label.y()},
            {QStringLiteral("labelText"), volumeLabelText(volumeDb)},
            {QStringLiteral("stripX"), strip.x()},
            {QStringLiteral("stripY"), strip.y()},
            {QStringLiteral("stripWidth"), strip.width()}};
}

// ---- trims ----

void ClipGestures::trimChange(const QString& clipId, bool left, double dx) {
    const QUuid id = idOf(clipId);
    if (!editor_ || !std::isfinite(dx) || dropped(Gesture::trim, id)) return;
    const TimelineClip* found = findClip(id);
    auto& model = editor_->model();
    // The first change, a different clip or the other edge starts a new trim with its own undo
    // snapshot. A missing clip returns before the snapshot and leaves no undo step.
    if (!trimBase_ || trimBase_->id != id || trimBase_->left != left) {
        if (!found) return;
        model.snapshotForUndo();
        trimBase_ = TrimBase{id, (*found)->start, (*found)->sourceIn, (*found)->duration, left};
        trimPartners_.clear();
        const double edge = left ? (*found)->start : (*found)->start + (*found)->duration;
        for (const QUuid& member : groupIds(model, *found)) {
            const TimelineClip* partner = member == id ? nullptr : findClip(member);
            if (!partner) continue;
            const double partnerEdge = left ? (*partner)->start : (*partner)->start + (*partner)->duration;
            // Only group members whose same edge lines up follow the trim: with the lead ending at
            // 5 s, one ending at 5.0005 s follows and one ending at 5.2 s does not.
            if (std::abs(partnerEdge - edge) > linkedEdgeTolerance) continue;
            trimPartners_.push_back(TrimBase{member, (*partner)->start, (*partner)->sourceIn, (*partner)->duration, left});
        }
        model.setSelected(id);
        basesMoved();
        // Selecting and basesMoved both run listeners, so the clip is looked up again rather than
        // trusting the earlier pointer.
        found = findClip(id);
    }
    if (!found) return;
    const QSet<QUuid> exclude{id};
    const auto next = trimClip(*found, *trimBase_, dx, [&](double t) { return snapTime(t, exclude); });
    if (next) trimPartners(*next);
}

// Works on its own copy of the clip and writes start, sourceIn and duration back together. Returns
// what was written, or none when a value is not finite, in which case the model is untouched.
std::optional<TrimmedClip> ClipGestures::trimClip(TimelineClip clip, const TrimBase& base, double dx,
                                                  const std::function<double(double)>& snap) {
    TrimInput in;
    in.base = base;
    in.mediaDuration = mediaDuration(clip);
    in.speed = editor_model::effectiveSpeed(clip);
    in.reverse = clip->reverse;
    in.dx = dx;
    in.pxPerSec = pxPerSec();
    const TrimmedClip next = trimStep(in, snap);
    if (!std::isfinite(next.start) || !std::isfinite(next.sourceIn) || !std::isfinite(next.duration)) return std::nullopt;
    auto& f = clip.edit();
    f.start = next.start;
    f.sourceIn = next.sourceIn;
    f.duration = next.duration;
    editor_->model().updateClip(clip);
    return next;
}

void ClipGestures::trimPartners(const TrimmedClip& lead) {
    if (!trimBase_ || trimPartners_.empty()) return;
    // The lead's edge moved by this much; each partner's edge moves as far as its own
    // media allows.
    const double moved = trimBase_->left ? lead.start - trimBase_->start
                                         : (lead.start + lead.duration) - (trimBase_->start + trimBase_->duration);
    for (const TrimBase& base : trimPartners_) {
        if (const TimelineClip* found = findClip(base.id)) {
            // The lead has already snapped, so partners use an identity snap; a second snap could
            // pull their edges away from it.
            trimClip(*found, base, moved * pxPerSec(), [](double t) { return t; });
        }
    }
}

void ClipGestures::trimEnded() {
    // Runs before the early return because a dropped trim has no base left, yet its mark still has
    // to be lifted here.
    endGesture(Gesture::trim);
    if (!trimBase_) return;
    trimBase_.reset();
    trimPartners_.clear();
    basesMoved();
}

// ---- level and fades ----

void ClipGestures::volumeChange(const QString& clipId, double dy) {
    const QUuid id = idOf(clipId);
    if (!editor_ || !std::isfinite(dy) || dropped(Gesture::volume, id)) return;
    const TimelineClip* found = findClip(id);
    if (!found) return;
    auto& model = editor_->model();
    // The level at the start of the drag is kept because dy is the whole translation; adding it to
    // the current level would count earlier movement again.
    if (!volBase_ || volBase_->id != id) {
        model.snapshotForUndo();
        volBase_ = VolumeBase{id, (*found)->volumeDb};
        model.selectOnly(id);
        basesMoved();
        found = findClip(id);
        if (!found) return;
    }
    TimelineClip clip = *found;
    // The same 10 points clipGeometry takes off the track height, so the drag is scaled to the
    // body as drawn.
    const double bodyHeight = editor_->layout()->trackH() - 10;
    clip.edit().volumeDb = levelFromDrag(volBase_->db, dy, bodyHeight);
    model.updateClip(clip);
}

void ClipGestures::volumeEnded() {
    endGesture(Gesture::volume);
    if (!volBase_) return;
    volBase_.reset();
    basesMoved();
}

void ClipGestures::fadeChange(const QString& clipId, int edge, double dx) {
    const QUuid id = idOf(clipId);
    if (!editor_ || !std::isfinite(dx) || dropped(Gesture::fade, id)) return;
    const TimelineClip* found = findClip(id);
    if (!found) return;
    auto& model = editor_->model();
    // Changing from one fade handle to the other starts a new drag, since the recorded value
    // belongs to one edge only.
    if (!fadeBase_ || fadeBase_->id != id || fadeBase_->edge != edge) {
        model.snapshotForUndo();
        fadeBase_ = FadeBase{id, edge, edge != 0 ? (*found)->fadeOut : (*found)->fadeIn};
        model.setSelected(id);
        basesMoved();
        found = findClip(id);
        if (!found) return;
    }
    TimelineClip clip = *found;
    const double pps = pxPerSec();
    // The fade's limit is a share of the drawn body, so the width includes the minimum that
    // clipBodyWidth applies to short clips.
    const double width = clipBodyWidth(clip->duration, pps);
    const double seconds = fadeFromDrag(edge, fadeBase_->value, dx, width, pps);
    if (!std::isfinite(seconds)) return;
    if (edge != 0) {
        clip.edit().fadeOut = seconds;
    } else {
        clip.edit().fadeIn = seconds;
    }
    model.updateClip(clip);
}

void ClipGestures::fadeEnded() {
    endGesture(Gesture::fade);
    if (!fadeBase_) return;
    fadeBase_.reset();
    basesMoved();
}

// ---- moving clips ----

void ClipGestures::clipDragChanged(const QString& clipId, double dx, double dy) {
    const QUuid id = idOf(clipId);
    if (!editor_ || editor_->timelineUi()->toolMode() == QLatin1String("razor")) return;
    if (!finite(dx, dy) || dropped(Gesture::drag, id)) return;
    auto& model = editor_->model();
    if (!dragBase_ || dragBase_->id != id) {
        const TimelineClip* found = findClip(id);
        if (!found) return;
        const TimelineClip clip = *found;
        model.snapshotForUndo();
        // The track is recorded now but used only in clipDragEnded; during the drag clips move in
        // time alone.
        dragBase_ = DragBase{id, clip->start, clip->track};
        model.setSelected(id);
        dragGroup_.clear();
        dragIds_.clear();
        for (const QUuid& member : groupIds(model, clip)) {
            if (const TimelineClip* c = findClip(member)) {
                // Each member's start is recorded so that the shift is applied to where it began,
                // which keeps the spacing within the group.
                dragGroup_.emplace_back(member, (*c)->start);
                dragIds_.insert(member);
            }
        }
        basesMoved();
    }
    // The group moves with its lead, so none of it is a snap candidate.
    const double t = snapTime(dragBase_->start + dx / pxPerSec(), dragIds_);
    applyGroupDelta(model, dragGroup_, clampedDelta(dragGroup_, t - dragBase_->start));
}

void ClipGestures::clipDragEnded(const QString& clipId, double dx, double dy) {
    const QUuid id = idOf(clipId);
    endGesture(Gesture::drag);
    // Reached after a dropped drag, an end for another clip or unusable numbers. The state is
    // cleared and the clips stay where the last change put them; listeners are told only if there
    // was something to clear.
    if (!editor_ || !dragBase_ || dragBase_->id != id || !finite(dx, dy)) {
        const bool had = dragBase_.has_value() || !dragGroup_.empty();
        dragBase_.reset();
        dragGroup_.clear();
        dragIds_.clear();
        if (had) basesMoved();
        return;
    }
    auto& model = editor_->model();
    // The position is worked out again from the final translation, which may differ from that of
    // the last change.
    const double t = snapTime(dragBase_->start + dx / pxPerSec(), dragIds_);
    applyGroupDelta(model, dragGroup_, clampedDelta(dragGroup_, t - dragBase_->start));
    // Looked up after the group has moved, so the copy written back with a new track carries the
    // new start as well.
    if (const TimelineClip* found = findClip(id)) {
        const bool audio = (*found)->kind == MediaKind::audio;
        // Audio and video tracks are numbered separately, so the row count must match the clip's
        // kind. Only the lead changes track; the rest of its group keep theirs.
        const int rows = audio ? model.audioTrackCount() : model.videoTrackCount();
        const int track = dragEndTrack(dragBase_->track, dy, editor_->layout()->trackH(), rows);
        // An unchanged track writes nothing, which spares the model a needless update.
        if ((*found)->track != track) {
            TimelineClip clip = *found;
            clip.edit().track = track;
            model.updateClip(clip);
        }
    }
    dragBase_.reset();
    dragGroup_.clear();
    dragIds_.clear();
    basesMoved();
}

}  // namespace kestrova::timeline
