/*
 * Stands between the editor and the timeline views: it turns clips into one list model per track
 * row, offers values for the ruler, ghost, peers and markers, and passes user input on to the
 * editor. setEditor() has to come first; before it, calls that act on the editor do nothing. Clip
 * changes are patched into the lanes by refreshChanged() or, failing that, rebuilt by
 * refreshRows(), while scrolling only moves the lanes' window. The scroll view reports through
 * scrolledTo(), and followPlayhead() and clampAfterZoom() write its originX back.
 */
#include "timeline/timeline_controller.hpp"

#include "shell/uikit/color_text.hpp"
#include "shell/uikit/kit_object.hpp"
#include "editor_model/clip_time.hpp"
#include "timeline/has_selection.hpp"
#include "timeline/wave_columns.hpp"
#include "timeline/timeline_geometry.hpp"
#include "timeline/zoom_steps.hpp"

#include <QHash>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace kestrova::timeline {
namespace {

using editor_model::MediaKind;
using editor_model::TimelineMarker;

// What a flag falls back to when its colour text names no colour.
const QColor fallbackOrange(0xFF, 0x9F, 0x0A);
constexpr double stemOpacity = 0.7;
constexpr double ghostFallbackSeconds = 3;

QString kindText(MediaKind kind) {
    switch (kind) {
    case MediaKind::video: return QStringLiteral("video");
    case MediaKind::audio: return QStringLiteral("audio");
    case MediaKind::image: return QStringLiteral("image");
    case MediaKind::text: return QStringLiteral("text");
    }
    return {};
}

// Audio tracks are numbered apart from the others: track 1 gives "A1" for audio and "V1" for
// video, image and text. The result must equal a TrackRow id, or refreshRows() leaves the clip
// out.
QString rowIdOf(const editor_model::TimelineClip& clip) {
    const bool audio = clip->kind == MediaKind::audio;
    return (audio ? QStringLiteral("A%1") : QStringLiteral("V%1")).arg(clip->track);
}

std::optional<QColor> colourOf(const QString& text) {
    auto parsed = shell::uikit::parseColorText(text.toStdString());
    if (!parsed) return std::nullopt;
    return shell::uikit::toQColor(*parsed);
}

}  // namespace

TimelineController::TimelineController(QObject* parent) : QObject(parent) {}

TimelineController::~TimelineController() = default;

TimelineController::TimelineController(EditorController& editor, QObject* parent) : QObject(parent) {
    setEditor(&editor);
}

void TimelineController::setEditor(EditorController* editor) {
    // The editor can be set once; a null or a second one is ignored, so the signals below are not
    // connected twice.
    if (editor == nullptr || editor_ != nullptr) return;
    editor_ = editor;
    gestures_ = new ClipGestures(*editor, this);
    auto& model = editor->model();
    auto& session = editor->session();
    connect(&model, &editor_model::EditorModel::clipsChanged, this, &TimelineController::onClipsChanged);
    connect(&model, &editor_model::EditorModel::markersChanged, this, &TimelineController::markersChanged);
    connect(&model, &editor_model::EditorModel::selectedChanged, this, &TimelineController::hasSelectionChanged);
    connect(&model, &editor_model::EditorModel::selectedIDsChanged, this, &TimelineController::hasSelectionChanged);
    connect(&model, &editor_model::EditorModel::draggingChanged, this, [this] {
        refreshRows(false);
        emit ghostChanged();
    });
    // Lane clips carry the media's path and a wave range cut with its duration, so a media change
    // can alter lanes although no clip changed.
    connect(&model, &editor_model::EditorModel::mediaChanged, this, [this] {
        refreshRows(false);
        emit ghostChanged();
    });
    connect(&session, &editor_model::EditorSession::pxPerSecChanged, this, &TimelineController::onZoomChanged);
    connect(&session, &editor_model::EditorSession::playheadChanged, this, &TimelineController::followPlayhead);
    auto* ui = editor->timelineUi();
    connect(ui, &TimelineUiState::tlScrollXChanged, this, &TimelineController::refreshWindow);
    // The viewport width feeds both the drawing window and the content width.
    connect(ui, &TimelineUiState::tlViewportWChanged, this, [this] {
        refreshWindow();
        emit contentWidthChanged();
    });
    connect(ui, &TimelineUiState::ghostStartChanged, this, &TimelineController::ghostChanged);
    connect(ui, &TimelineUiState::ghostRowChanged, this, &TimelineController::ghostChanged);
    connect(editor->layout(), &LayoutState::trackHChanged, this, &TimelineController::ghostChanged);
    connect(editor->collabUi(), &versions::CollabUiState::collabPeersChanged, this, &TimelineController::peersChanged);
    // The lanes are filled before the signals go out, so a view that reads again on a signal finds
    // finished rows.
    refreshRows(true);
    // Views may have read every value before the editor arrived.
    emit editorChanged();
    emit rowsChanged();
    emit contentWidthChanged();
    emit drawingWindowChanged();
    emit zoomChanged();
    emit hasSelectionChanged();
    emit clipCountChanged();
    emit markersChanged();
    emit peersChanged();
    emit ghostChanged();
}

