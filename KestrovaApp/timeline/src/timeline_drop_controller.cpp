/*
 * Connects drag events to the editor's shared state. Entering and moving write the ghost's start
 * and row into timelineUi, and the ghost getters read them back together with the dragged item. A
 * change in any watched input comes out as the one ghostChanged signal. The drop itself adds a
 * clip to the model, then ends the drag. setTimeline has to run first; without an editor the
 * getters fall back to defaults and the events do nothing.
 */
#include "timeline/timeline_drop_controller.hpp"

#include "timeline/wave_slice.hpp"

#include <algorithm>

namespace kestrova::timeline {

TimelineDropController::TimelineDropController(QObject* parent) : QObject(parent) {}

// The first non-null timeline is kept for good. Later calls return early, so watchEditor's
// connections are not made twice.
void TimelineDropController::setTimeline(TimelineController* timeline) {
    if (timeline_ || !timeline) return;
    timeline_ = timeline;
    // The timeline may get its editor after this is made.
    if (timeline->editor()) {
        watchEditor();
    } else {
        connect(timeline, &TimelineController::editorChanged, this, &TimelineDropController::watchEditor,
                Qt::SingleShotConnection);
    }
    emit timelineChanged();
}

void TimelineDropController::watchEditor() {
    EditorController* ed = editor();
    if (!ed) return;
    auto changed = [this] { emit ghostChanged(); };
    connect(ed->timelineUi(), &TimelineUiState::ghostStartChanged, this, changed);
    connect(ed->timelineUi(), &TimelineUiState::ghostRowChanged, this, changed);
    connect(&ed->model(), &editor_model::EditorModel::draggingChanged, this, changed);
    connect(&ed->model(), &editor_model::EditorModel::mediaChanged, this, changed);
    connect(&ed->session(), &editor_model::EditorSession::pxPerSecChanged, this, changed);
    connect(ed->layout(), &LayoutState::trackHChanged, this, changed);
    connect(timeline_, &TimelineController::rowsChanged, this, changed);
    emit ghostChanged();
}

EditorController* TimelineDropController::editor() const { return timeline_ ? timeline_->editor() : nullptr; }

// Null when nothing is being dragged, and also when the dragged id matches no media item, so
// callers test the result rather than the id.
const editor_model::MediaItem* TimelineDropController::draggedItem() const {
    EditorController* ed = editor();
    if (!ed) return nullptr;
    const auto& dragging = ed->model().dragging();
    if (!dragging) return nullptr;
    for (const auto& item : ed->model().media()) {
        if (item.id == *dragging) return &item;
    }
    return nullptr;
}

// Built afresh on each call, so a zoom, track height or row count that changes in mid-drag takes
// effect at the next pointer event.
TimelineDrop TimelineDropController::drop() const {
    TimelineDrop d;
    EditorController* ed = editor();
    if (!ed) return d;
    d.pxPerSec = ed->session().pxPerSec();
    d.rulerH = LayoutState::rulerHPoints;
    d.trackH = ed->layout()->trackH();
    d.rowCount = static_cast<int>(timeline_->rows().size());
    return d;
}

QVariant TimelineDropController::ghostStart() const {
    EditorController* ed = editor();
    return ed ? ed->timelineUi()->ghostStartValue() : QVariant();
}

int TimelineDropController::ghostRow() const {
    EditorController* ed = editor();
    return ed ? ed->timelineUi()->ghostRow() : 0;
}

// The start alone marks whether a ghost position exists; the row keeps its last value and says
// nothing about visibility.
bool TimelineDropController::ghostVisible() const {
    EditorController* ed = editor();
    return ed && ed->timelineUi()->ghostStart() && draggedItem() != nullptr;
}

QRectF TimelineDropController::ghostRect() const {
    const auto* item = draggedItem();
    EditorController* ed = editor();
    if (!item || !ed) return {};
    return drop().ghostRect(*item, ed->timelineUi()->ghostStart().value_or(0), ed->timelineUi()->ghostRow());
}

bool TimelineDropController::ghostIsAudio() const {
    const auto* item = draggedItem();
    return item && item->kind == editor_model::MediaKind::audio;
}

QString TimelineDropController::ghostSource() const {
    const auto* item = draggedItem();
    return item && item->url.isLocalFile() ? item->url.toLocalFile() : QString();
}

// Held at 0.01 or more, so the span stays positive with no dragged item or one of zero duration.
double TimelineDropController::ghostSpan() const {
    const auto* item = draggedItem();
    return std::max(item ? item->duration : 0.0, 0.01);
}

// The slice covers the whole waveform, since a new clip has not been trimmed. With no item the
// variant still holds a WaveSlice, so the reader sees one type in both cases.
QVariant TimelineDropController::ghostSamples() const {
    const auto* item = draggedItem();
    if (!item) return QVariant::fromValue(WaveSlice{});
    return QVariant::fromValue(WaveSlice{item->waveform, 0, item->waveform.values().size()});
}

// Checks just the format. The text is not read: which item is dropped comes from the model's
// dragging id.
bool TimelineDropController::validateDrop(const QStringList& formats) const {
    return formats.contains(QStringLiteral("text/plain"));
}

void TimelineDropController::update(double x, double y) {
    EditorController* ed = editor();
    if (!ed) return;
    const DropGhost ghost = drop().update(x, y);
    ed->timelineUi()->setGhostStart(ghost.ghostStart);
    ed->timelineUi()->setGhostRow(ghost.ghostRow);
}

void TimelineDropController::dropEntered(double x, double y) { update(x, y); }

void TimelineDropController::dropUpdated(double x, double y) { update(x, y); }

// Clearing the start hides the ghost. The model's dragging id is left in place, so coming back
// over the timeline shows the ghost again.
void TimelineDropController::dropExited() {
    if (EditorController* ed = editor()) ed->timelineUi()->setGhostStart(std::nullopt);
}

bool TimelineDropController::performDrop(double x, double y) { return performClipDrop(x, y); }

bool TimelineDropController::performClipDrop(double x, double y) {
    EditorController* ed = editor();
    if (!ed) return false;
    auto& model = ed->model();
    bool added = false;
    // Copied by value, so the id stays usable whatever happens to the model's own value while the
    // clip is added.
    if (const auto dragging = model.dragging()) {
        // The rows as they stand during the drag, the temporary audio row included.
        const DropTarget target = drop().dropTarget(x, y, timeline_->rows(), draggedItem());
        // The dropped clip is selected, but the user is working from the media panel:
        // its tab stays, so the next drag starts where the last one did.
        ed->keepTabWhile([&] { added = model.addClip(*dragging, target.track, target.start); });
    }
    // Must come after the target is worked out, because draggedItem looks the item up through this
    // id. Both resets run even if no clip was added, so a refused drop leaves no ghost behind.
    model.setDragging(std::nullopt);
    ed->timelineUi()->setGhostStart(std::nullopt);
    return added;
}

}  // namespace kestrova::timeline
