/*
 * Turns the model's project size, frame rate and background into texts for the views, and passes
 * menu choices back to the model. No canvas value is kept here: the text getters read the model
 * each time and give an empty string without one. A choice does not announce anything itself; the
 * model's change signals, forwarded as canvasChanged, make the views read again.
 */
#include "inspectors/canvas_controller.hpp"

#include "inspectors/canvas_texts.hpp"

namespace kestrova::inspectors {

using editor_model::EditorModel;

CanvasController::CanvasController(QObject* parent) : QObject(parent) {}

CanvasController::CanvasController(EditorModel& model, QObject* parent) : QObject(parent) { attach(&model); }

QObject* CanvasController::modelObject() const { return model_.data(); }

void CanvasController::setModelObject(QObject* model) {
    // An object of another type casts to null, so it detaches the current model just as passing
    // null does.
    auto* typed = qobject_cast<EditorModel*>(model);
    if (typed == model_.data()) return;
    attach(typed);
    emit modelChanged();
}

void CanvasController::attach(EditorModel* model) {
    // Without this, a replaced model that is still alive would go on triggering canvasChanged
    // here.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model) {
        connect(model, &EditorModel::projWidthChanged, this, &CanvasController::canvasChanged);
        connect(model, &EditorModel::projHeightChanged, this, &CanvasController::canvasChanged);
        connect(model, &EditorModel::frameRateChanged, this, &CanvasController::canvasChanged);
        connect(model, &EditorModel::bgColorChanged, this, &CanvasController::canvasChanged);
    }
    emit canvasChanged();
}

QString CanvasController::sizeText() const {
    if (!model_) return {};
    // The namespace must be spelled out, since the member of the same name hides the free
    // function.
    return QString::fromStdString(inspectors::sizeText(model_->projWidth(), model_->projHeight()));
}

QString CanvasController::ratioAndRate() const {
    if (!model_) return {};
    return QString::fromStdString(
        inspectors::ratioAndRate(model_->projWidth(), model_->projHeight(), model_->frameRate()));
}

QString CanvasController::rateText() const {
    if (!model_) return {};
    return QString::fromStdString(inspectors::rateText(model_->frameRate()));
}

QString CanvasController::background() const { return model_ ? model_->bgColor() : QString(); }

QStringList CanvasController::resolutionLabels() const {
    QStringList out;
    for (const ResPreset& p : resPresets) {
        out.append(QString::fromUtf8(p.label.data(), static_cast<qsizetype>(p.label.size())));
    }
    return out;
}

QStringList CanvasController::frameRateLabels() const {
    QStringList out;
    for (int rate : frameRateChoices) out.append(QString::fromStdString(inspectors::rateText(rate)));
    return out;
}

void CanvasController::chooseResolution(int index) {
    // The index counts in the order of resolutionLabels(), so 3 gives 1280 by 720; a view's -1 for
    // no selection is ignored.
    if (!model_ || index < 0 || index >= static_cast<int>(resPresets.size())) return;
    const ResPreset& p = resPresets[static_cast<std::size_t>(index)];
    model_->setProjectSize(p.width, p.height);
}

void CanvasController::chooseFrameRate(int index) {
    if (!model_ || index < 0 || index >= static_cast<int>(frameRateChoices.size())) return;
    model_->setFrameRate(frameRateChoices[static_cast<std::size_t>(index)]);
}

void CanvasController::setBackground(const QString& hex) {
    if (model_) model_->setBgColor(hex);
}

}  // namespace kestrova::inspectors