void TimelineController::setAvailableWidth(double width) {
    if (!std::isfinite(width) || width == availableWidth_) return;
    availableWidth_ = width;
    emit availableWidthChanged();
    if (editor_) editor_->timelineUi()->setTlViewportW(viewportWidth(width));
}

// ---- rows and lanes ----

void TimelineController::setNarrowBodiesPainted(bool painted) {
    if (painted == narrowBodiesPainted_) return;
    narrowBodiesPainted_ = painted;
    // Lanes made later get the flag in refreshRows() when they are created.
    for (auto& [rowId, lane] : lanes_) lane->setPaintsNarrow(painted);
    emit narrowBodiesPaintedChanged();
}

QVariantList TimelineController::rowsValue() const {
    QVariantList out;
    for (const auto& row : rows_) {
        out.append(QVariantMap{{QStringLiteral("id"), row.id},
                               {QStringLiteral("label"), row.label},
                               {QStringLiteral("isVideo"), row.isVideo},
                               {QStringLiteral("index"), row.index}});
    }
    return out;
}

QList<QObject*> TimelineController::laneModels() const {
    QList<QObject*> out;
    // The models come in the order of rows_, so position i here belongs to entry i of rowsValue().
    for (const auto& row : rows_) out.append(laneModel(row.id));
    return out;
}

// Gives null for an unknown row. The lane lives only as long as its row: refreshRows() schedules
// its deletion once the row is gone.
LaneClipsModel* TimelineController::laneModel(const QString& rowId) const {
    auto it = lanes_.find(rowId);
    return it == lanes_.end() ? nullptr : it->second;
}

// Gathers path and duration by media id once per refresh, so laneClipOf() needs a lookup per clip
// and not a walk through the media list.
TimelineController::MediaFacts TimelineController::mediaFacts(const editor_model::EditorModel& model) {
    MediaFacts out;
    for (const auto& item : model.media()) out.insert(item.id, {item.url.toLocalFile(), item.duration});
    return out;
}

// Builds the value a lane draws from one clip at the given zoom. Position and width are already in
// points, so a zoom change makes existing values stale and onZoomChanged() has them rebuilt.
LaneClip TimelineController::laneClipOf(const editor_model::TimelineClip& clip, const MediaFacts& media, double pps) {
    LaneClip lc;
    lc.id = clip->id;
    lc.x = clipBodyX(clip->start, pps);
    lc.width = clipBodyWidth(clip->duration, pps);
    lc.kind = kindText(clip->kind);
    lc.name = clip->name;
    lc.start = clip->start;
    // A link id that is present but empty counts as no link.
    lc.linked = clip->linkId.has_value() && !clip->linkId->isEmpty();
    lc.text = clip->text.value_or(QString());
    lc.volumeDb = clip->volumeDb;
    lc.fadeIn = clip->fadeIn;
    lc.fadeOut = clip->fadeOut;
    lc.sourceIn = clip->sourceIn;
    lc.span = editor_model::sourceSpan(clip);
    lc.reverse = clip->reverse;
    const auto item = media.constFind(clip->mediaId);
    const bool visual = clip->kind == MediaKind::video || clip->kind == MediaKind::image;
    // Audio and text clips, and clips whose media is not in the list, keep an empty path.
    if (visual && item != media.cend()) lc.mediaPath = item->path;
    if (clip->kind == MediaKind::audio) {
        // A clip whose media is not in the list passes -1 as the duration.
        const double itemDuration = item != media.cend() ? item->duration : -1;
        const auto range = waveSlice(clip->waveform.size(), clip->sourceIn, lc.span, itemDuration);
        lc.wave = WaveSlice{clip->waveform, range.lo, range.hi};
    }
    return lc;
}

