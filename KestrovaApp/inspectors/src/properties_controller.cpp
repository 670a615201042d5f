/*
 * Exposes the selected clip of an EditorModel as properties for QML and carries edits back to the
 * model. Model signals lead to refresh or straight to show, which stores the clip in shown_ and
 * its fields in the property map before telling listeners. Setters first make sure the clip
 * exists, then record an undo step, then write. continuousStep lets a run of values under one key
 * share a step, while oneStep gives a change its own. closeEdit ends the run and the gesture held
 * on the model. Caption styles go to a whole lane instead of one clip.
 */
#include "inspectors/properties_controller.hpp"

#include "inspectors/clip_fields.hpp"
#include "inspectors/audio_inspector.hpp"
#include "inspectors/clip_header.hpp"
#include "inspectors/text_inspector.hpp"
#include "inspectors/text_lanes.hpp"
#include "inspectors/transform_inspector.hpp"

#include "render/derived/reverse_renders.hpp"
#include "render/stage/text_captions.hpp"
#include "timeline/editor/editor_controller.hpp"

#include <QMetaMethod>
#include <QMetaProperty>

#include <QVariantMap>

#include <cmath>
#include <utility>

namespace kestrova::inspectors {

using editor_model::EditorModel;
using editor_model::TimelineClip;

namespace {

enum FieldType { number, flag, text };

// Accepts an id with or without braces, so the form given out by clipId can be passed back. Text
// that does not parse becomes the null QUuid.
QUuid uuidOf(const QString& id) { return QUuid::fromString(id); }

// Undefined or null from QML means no text and clears an optional field. An empty string that is
// not null still counts as a value.
std::optional<QString> optionalText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

// The alternative held by the field's variant picks the type that is read. An unset optional
// becomes an invalid QVariant, which QML sees as undefined and which optionalText turns back into
// an unset value, so reading and writing agree.
QVariant fieldValue(const TimelineClip& clip, const ClipField& field) {
    const auto& c = *clip;
    if (const auto* m = std::get_if<NumberField>(&field.member)) return c.*(*m);
    if (const auto* m = std::get_if<FlagField>(&field.member)) return c.*(*m);
    if (const auto* m = std::get_if<TextField>(&field.member)) return c.*(*m);
    if (const auto* m = std::get_if<OptionalTextField>(&field.member)) {
        const auto& v = c.*(*m);
        return v ? QVariant(*v) : QVariant();
    }
    return {};
}

}  // namespace

PropertiesController::PropertiesController(QObject* parent)
    : QObject(parent), fields_(new QQmlPropertyMap(this)) {}

PropertiesController::PropertiesController(EditorModel& model, QObject* parent)
    : PropertiesController(parent) {
    attach(&model);
}

// A slider may still be held when the controller goes away. Without this the model would be left
// inside a gesture that nobody ends.
PropertiesController::~PropertiesController() { closeEdit(); }

QObject* PropertiesController::modelObject() const { return model_.data(); }

// An object that is not an EditorModel casts to null and detaches the current model, just as
// passing null does.
void PropertiesController::setModelObject(QObject* model) {
    auto* typed = qobject_cast<EditorModel*>(model);
    if (typed == model_.data()) return;
    attach(typed);
    emit modelChanged();
}

void PropertiesController::attach(EditorModel* model) {
    // Disconnected before closeEdit, so that whatever the old model emits while its gesture ends
    // no longer reaches the handlers below.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    closeEdit();
    model_ = model;
    // setter_ exists only with a model attached, which is why the setters test it to learn whether
    // they can write.
    setter_ = model ? std::make_unique<ClipSetter>(*model) : nullptr;
    if (model) {
        connect(model, &EditorModel::clipsChanged, this, [this](const QList<QUuid>& ids) {
            // An empty id list names no clip in particular and goes to the full refresh. So does a
            // selection that no longer matches the clip shown.
            if (!ids.isEmpty() && shown_ && model_->selected() && *model_->selected() == (*shown_)->id) {
                const QUuid& id = (*shown_)->id;
                // Changes of other clips leave the one shown as it is.
                if (!ids.contains(id)) return;
                // Clips keep their ids, so while the list keeps its length and the shown
                // clip its place, it is still the first with its id.
                const auto& clips = model_->clips();
                if (shownAlone_ && clips.size() == shownOf_ && shownAt_ >= 0 && shownAt_ < clips.size() &&
                    clips[shownAt_]->id == id) {
                    show(clips[shownAt_]);
                    return;
                }
            }
            refresh();
        });
        connect(model, &EditorModel::selectedChanged, this, [this] {
            // An edit belongs to the selection it began under. Closing it here makes the next
            // value after a change of selection take a new undo step.
            closeEdit();
            refresh();
        });
        // Any other undo step (a timeline edit, a tap, an undo) ends the edit under way.
        connect(model, &EditorModel::undoStateChanged, this, [this] {
            if (!ownSnapshot_) closeEdit();
        });
        connect(model, &QObject::destroyed, this, [this] {
            // Dropped so that later calls from QML are refused instead of writing through a setter
            // whose model is gone.
            setter_.reset();
            refresh();
        });
    }
    refresh();
}

// Finds the selected clip from scratch and notes its place for the short path in clipsChanged. The
// first clip with the id is shown. If the ids are A, B, A and A is selected, shownAt_ is 0,
// shownOf_ is 3 and shownAlone_ ends false, so later changes of A come back to this scan.
void PropertiesController::refresh() {
    std::optional<TimelineClip> found;
    shownAt_ = -1;
    shownOf_ = -1;
    shownAlone_ = false;
    if (model_ && model_->selected()) {
        const QUuid& id = *model_->selected();
        const auto& clips = model_->clips();
        for (qsizetype i = 0; i < clips.size(); ++i) {
            if (clips[i]->id != id) continue;
            if (found) {
                shownAlone_ = false;
                break;
            }
            found = clips[i];
            shownAt_ = i;
            shownOf_ = clips.size();
            shownAlone_ = true;
        }
    }
    show(std::move(found));
}

// The map is filled before the signals go out, so a handler of clipChanged reads the new values.
// With no clip, the map keeps the values of the last one; an empty clipId is the sign that nothing
// is shown.
void PropertiesController::show(std::optional<TimelineClip> clip) {
    shown_ = std::move(clip);
    if (shown_) {
        for (const ClipField& field : clipFields()) {
            fields_->insert(QString::fromUtf8(field.name.data(), static_cast<qsizetype>(field.name.size())),
                            fieldValue(*shown_, field));
        }
    }
    emit clipChanged();
    // Whether the note shows depends on the clip as well as on the running renders, so a new clip
    // has to announce it too.
    emit renderNoteChanged();
}

QString PropertiesController::clipId() const {
    return shown_ ? (*shown_)->id.toString(QUuid::WithoutBraces) : QString();
}

QString PropertiesController::kind() const {
    return shown_ ? editor_model::rawValue((*shown_)->kind) : QString();
}

QString PropertiesController::name() const { return shown_ ? (*shown_)->name : QString(); }

QString PropertiesController::summary() const {
    return shown_ ? QString::fromStdString(headerSummary(*shown_)) : QString();
}

QString PropertiesController::tile() const {
    return shown_ ? QString::fromStdString(tileName(headerTile(*shown_))) : QString();
}

QImage PropertiesController::thumbnail() const {
    // Goes through headerTile so that image and tile agree: audio and text clips give no image
    // here even if they carry thumbnails.
    if (!shown_ || headerTile(*shown_) != HeaderTile::thumbnail) return {};
    const auto& first = (*shown_)->thumbs.first();
    return first ? *first : QImage();
}

QVariantList PropertiesController::infoRows() const {
    QVariantList out;
    if (!shown_) return out;
    for (const InfoRow& row : inspectors::infoRows(*shown_)) {
        out.append(QVariantMap{{QStringLiteral("label"), QString::fromStdString(row.label)},
                               {QStringLiteral("value"), QString::fromStdString(row.value)}});
    }
    return out;
}

// Takes the undo snapshot only when the key differs from the open one. Dragging opacity through
// 0.9, 0.8 and 0.7 sends the same key three times, so one undo goes back to the value before 0.9.
void PropertiesController::continuousStep(const QString& key) {
    if (!model_ || openEdit_ == key) return;
    // Raised only while the snapshot is taken, so that an undoStateChanged sent in that time is
    // not mistaken for a foreign step and does not run closeEdit.
    ownSnapshot_ = true;
    model_->snapshotForUndo();
    ownSnapshot_ = false;
    openEdit_ = key;
}

// Takes a snapshot without raising ownSnapshot_ and forgets the open key. The next continuous
// value then records a step of its own, even for the field edited before.
void PropertiesController::oneStep() {
    if (!model_) return;
    model_->snapshotForUndo();
    closeEdit();
}

void PropertiesController::endEdit() { closeEdit(); }

void PropertiesController::holdSlider() {
    // Only sliders make these continuous edits; each holds the model's gesture until
    // it is let go (endEdit) or another step ends it.
    if (sliderGesture_ || !model_) return;
    sliderGesture_ = model_;
    sliderGesture_->beginGesture();
}

void PropertiesController::closeEdit() {
    openEdit_.reset();
    // The pointer is cleared before endGesture runs, so a signal that leads back here finds no
    // gesture and cannot end it twice. A model destroyed in the meantime reads as null and is
    // skipped.
    if (const QPointer<EditorModel> model = std::exchange(sliderGesture_, nullptr)) model->endGesture();
}

// The order matters: canSet comes first so that a refused value leaves no undo step, and the
// snapshot comes before the write so that it holds the old value.
bool PropertiesController::setNumber(const QString& id, const QString& field, double value) {
    if (!canSet(id, field, number, value)) return false;
    continuousStep(id + QLatin1Char('/') + field);
    holdSlider();
    return setter_->setNumber(uuidOf(id), field.toStdString(), value);
}

bool PropertiesController::setFlag(const QString& id, const QString& field, bool value) {
    if (!canSet(id, field, flag, value)) return false;
    oneStep();
    return setter_->setFlag(uuidOf(id), field.toStdString(), value);
}

bool PropertiesController::setText(const QString& id, const QString& field, const QVariant& value) {
    if (!canSet(id, field, text, value)) return false;
    continuousStep(id + QLatin1Char('/') + field);
    return setter_->setText(uuidOf(id), field.toStdString(), optionalText(value));
}

// Repeats the checks of ClipSetter without writing anything, so that callers can refuse before
// they record an undo step. The two sets of checks have to stay in line, or a write could fail
// after its step was taken.
bool PropertiesController::canSet(const QString& id, const QString& field, int type, const QVariant& value) const {
    if (!setter_) return false;
    const ClipField* f = findClipField(field.toStdString());
    if (!f) return false;
    switch (type) {
        case number:
            if (!std::holds_alternative<NumberField>(f->member) || !std::isfinite(value.toDouble())) return false;
            break;
        case flag:
            if (!std::holds_alternative<FlagField>(f->member)) return false;
            break;
        default:
            // Only an optional field may be cleared; for a plain text field a missing value is
            // refused.
            if (std::holds_alternative<TextField>(f->member)) {
                if (!optionalText(value)) return false;
            } else if (!std::holds_alternative<OptionalTextField>(f->member)) {
                return false;
            }
    }
    return setter_->hasClip(uuidOf(id));
}

// Writes like setNumber but always as a step of its own and without holding a gesture, for values
// that arrive in one go. discreteText differs from setText in the same way.
bool PropertiesController::discreteNumber(const QString& id, const QString& field, double value) {
    if (!canSet(id, field, number, value)) return false;
    oneStep();
    return setter_->setNumber(uuidOf(id), field.toStdString(), value);
}

bool PropertiesController::discreteFlag(const QString& id, const QString& field, bool value) {
    if (!canSet(id, field, flag, value)) return false;
    oneStep();
    return setter_->setFlag(uuidOf(id), field.toStdString(), value);
}

bool PropertiesController::discreteText(const QString& id, const QString& field, const QVariant& value) {
    if (!canSet(id, field, text, value)) return false;
    oneStep();
    return setter_->setText(uuidOf(id), field.toStdString(), optionalText(value));
}

}  // namespace kestrova::inspectors

