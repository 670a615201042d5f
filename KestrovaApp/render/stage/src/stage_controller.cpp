/*
 * Puts one editor's session and model behind properties and calls for the stage. setEditor()
 * builds a transport and a drag controller for the editor and forwards its signals. Getters read
 * the editor directly and fall back to defaults without one, and the actions then do nothing. Only
 * the caption list is cached: refreshCaptions() rebuilds it when the playhead or the clips change,
 * and a caption drag comes back to the view by that route.
 */
#include "render/stage/stage_controller.hpp"

#include "render/player/composition_player.hpp"
#include "render/stage/stage_geometry.hpp"
#include "render/stage/text_captions.hpp"
#include "render/timecode.hpp"
#include "shell/uikit/color_text.hpp"
#include "timeline/editor/editor_controller.hpp"

#include <QVariantMap>

namespace kestrova::render {

namespace {

// Returns nothing for text that does not parse, so each caller picks its own fallback: black for
// the canvas, white for caption text, transparent for a caption's box.
std::optional<QColor> colourOf(const QString& text) {
    const auto parsed = shell::uikit::parseColorText(text.toStdString());
    if (!parsed) return std::nullopt;
    return QColor::fromRgbF(static_cast<float>(parsed->red), static_cast<float>(parsed->green),
                            static_cast<float>(parsed->blue), static_cast<float>(parsed->opacity));
}

}  // namespace

StageController::StageController(QObject* parent) : QObject(parent) {}
StageController::~StageController() = default;

QObject* StageController::editor() const { return editor_.data(); }

void StageController::setEditor(QObject* editor) {
    // An object of another type becomes null here and is treated as no editor.
    auto* next = qobject_cast<timeline::EditorController*>(editor);
    if (next == editor_.data()) return;
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    // end() saves an unfinished drag in the old session; resetting drag_ alone would drop the drag
    // without that save. The old connections are already cut, so nothing is forwarded half way
    // through the switch.
    if (drag_) drag_->end();
    editor_ = next;
    transport_.reset();
    drag_.reset();
    if (next != nullptr) {
        auto& session = next->session();
        auto& model = next->model();
        transport_ = std::make_unique<TransportController>(session);
        drag_ = std::make_unique<CaptionDragController>(session);
        using S = editor_model::EditorSession;
        using M = editor_model::EditorModel;
        // Slots run in the order they are connected, so a playheadChanged or clipsChanged handler
        // that reads captions still gets the previous list; captionsChanged follows when the list
        // differs.
        connections_ << connect(&session, &S::hasCompositionChanged, this, &StageController::hasCompositionChanged)
                     << connect(&session, &S::isPlayingChanged, this, &StageController::isPlayingChanged)
                     << connect(&session, &S::playheadChanged, this, &StageController::playheadChanged)
                     << connect(&session, &S::playheadChanged, this, &StageController::refreshCaptions)
                     << connect(&model, &M::clipsChanged, this, &StageController::clipsChanged)
                     << connect(&model, &M::clipsChanged, this, &StageController::refreshCaptions)
                     << connect(&model, &M::bgColorChanged, this, &StageController::canvasChanged)
                     << connect(&model, &M::projWidthChanged, this, &StageController::canvasChanged)
                     << connect(&model, &M::projHeightChanged, this, &StageController::canvasChanged);
    }
    // Runs before the signals below, so their handlers already find the new editor's captions. The
    // signals are sent without comparing values, since each of these properties reads from the
    // editor or its drag controller.
    refreshCaptions();
    emit editorChanged();
    emit hasCompositionChanged();
    emit isPlayingChanged();
    emit playheadChanged();
    emit clipsChanged();
    emit canvasChanged();
    emit captionDraggingChanged();
}

QObject* StageController::player() const {
    if (!editor_) return nullptr;
    return dynamic_cast<CompositionPlayer*>(&editor_->session().player());
}

bool StageController::hasComposition() const { return editor_ && editor_->session().hasComposition(); }
double StageController::playhead() const { return editor_ ? editor_->session().playhead() : 0.0; }
bool StageController::isPlaying() const { return editor_ && editor_->session().isPlaying(); }
QString StageController::currentTimeText() const { return timecode(playhead()); }
QString StageController::durationText() const {
    return timecode(editor_ ? editor_->model().duration() : 0.0);
}
QString StageController::timecode(double seconds) const { return QString::fromStdString(render::timecode(seconds)); }

QColor StageController::bgColor() const {
    if (!editor_) return Qt::black;
    return colourOf(editor_->model().bgColor()).value_or(QColor(Qt::black));
}

// Without an editor the project counts as 1920x1080, so the empty stage still has a 16:9 canvas.
double StageController::projectWidth() const { return editor_ ? static_cast<double>(editor_->model().projWidth()) : 1920; }
double StageController::projectHeight() const {
    return editor_ ? static_cast<double>(editor_->model().projHeight()) : 1080;
}

// True only once the drag has a base, that is after it passed the minimum distance; a mere press
// does not count.
bool StageController::captionDragging() const { return drag_ && drag_->textDragBase().has_value(); }

QRectF StageController::canvasRect(double areaWidth, double areaHeight, double projectWidth,
                                   double projectHeight) const {
    return render::canvasRect(QSizeF(areaWidth, areaHeight), projectWidth, projectHeight);
}

double StageController::captionPixelSize(double fontSize, double projectHeight, double shownHeight) const {
    return render::captionPixelSize(fontSize, projectHeight, shownHeight);
}

double StageController::captionPointSize(double fontSize, double projectHeight, double shownHeight) const {
    // Pixels become points by 72 / dpi: at 96 dpi, 42.67 pixels are about 32 points.
    return pointsForPixels(render::captionPixelSize(fontSize, projectHeight, shownHeight));
}

void StageController::seekTo(double seconds) {
    if (transport_) transport_->seekTo(seconds);
}
void StageController::togglePlay() {
    if (transport_) transport_->togglePlay();
}
void StageController::applyPlayback(double seconds, bool playing) {
    if (transport_) transport_->applyPlayback(seconds, playing);
}
void StageController::jumpToStart() {
    if (transport_) transport_->jumpToStart();
}
void StageController::jumpToEnd() {
    if (transport_) transport_->jumpToEnd();
}

void StageController::beginCaptionDrag(const QString& clipId) {
    // Takes the id as refreshCaptions() writes it, without braces. Text that is no id gives a null
    // QUuid, and change() does nothing when no clip has that id.
    if (drag_) drag_->begin(QUuid::fromString(clipId));
}

void StageController::changeCaptionDrag(double dx, double dy, double canvasWidth, double canvasHeight) {
    if (!drag_) return;
    // The drag controller has no signals, so the state is compared before and after. Only the call
    // that takes the base emits; later moves of the same drag do not.
    const bool was = captionDragging();
    drag_->change(dx, dy, canvasWidth, canvasHeight);
    if (was != captionDragging()) emit captionDraggingChanged();
}

void StageController::endCaptionDrag() {
    if (!drag_) return;
    // A press released before the minimum distance never had a base, so its end emits nothing.
    const bool was = captionDragging();
    drag_->end();
    if (was != captionDragging()) emit captionDraggingChanged();
}

// Rebuilds the list from the model in full, as maps whose keys are the names the view reads.
// Without an editor the list is empty, which clears the captions on screen.
void StageController::refreshCaptions() {
    QVariantList list;
    if (editor_) {
        for (const auto& clip : captionsAt(editor_->model().clips(), editor_->session().playhead())) {
            const auto& c = *clip;
            QVariantMap m;
            m[QStringLiteral("id")] = c.id.toString(QUuid::WithoutBraces);
            m[QStringLiteral("track")] = c.track;
            m[QStringLiteral("text")] = c.text.value_or(QString());
            m[QStringLiteral("font")] = c.font;
            m[QStringLiteral("bold")] = c.bold;
            m[QStringLiteral("italic")] = c.italic;
            m[QStringLiteral("fontSize")] = c.fontSize;
            m[QStringLiteral("color")] = colourOf(c.color).value_or(QColor(Qt::white));
            m[QStringLiteral("align")] = c.align;
            const auto box = c.bgColor ? colourOf(*c.bgColor) : std::nullopt;
            // The padding follows a box colour being set, even one that does not parse.
            m[QStringLiteral("hasBox")] = c.bgColor.has_value();
            // A missing box colour and one that does not parse are both transparent here; hasBox
            // is what tells them apart.
            m[QStringLiteral("boxColor")] = box.value_or(QColor(Qt::transparent));
            m[QStringLiteral("shadow")] = c.shadow;
            m[QStringLiteral("posX")] = c.posX;
            m[QStringLiteral("posY")] = c.posY;
            list.append(m);
        }
    }
    // The playhead moves many times within one caption. An equal list stops here, so bound views
    // are not rebuilt at each step.
    if (list == captions_) return;
    captions_ = std::move(list);
    emit captionsChanged();
}

}  // namespace kestrova::render