void TimelineController::onClipsChanged(const QList<QUuid>& changedIds) {
    // Patching is tried first. An empty id list names no clips, so it leads to a full refresh with
    // a reset.
    if (!refreshChanged(changedIds)) refreshRows(changedIds.isEmpty());
    emit clipCountChanged();
    emit contentWidthChanged();
}

// Brings rows and lanes in line with the model. Without reset, a lane whose clips compare equal is
// left alone; with it, the clips of every row are handed over again.
void TimelineController::refreshRows(bool reset) {
    if (!editor_) return;
    const auto& model = editor_->model();
    auto next = trackRows(model);
    const bool rowsMoved = next != rows_;
    if (rowsMoved) {
        for (auto it = lanes_.begin(); it != lanes_.end();) {
            const bool kept = std::any_of(next.begin(), next.end(), [&](const TrackRow& r) { return r.id == it->first; });
            // A row that stays keeps its model object, so views bound to it need not bind again.
            if (kept) {
                ++it;
            } else {
                // The lane leaves the map at once, but the object lives until control returns to
                // the event loop, as views may still use it until rowsChanged is handled.
                it->second->deleteLater();
                it = lanes_.erase(it);
            }
        }
        for (const auto& row : next) {
            if (!lanes_.count(row.id)) {
                auto* lane = new LaneClipsModel(this);
                lane->setPaintsNarrow(narrowBodiesPainted_);
                lanes_[row.id] = lane;
            }
        }
        rows_ = std::move(next);
    }
    // One pass over the clips fills every row, each in model order.
    const double pps = pxPerSec();
    std::map<QString, std::vector<LaneClip>> byRow;
    // Each row gets an entry even without clips, so a lane that lost its last clip is emptied too.
    for (const auto& row : rows_) byRow[row.id];
    const MediaFacts media = mediaFacts(model);
    for (const auto& clip : model.clips()) {
        auto it = byRow.find(rowIdOf(clip));
        if (it == byRow.end()) continue;  // a track without a row is not drawn
        it->second.push_back(laneClipOf(clip, media, pps));
    }
    const DrawingWindow window = drawingWindow(editor_->timelineUi()->tlScrollX(), editor_->timelineUi()->tlViewportW());
    for (auto& [rowId, clips] : byRow) {
        LaneClipsModel* lane = lanes_[rowId];
        // The window is set before the comparison, so a lane with unchanged clips still gets it.
        lane->setWindow(window.start, window.end());
        if (!reset && lane->all() == clips) continue;
        lane->setRowClips(std::move(clips), reset);
    }
    // Sent last, when the new rows already have filled lanes.
    if (rowsMoved) emit rowsChanged();
}

// Returns true when the change was fully patched in. On false some lanes may already be patched;
// the caller then runs refreshRows(), which goes over all of them.
bool TimelineController::refreshChanged(const QList<QUuid>& changedIds) {
    // A few clips changed in place (a drag or trim step): only they are rebuilt.
    constexpr qsizetype fewClips = 8;
    if (!editor_ || changedIds.isEmpty() || changedIds.size() > fewClips) return false;
    const auto& model = editor_->model();
    // If the set of rows would change, lanes must be made or dropped, which only refreshRows()
    // does.
    if (trackRows(model) != rows_) return false;
    const MediaFacts media = mediaFacts(model);
    const double pps = pxPerSec();
    std::map<QString, std::vector<LaneClip>> byRow;
    for (qsizetype i = 0; i < changedIds.size(); ++i) {
        const QUuid& id = changedIds[i];
        // indexOf() finds the first place of an id, so a repeated id is built once: for A, B, A
        // the third entry is skipped.
        if (changedIds.indexOf(id) != i) continue;
        const editor_model::TimelineClip* clip = model.clipById(id);
        if (clip == nullptr) return false;  // a removed clip
        const QString rowId = rowIdOf(*clip);
        LaneClipsModel* lane = laneModel(rowId);
        // A clip on a track without a row is not drawn, so it is passed over and does not count as
        // a failure.
        if (lane == nullptr) continue;
        byRow[rowId].push_back(laneClipOf(*clip, media, pps));
    }
    for (auto& [rowId, changed] : byRow) {
        if (!lanes_[rowId]->replaceClips(changed)) return false;  // a clip moved between rows
    }
    return true;
}

