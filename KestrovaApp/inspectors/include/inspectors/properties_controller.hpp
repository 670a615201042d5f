#pragma once

#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "inspectors/clip_setter.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrova::inspectors {

// What the Properties tab shows of the selected clip, and the setters its rows
// call. The clip shown is the first whose id is the model's primary selection;
// with none, the tab shows its empty state. Every value is read again from the
// model after each change of the clips or the selection.
class PropertiesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(bool hasClip READ hasClip NOTIFY clipChanged)
    Q_PROPERTY(QString clipId READ clipId NOTIFY clipChanged)
    Q_PROPERTY(QString kind READ kind NOTIFY clipChanged)
    Q_PROPERTY(QString name READ name NOTIFY clipChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY clipChanged)
    Q_PROPERTY(QString tile READ tile NOTIFY clipChanged)
    Q_PROPERTY(QImage thumbnail READ thumbnail NOTIFY clipChanged)
    Q_PROPERTY(QVariantList infoRows READ infoRows NOTIFY clipChanged)
    Q_PROPERTY(QQmlPropertyMap* fields READ fields CONSTANT)
    Q_PROPERTY(int track READ track NOTIFY clipChanged)
    // The open editor: its session saves at once after a preset and its reversed
    // renders drive the render note. Without one, presets change the model only.
    Q_PROPERTY(QVariant editor READ editor WRITE setEditor NOTIFY editorChanged)
    // Anything with a `reverseRendering` list of keys and its change signal.
    Q_PROPERTY(QObject* renders READ renders WRITE setRenders NOTIFY rendersChanged)
    Q_PROPERTY(bool renderNoteShown READ renderNoteShown NOTIFY renderNoteChanged)
    // The caption presets in their order: name, color, bg, bold and whether the
    // shown clip matches it (active).
    Q_PROPERTY(QVariantList presets READ presets NOTIFY clipChanged)

public:
    explicit PropertiesController(QObject* parent = nullptr);
    explicit PropertiesController(editor_model::EditorModel& model, QObject* parent = nullptr);
    ~PropertiesController() override;

    QObject* modelObject() const;
    void setModelObject(QObject* model);

    bool hasClip() const { return shown_.has_value(); }
    QString clipId() const;
    QString kind() const;
    QString name() const;
    QString summary() const;
    QString tile() const;
    QImage thumbnail() const;
    QVariantList infoRows() const;
    QQmlPropertyMap* fields() const { return fields_; }
    int track() const;
    // Anything but the editor window (a plain object in tests) counts as none.
    QVariant editor() const { return QVariant::fromValue(editor_.data()); }
    void setEditor(const QVariant& editor);
    QObject* renders() const { return renders_.data(); }
    void setRenders(QObject* renders);
    // For callers without an editor window, such as tests.
    void setSession(editor_model::EditorSession* session);
    bool renderNoteShown() const;
    QVariantList presets() const;

    // Every change made here is an undo step. A continuous edit (a slider drag,
    // typing, a colour picked by dragging) is one step: its first change takes the
    // snapshot, and later changes of the same field of the same clip join it until
    // endEdit(), another undo step or a change of the selection. A one-step change
    // (a switch, a fade button, a tap) takes its own snapshot every time.
    //
    // Continuous edits: `id` is the clip's id text; false when nothing changed hands
    // (no such clip or field, or a number that is not finite).
    Q_INVOKABLE bool setNumber(const QString& id, const QString& field, double value);
    Q_INVOKABLE bool setFlag(const QString& id, const QString& field, bool value);
    // null or undefined removes a value the clip may lack.
    Q_INVOKABLE bool setText(const QString& id, const QString& field, const QVariant& value);
    // Ends the continuous edit under way (a slider let go): the next change is a
    // step of its own.
    Q_INVOKABLE void endEdit();
    // One-step actions: one undo snapshot, then the change; no snapshot when the
    // change would not happen.
    Q_INVOKABLE bool discreteNumber(const QString& id, const QString& field, double value);
    Q_INVOKABLE bool discreteFlag(const QString& id, const QString& field, bool value);
    Q_INVOKABLE bool discreteText(const QString& id, const QString& field, const QVariant& value);

    // Audio: a fade step of `delta` seconds at the start or end edge, and the Mute
    // switch, one step each.
    Q_INVOKABLE bool adjustFade(const QString& id, bool inEdge, double delta);
    Q_INVOKABLE bool setMute(const QString& id, bool on);

    // Transform: crop and speed sliders (continuous); the section resets, the
    // Reverse switch and the transition choices (one snapshot each).
    Q_INVOKABLE bool setCrop(const QString& id, const QString& field, double value);
    Q_INVOKABLE bool setSpeed(const QString& id, double value);
    Q_INVOKABLE bool resetSection(const QString& id, const QString& title);
    Q_INVOKABLE bool setReverse(const QString& id, bool on);
    Q_INVOKABLE bool chooseTransition(const QString& id, bool atStart, const QString& kind);

    // Text: the committed words of the clip (continuous).
    Q_INVOKABLE bool setTextContent(const QString& id, const QString& text);
    // Lane-wide writes for every caption on the track of clip `id`: a text field or
    // colour ("font", "color", "bgColor", "strokeColor") and a number ("strokeWidth")
    // as continuous edits; a flag ("shadow") and the box and outline switches as
    // one step each.
    Q_INVOKABLE bool setLaneText(const QString& id, const QString& field, const QString& value);
    Q_INVOKABLE bool setLaneFlag(const QString& id, const QString& field, bool value);
    Q_INVOKABLE bool setLaneNumber(const QString& id, const QString& field, double value);
    Q_INVOKABLE bool setLaneBox(const QString& id, bool on);
    Q_INVOKABLE bool setLaneOutline(const QString& id, bool on);
    // Lane-wide taps, one snapshot each: "B" or "I" flips each caption's own flag
    // ("bold", "italic"), an alignment segment, a preset (saved at once) and a
    // placement segment.
    Q_INVOKABLE bool toggleLaneFlag(const QString& id, const QString& field);
    Q_INVOKABLE bool setLaneAlign(const QString& id, const QString& align);
    Q_INVOKABLE bool applyPreset(const QString& id, int index);
    Q_INVOKABLE bool placeLane(const QString& id, double posY);

    // Reads the model again; done by the model's own signals, public for callers
    // that change the model behind its back.
    void refresh();

