#pragma once

#include "editor_model/editor_model.hpp"
#include "inspectors/clip_setter.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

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

    // Continuous edits: straight into the clip, no undo step. `id` is the clip's id
    // text; false when nothing changed hands (no such clip or field, or a number
    // that is not finite).
    Q_INVOKABLE bool setNumber(const QString& id, const QString& field, double value);
    Q_INVOKABLE bool setFlag(const QString& id, const QString& field, bool value);
    // null or undefined removes a value the clip may lack.
    Q_INVOKABLE bool setText(const QString& id, const QString& field, const QVariant& value);
    // One-step actions: one undo snapshot, then the change; no snapshot when the
    // change would not happen.
    Q_INVOKABLE bool discreteNumber(const QString& id, const QString& field, double value);
    Q_INVOKABLE bool discreteFlag(const QString& id, const QString& field, bool value);
    Q_INVOKABLE bool discreteText(const QString& id, const QString& field, const QVariant& value);

    // Reads the model again; done by the model's own signals, public for callers
    // that change the model behind its back.
    void refresh();

signals:
    void modelChanged();
    void clipChanged();

private:
    void attach(editor_model::EditorModel* model);
    bool canSet(const QString& id, const QString& field, int type, const QVariant& value) const;

    QPointer<editor_model::EditorModel> model_;
    std::unique_ptr<ClipSetter> setter_;
    std::optional<editor_model::TimelineClip> shown_;
    QQmlPropertyMap* fields_;
};

}  // namespace kestrova::inspectors