void TimelineController::refreshWindow() {
    if (!editor_) return;
    const DrawingWindow window = drawingWindow(editor_->timelineUi()->tlScrollX(), editor_->timelineUi()->tlViewportW());
    // Clips hold their place in the whole content, so scrolling changes only the window and needs
    // no rebuild.
    for (auto& [rowId, lane] : lanes_) lane->setWindow(window.start, window.end());
    emit drawingWindowChanged();
}

double TimelineController::pxPerSec() const { return editor_ ? editor_->session().pxPerSec() : 70; }

double TimelineController::contentWidth() const {
    if (!editor_) return 0;
    // The member function hides the free one of the same name, so the namespace has to be spelled
    // out.
    return timeline::contentWidth(editor_->timelineUi()->tlViewportW(), editor_->model().duration(), pxPerSec());
}

double TimelineController::drawStart() const {
    if (!editor_) return 0;
    // Computed from the same two inputs as in refreshWindow(), so views and lanes agree on the
    // window.
    return drawingWindow(editor_->timelineUi()->tlScrollX(), editor_->timelineUi()->tlViewportW()).start;
}

double TimelineController::drawWidth() const {
    if (!editor_) return 0;
    return drawingWindow(editor_->timelineUi()->tlScrollX(), editor_->timelineUi()->tlViewportW()).width;
}

double TimelineController::sliderValue() const { return sliderFromZoom(pxPerSec()); }

bool TimelineController::hasSelection() const { return editor_ && timeline::hasSelection(editor_->model()); }

int TimelineController::clipCount() const { return editor_ ? static_cast<int>(editor_->model().clips().size()) : 0; }

QString TimelineController::clipCountText() const { return QStringLiteral("%1 clips").arg(clipCount()); }

// ---- scrolling ----

double TimelineController::scrollViewNumber(const char* name, double fallback) const {
    // The view is known only as a QObject, so its numbers are read by property name. No view, a
    // missing property, a value that is no number and a non-finite one all give the fallback.
    if (!scrollView_) return fallback;
    bool ok = false;
    const double v = scrollView_->property(name).toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
}

void TimelineController::scrollViewFound(QObject* view) {
    if (view == nullptr || view == scrollView_) return;
    scrollView_ = view;
    emit scrollViewChanged();
}

void TimelineController::scrolledTo(double originX) {
    if (!editor_) return;
    const double q = quantiseScrollX(originX);
    // A move of less than one point from the stored position is dropped, which spares the lanes a
    // window refresh for it.
    if (std::abs(q - editor_->timelineUi()->tlScrollX()) >= 1) editor_->timelineUi()->setTlScrollX(q);
}

void TimelineController::followPlayhead() {
    if (!editor_ || !scrollView_) return;
    const double origin = scrollViewNumber("originX", 0);
    const double visible = scrollViewNumber("width", 0);
    const double document = scrollViewNumber("documentWidth", visible);
    // All four values are in content points: a playhead at 10 s and 70 points per second is passed
    // as 700. Without a result the view stays where it is.
    const auto target = followTarget(origin, visible, editor_->session().playhead() * pxPerSec(), document);
    if (target) scrollView_->setProperty("originX", *target);
}

void TimelineController::onZoomChanged() {
    refreshRows(false);
    emit contentWidthChanged();
    emit zoomChanged();
    // The ghost's place and width are derived from the zoom as well.
    emit ghostChanged();
    // After the new width has reached the scroller.
    QTimer::singleShot(0, this, &TimelineController::clampAfterZoom);
}

void TimelineController::clampAfterZoom() {
    if (!editor_ || !scrollView_) return;
    const double origin = scrollViewNumber("originX", 0);
    const double visible = scrollViewNumber("width", 0);
    const double document = scrollViewNumber("documentWidth", visible);
    if (visible <= 1) return;
    const auto clamped = clampOriginAfterZoom(origin, visible, document);
    if (clamped) scrollView_->setProperty("originX", *clamped);
    // The position is stored even when nothing was clamped, so the editor's scroll value follows
    // the view after a zoom.
    scrolledTo(clamped.value_or(origin));
}

