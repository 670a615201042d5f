#include "inspectors/properties_controller.hpp"

#include "inspectors/clip_fields.hpp"
#include "inspectors/clip_header.hpp"

#include <QVariantMap>

#include <cmath>

namespace kestrova::inspectors {

using editor_model::EditorModel;
using editor_model::TimelineClip;

namespace {

enum FieldType { number, flag, text };

QUuid uuidOf(const QString& id) { return QUuid::fromString(id); }

std::optional<QString> optionalText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
}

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

PropertiesController::~PropertiesController() = default;

QObject* PropertiesController::modelObject() const { return model_.data(); }

void PropertiesController::setModelObject(QObject* model) {
    auto* typed = qobject_cast<EditorModel*>(model);
    if (typed == model_.data()) return;
    attach(typed);
    emit modelChanged();
}

void PropertiesController::attach(EditorModel* model) {
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    setter_ = model ? std::make_unique<ClipSetter>(*model) : nullptr;
    if (model) {
        connect(model, &EditorModel::clipsChanged, this, [this](const QList<QUuid>& ids) {
            // Changes of other clips leave the one shown as it is.
            if (!ids.isEmpty() && shown_ && !ids.contains((*shown_)->id) && model_->selected() &&
                *model_->selected() == (*shown_)->id) {
                return;
            }
            refresh();
        });
        connect(model, &EditorModel::selectedChanged, this, &PropertiesController::refresh);
        connect(model, &QObject::destroyed, this, [this] {
            setter_.reset();
            refresh();
        });
    }
    refresh();
}

void PropertiesController::refresh() {
    std::optional<TimelineClip> found;
    if (model_ && model_->selected()) {
        const QUuid& id = *model_->selected();
        for (const TimelineClip& clip : model_->clips()) {
            if (clip->id == id) {
                found = clip;
                break;
            }
        }
    }
    shown_ = std::move(found);
    if (shown_) {
        for (const ClipField& field : clipFields()) {
            fields_->insert(QString::fromUtf8(field.name.data(), static_cast<qsizetype>(field.name.size())),
                            fieldValue(*shown_, field));
        }
    }
    emit clipChanged();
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

bool PropertiesController::setNumber(const QString& id, const QString& field, double value) {
    return setter_ && setter_->setNumber(uuidOf(id), field.toStdString(), value);
}

bool PropertiesController::setFlag(const QString& id, const QString& field, bool value) {
    return setter_ && setter_->setFlag(uuidOf(id), field.toStdString(), value);
}

bool PropertiesController::setText(const QString& id, const QString& field, const QVariant& value) {
    return setter_ && setter_->setText(uuidOf(id), field.toStdString(), optionalText(value));
}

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
            if (std::holds_alternative<TextField>(f->member)) {
                if (!optionalText(value)) return false;
            } else if (!std::holds_alternative<OptionalTextField>(f->member)) {
                return false;
            }
    }
    return setter_->hasClip(uuidOf(id));
}

bool PropertiesController::discreteNumber(const QString& id, const QString& field, double value) {
    if (!canSet(id, field, number, value)) return false;
    model_->snapshotForUndo();
    return setNumber(id, field, value);
}

bool PropertiesController::discreteFlag(const QString& id, const QString& field, bool value) {
    if (!canSet(id, field, flag, value)) return false;
    model_->snapshotForUndo();
    return setFlag(id, field, value);
}

bool PropertiesController::discreteText(const QString& id, const QString& field, const QVariant& value) {
    if (!canSet(id, field, text, value)) return false;
    model_->snapshotForUndo();
    return setText(id, field, value);
}

}  // namespace kestrova::inspectors