signals:
    void modelChanged();
    void clipChanged();
    void editorChanged();
    void rendersChanged();
    void renderNoteChanged();

private:
    void attach(editor_model::EditorModel* model);
    bool canSet(const QString& id, const QString& field, int type, const QVariant& value) const;
    // The track of the text clip with the id, if there is one.
    std::optional<int> textLane(const QString& id) const;
    // `field` names a continuous edit; none makes the change one step.
    bool laneChange(const QString& id, const std::optional<QString>& field,
                    const std::function<void(editor_model::TimelineClipFields&)>& change);
    bool snapshotThen(const QString& id, const std::function<void(editor_model::TimelineClip&)>& change);
    // The undo step of a continuous edit of `key` (a clip and field), or of a one-step change.
    // Ends the edit under way and lets go of the slider's gesture.
    void closeEdit();
    void holdSlider();
    void continuousStep(const QString& key);
    void oneStep();
    // Shows `clip` (or nothing) and publishes its values.
    void show(std::optional<editor_model::TimelineClip> clip);

    QPointer<editor_model::EditorModel> model_;
    std::unique_ptr<ClipSetter> setter_;
    std::optional<editor_model::TimelineClip> shown_;
    // Where the shown clip stood in a list of how many clips, and whether no other
    // clip had its id: a change of that clip alone then finds it without a walk.
    qsizetype shownAt_ = -1;
    qsizetype shownOf_ = -1;
    bool shownAlone_ = false;
    QPointer<QObject> editor_;
    QPointer<QObject> renders_;
    QPointer<editor_model::EditorSession> session_;
    QMetaObject::Connection rendersConnection_;
    QQmlPropertyMap* fields_;
    std::optional<QString> openEdit_;  // the continuous edit whose step is on the stack
    // The model whose gesture a slider drag holds, from its first change to its end.
    QPointer<editor_model::EditorModel> sliderGesture_;
    bool ownSnapshot_ = false;
};

}  // namespace kestrova::inspectors