// ---- toolbar ----

void TimelineController::selectTool(const QString& tool) {
    // Any other tool name leaves the current tool in place.
    if (!editor_ || (tool != QLatin1String("select") && tool != QLatin1String("razor"))) return;
    editor_->timelineUi()->setToolMode(tool);
}

void TimelineController::toggleSnapping() {
    if (editor_) editor_->timelineUi()->setSnapEnabled(!editor_->timelineUi()->snapEnabled());
}

void TimelineController::splitAtPlayhead() {
    if (editor_) editor_->model().splitAtPlayhead(editor_->session().playhead());
}

void TimelineController::deleteSelected() {
    if (editor_ && hasSelection()) editor_->model().deleteSelected();
}

void TimelineController::rippleDelete() {
    if (editor_ && hasSelection()) editor_->model().rippleDelete();
}

void TimelineController::addTextAtPlayhead() {
    if (editor_) editor_->model().addText(editor_->session().playhead());
}

void TimelineController::zoomIn() {
    if (!editor_) return;
    // An empty result leaves the zoom as it is. A new value comes back through pxPerSecChanged,
    // and onZoomChanged() then refreshes the views.
    if (auto next = timeline::zoomIn(pxPerSec())) editor_->session().setPxPerSec(*next);
}

void TimelineController::zoomOut() {
    if (!editor_) return;
    if (auto next = timeline::zoomOut(pxPerSec())) editor_->session().setPxPerSec(*next);
}

void TimelineController::zoomFromSlider(double position) {
    if (!editor_) return;
    if (auto next = timeline::zoomFromSlider(position)) editor_->session().setPxPerSec(*next);
}

void TimelineController::toggleBranchMenu() {
    if (editor_) editor_->versionsUi()->setShowTimelineBranch(!editor_->versionsUi()->showTimelineBranch());
}

void TimelineController::closeBranchMenu() {
    if (editor_) editor_->versionsUi()->setShowTimelineBranch(false);
}

// ---- ruler and lanes ----

void TimelineController::scrubAt(double contentX) {
    if (!editor_ || !std::isfinite(contentX)) return;
    // Playback stops before the seek, so that it does not carry the playhead on from the place the
    // user points at.
    editor_->core()->setPlaying(false);
    editor_->session().player().pause();
    editor_->seekTo(contentX / pxPerSec());
}

void TimelineController::hoverAt(double contentX) {
    if (!editor_ || !std::isfinite(contentX)) return;
    // Times left of zero are raised to 0, because hoverLeft() uses -1 for a pointer that is gone:
    // x -14 at 70 points per second gives 0, not -0.2.
    editor_->timelineUi()->setLocalCursorTime(std::max(contentX / pxPerSec(), 0.0));
}

void TimelineController::hoverLeft() {
    if (editor_) editor_->timelineUi()->setLocalCursorTime(-1);
}

// ---- collaborators and the drop ghost ----

QVariantList TimelineController::peersValue() const {
    QVariantList out;
    if (!editor_) return out;
    for (const auto& peer : editor_->collabUi()->collabPeers()) {
        const QString id = QString::fromStdString(peer.id);
        const QString name = QString::fromStdString(peer.name);
        // Non-finite numbers are replaced so views can calculate with them: the playhead falls
        // back to 0 and the cursor to -1, the value hoverLeft() also sets. An empty name still
        // gets a text for its tip and its tag.
        out.append(QVariantMap{{QStringLiteral("id"), id},
                               {QStringLiteral("name"), name},
                               {QStringLiteral("playhead"), std::isfinite(peer.playhead) ? peer.playhead : 0.0},
                               {QStringLiteral("cursor"), std::isfinite(peer.cursor) ? peer.cursor : -1.0},
                               {QStringLiteral("color"), editor_->peerColor(id)},
                               {QStringLiteral("initials"), editor_->peerInitials(name)},
                               {QStringLiteral("faceTip"), name.isEmpty() ? QStringLiteral("Collaborator") : name},
                               {QStringLiteral("tag"), name.isEmpty() ? QStringLiteral("peer") : name}});
    }
    return out;
}