// ---- the kind inspectors ----

namespace kestrova::inspectors {

int PropertiesController::track() const { return shown_ ? (*shown_)->track : 0; }

// Takes the session and the reverse renders from the editor window. A value that is not an
// EditorController counts as null and clears both.
void PropertiesController::setEditor(const QVariant& value) {
    auto* window = qobject_cast<timeline::EditorController*>(value.value<QObject*>());
    if (window == editor_.data()) return;
    editor_ = window;
    setSession(window ? &window->session() : nullptr);
    setRenders(window ? window->session().findChild<render::ReverseRenders*>() : nullptr);
    emit editorChanged();
}

void PropertiesController::setSession(editor_model::EditorSession* session) { session_ = session; }

// Follows the renders through their meta-object, so any QObject with a reverseRendering property
// will do. The old connection is cut first, or the previous object would go on triggering
// renderNoteChanged.
void PropertiesController::setRenders(QObject* renders) {
    if (renders == renders_.data()) return;
    if (rendersConnection_) disconnect(rendersConnection_);
    renders_ = renders;
    if (renders) {
        const QMetaObject* meta = renders->metaObject();
        const int index = meta->indexOfProperty("reverseRendering");
        // An object without the property, or without a notify signal for it, is still kept and
        // read, but its changes are not announced.
        if (index >= 0 && meta->property(index).hasNotifySignal()) {
            const QMetaMethod notify = meta->property(index).notifySignal();
            const QMetaMethod ours = metaObject()->method(metaObject()->indexOfSignal("renderNoteChanged()"));
            rendersConnection_ = connect(renders, notify, this, ours);
        }
    }
    emit rendersChanged();
    emit renderNoteChanged();
}

bool PropertiesController::renderNoteShown() const {
    if (!shown_ || !renders_) return false;
    // A missing property converts to an empty list, for which no note is shown.
    return showsRenderNote(**shown_, renders_->property("reverseRendering").toStringList());
}

QVariantList PropertiesController::presets() const {
    QVariantList out;
    for (const editor_model::CaptionPreset& p : editor_model::CaptionPreset::all()) {
        out.append(QVariantMap{{QStringLiteral("name"), p.name},
                               {QStringLiteral("color"), p.color},
                               {QStringLiteral("bg"), p.bg ? QVariant(*p.bg) : QVariant()},
                               {QStringLiteral("bold"), p.bold},
                               {QStringLiteral("active"), shown_ && presetActive(**shown_, p)}});
    }
    return out;
}

// A delta that is not finite is refused before oneStep, so it costs no undo step.
bool PropertiesController::adjustFade(const QString& id, bool inEdge, double delta) {
    if (!setter_ || !setter_->hasClip(uuidOf(id)) || !std::isfinite(delta)) return false;
    oneStep();
    return inspectors::adjustFade(*model_, uuidOf(id), inEdge, delta);
}

// Muting is no flag of its own: it writes a level to volumeDb, so the level set before comes back
// through undo.
bool PropertiesController::setMute(const QString& id, bool on) {
    if (!setter_ || !setter_->hasClip(uuidOf(id))) return false;
    oneStep();
    return setter_->setNumber(uuidOf(id), "volumeDb", muteVolumeDb(on));
}

bool PropertiesController::setCrop(const QString& id, const QString& field, double value) {
    if (!setter_ || !setter_->hasClip(uuidOf(id)) || !std::isfinite(value)) return false;
    continuousStep(id + QLatin1Char('/') + field);
    holdSlider();
    return inspectors::setCrop(*model_, uuidOf(id), field.toStdString(), value);
}

bool PropertiesController::setSpeed(const QString& id, double value) {
    if (!setter_ || !setter_->hasClip(uuidOf(id)) || !std::isfinite(value)) return false;
    // The key equals the one setNumber builds for the speed field, so both ways of writing it
    // share one open edit.
    continuousStep(id + QStringLiteral("/speed"));
    holdSlider();
    return inspectors::setSpeed(*model_, uuidOf(id), value);
}

// Runs a change of any size on one clip as a single undo step. The id is checked first, so an
// unknown clip records nothing.
bool PropertiesController::snapshotThen(const QString& id, const std::function<void(TimelineClip&)>& change) {
    if (!setter_ || !setter_->hasClip(uuidOf(id))) return false;
    oneStep();
    return setter_->setClipVal(uuidOf(id), change);
}

// The title is resolved before the snapshot, so an unknown one leaves the undo history alone. All
// fields of the section are reset within one change and come back together with one undo.
bool PropertiesController::resetSection(const QString& id, const QString& title) {
    const auto section = transformSection(title.toStdString());
    if (!section) return false;
    return snapshotThen(id, [s = *section](TimelineClip& clip) { applyReset(clip.edit(), s); });
}

bool PropertiesController::setReverse(const QString& id, bool on) {
    return snapshotThen(id, [on](TimelineClip& clip) { clip.edit().reverse = on; });
}

bool PropertiesController::chooseTransition(const QString& id, bool atStart, const QString& kind) {
    return snapshotThen(id, [atStart, kind](TimelineClip& clip) { inspectors::chooseTransition(clip.edit(), atStart, kind); });
}

// Text and name are written in the same change, so the clip's name follows its caption at each
// keystroke. A run of typing shares one undo step under the clip's text key.
bool PropertiesController::setTextContent(const QString& id, const QString& text) {
    if (!setter_ || !setter_->hasClip(uuidOf(id))) return false;
    continuousStep(id + QStringLiteral("/text"));
    return setter_->setClipVal(uuidOf(id), [&text](TimelineClip& clip) {
        auto& f = clip.edit();
        f.text = text;
        f.name = renameFromText(text);
    });
}

// Gives a lane only for a text clip. Lane edits thereby refuse ids of other kinds, and with them
// tracks on which the given clip is no caption.
std::optional<int> PropertiesController::textLane(const QString& id) const {
    if (!model_) return std::nullopt;
    const QUuid uuid = uuidOf(id);
    for (const TimelineClip& clip : model_->clips()) {
        if (clip->id != uuid) continue;
        if (clip->kind != editor_model::MediaKind::text) return std::nullopt;
        return clip->track;
    }
    return std::nullopt;
}

// A field name makes the change part of a continuous edit, while no name makes it a step of its
// own. The change then runs on every caption of the lane, not just on the clip whose id was given.
bool PropertiesController::laneChange(const QString& id, const std::optional<QString>& field,
                                      const LaneChange& change) {
    const auto lane = textLane(id);
    if (!lane) return false;
    if (field) {
        // Keyed by lane instead of clip: dragging the colour on track 2 uses "lane 2/color"
        // whichever of its captions is selected.
        continuousStep(QStringLiteral("lane %1/%2").arg(*lane).arg(*field));
    } else {
        oneStep();
    }
    setTextStyleVal(*model_, *lane, change);
    return true;
}

bool PropertiesController::setLaneText(const QString& id, const QString& field, const QString& value) {
    // Each name listed here must be a text or optional text row of the clip field table. The
    // lookup below is used without a null check, and std::get throws on another type.
    static const QStringList laneTexts{QStringLiteral("font"), QStringLiteral("color"), QStringLiteral("bgColor"),
                                       QStringLiteral("strokeColor")};
    if (!laneTexts.contains(field)) return false;
    const ClipField* f = findClipField(field.toStdString());
    // A font is picked in one choice; a colour is dragged.
    const std::optional<QString> edit = field == QLatin1String("font") ? std::nullopt : std::optional(field);
    if (const auto* m = std::get_if<TextField>(&f->member)) {
        return laneChange(id, edit, [m = *m, value](editor_model::TimelineClipFields& c) { c.*m = value; });
    }
    const auto m = std::get<OptionalTextField>(f->member);
    return laneChange(id, edit, [m, value](editor_model::TimelineClipFields& c) { c.*m = value; });
}

bool PropertiesController::setLaneFlag(const QString& id, const QString& field, bool value) {
    if (field != QStringLiteral("shadow")) return false;
    return laneChange(id, std::nullopt, [value](editor_model::TimelineClipFields& c) { c.shadow = value; });
}

bool PropertiesController::setLaneNumber(const QString& id, const QString& field, double value) {
    if (field != QStringLiteral("strokeWidth") || !std::isfinite(value)) return false;
    return laneChange(id, field, [value](editor_model::TimelineClipFields& c) { c.strokeWidth = value; });
}

bool PropertiesController::setLaneBox(const QString& id, bool on) {
    return laneChange(id, std::nullopt, [on](editor_model::TimelineClipFields& c) { setBox(c, on); });
}

bool PropertiesController::setLaneOutline(const QString& id, bool on) {
    return laneChange(id, std::nullopt, [on](editor_model::TimelineClipFields& c) { setOutline(c, on); });
}

// Each caption flips its own flag, so a lane whose captions have bold on and off ends up with off
// and on.
bool PropertiesController::toggleLaneFlag(const QString& id, const QString& field) {
    if (field == QStringLiteral("bold")) {
        return laneChange(id, std::nullopt, [](editor_model::TimelineClipFields& c) { c.bold = !c.bold; });
    }
    if (field == QStringLiteral("italic")) {
        return laneChange(id, std::nullopt, [](editor_model::TimelineClipFields& c) { c.italic = !c.italic; });
    }
    return false;
}

bool PropertiesController::setLaneAlign(const QString& id, const QString& align) {
    return laneChange(id, std::nullopt, [align](editor_model::TimelineClipFields& c) { c.align = align; });
}

// Index and lane are both checked before oneStep, so a refused call records nothing.
bool PropertiesController::applyPreset(const QString& id, int index) {
    const auto& all = editor_model::CaptionPreset::all();
    if (index < 0 || index >= all.size()) return false;
    const auto lane = textLane(id);
    if (!lane) return false;
    oneStep();
    // The session is used only if it owns the model being edited, because that path also saves.
    // Otherwise the style goes to the model alone.
    if (session_ && &session_->model() == model_.data()) {
        applyTextStyle(*session_, *lane, all[index]);
    } else {
        applyTextStyle(*model_, *lane, all[index]);
    }
    return true;
}

bool PropertiesController::placeLane(const QString& id, double posY) {
    const auto lane = textLane(id);
    if (!lane || !std::isfinite(posY)) return false;
    oneStep();
    // Only the height comes from the caller; the horizontal position is the same placementX for
    // each placement.
    render::moveText(*model_, *lane, placementX, posY);
    return true;
}

}  // namespace kestrova::inspectors