// The ghost shows only while a drop start is set, an item is being dragged and that item is still
// in the media list.
bool TimelineController::ghostVisible() const {
    if (!editor_ || !editor_->timelineUi()->ghostStart()) return false;
    const auto& dragging = editor_->model().dragging();
    if (!dragging) return false;
    const auto& media = editor_->model().media();
    return std::any_of(media.begin(), media.end(), [&](const auto& item) { return item.id == *dragging; });
}

double TimelineController::ghostX() const {
    if (!editor_) return 0;
    return clipBodyX(editor_->timelineUi()->ghostStart().value_or(0), pxPerSec());
}

double TimelineController::ghostY() const {
    if (!editor_) return 0;
    // Each row takes its height plus one point. With a track height of 50, row 2 puts the ghost 51
    // * 2 + 5 = 107 points below the ruler.
    return LayoutState::rulerHPoints + (editor_->layout()->trackH() + 1) * editor_->timelineUi()->ghostRow() + 5;
}

double TimelineController::ghostWidth() const {
    if (!editor_) return 0;
    // Stays at 3 s when nothing is dragged, the item is not found or its duration is not positive.
    double seconds = ghostFallbackSeconds;
    if (const auto& dragging = editor_->model().dragging()) {
        for (const auto& item : editor_->model().media()) {
            if (item.id == *dragging && item.duration > 0) seconds = item.duration;
        }
    }
    return clipBodyWidth(seconds, pxPerSec());
}

// ---- markers ----

QVariantList TimelineController::markersValue() const {
    QVariantList out;
    if (!editor_) return out;
    for (const auto& marker : editor_->model().markers()) {
        out.append(QVariantMap{{QStringLiteral("id"), marker.id.toString(QUuid::WithoutBraces)},
                               {QStringLiteral("time"), marker.time},
                               {QStringLiteral("name"), marker.name},
                               {QStringLiteral("color"), marker.color}});
    }
    return out;
}

void TimelineController::addMarkerAtPlayhead() {
    if (!editor_) return;
    auto& model = editor_->model();
    // The snapshot comes before the change, so undo leads back to the markers as they were.
    model.snapshotForUndo();
    auto markers = model.markers();
    markers.append(TimelineMarker{QUuid::createUuid(), editor_->session().playhead(), QString(),
                                  TimelineMarker::palette().first()});
    // The sort is stable and the new marker was appended last, so it lands after markers already
    // at the same time.
    std::stable_sort(markers.begin(), markers.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    model.setMarkers(std::move(markers));
    editor_->session().saveNow();
}

void TimelineController::setMarkerColor(const QString& id, const QString& hex) {
    if (!editor_) return;
    auto& model = editor_->model();
    model.snapshotForUndo();
    const QUuid uuid(id);
    auto markers = model.markers();
    auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& m) { return m.id == uuid; });
    // Text that is no valid id parses to a null QUuid, which must not pick out a marker.
    if (it != markers.end() && !uuid.isNull()) {
        it->color = hex;
        model.setMarkers(std::move(markers));
    }
    editor_->session().saveNow();
}

void TimelineController::deleteMarker(const QString& id) {
    if (!editor_) return;
    auto& model = editor_->model();
    model.snapshotForUndo();
    const QUuid uuid(id);
    auto markers = model.markers();
    const auto before = markers.size();
    markers.removeIf([&](const auto& m) { return m.id == uuid; });
    // The list is written back only if a marker was removed, so an unknown id does not replace the
    // model's markers.
    if (markers.size() != before && !uuid.isNull()) model.setMarkers(std::move(markers));
    editor_->session().saveNow();
}

void TimelineController::seekToMarker(double time) {
    if (editor_) editor_->seekTo(time);
}

QStringList TimelineController::markerPalette() const { return TimelineMarker::palette(); }

QColor TimelineController::markerSymbolColor(const QString& colorText) const {
    // Text that cannot be parsed as a colour gives the orange fallback, so a flag can still be
    // drawn.
    return colourOf(colorText).value_or(fallbackOrange);
}

QColor TimelineController::markerStemColor(const QString& colorText) const {
    auto colour = colourOf(colorText);
    if (!colour) return fallbackOrange;
    // The factor scales the colour's own alpha and does not replace it: 0.5 becomes 0.35.
    colour->setAlphaF(colour->alphaF() * stemOpacity);
    return *colour;
}

}  // namespace kestrova::timeline
