#pragma once

#include "editor_model/editor_model.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kestrova::inspectors {

// What the Canvas tab shows of the project's size, frame rate and background, and
// its three choices. Changes go straight into the model and take no undo step.
class CanvasController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY canvasChanged)
    Q_PROPERTY(QString ratioAndRate READ ratioAndRate NOTIFY canvasChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY canvasChanged)
    Q_PROPERTY(QString background READ background NOTIFY canvasChanged)
    Q_PROPERTY(QStringList resolutionLabels READ resolutionLabels CONSTANT)
    Q_PROPERTY(QStringList frameRateLabels READ frameRateLabels CONSTANT)

public:
    explicit CanvasController(QObject* parent = nullptr);
    explicit CanvasController(editor_model::EditorModel& model, QObject* parent = nullptr);

    QObject* modelObject() const;
    void setModelObject(QObject* model);

    QString sizeText() const;
    QString ratioAndRate() const;
    QString rateText() const;
    QString background() const;
    QStringList resolutionLabels() const;
    QStringList frameRateLabels() const;

    // Both sides in one model change; an index outside the list does nothing.
    Q_INVOKABLE void chooseResolution(int index);
    Q_INVOKABLE void chooseFrameRate(int index);
    Q_INVOKABLE void setBackground(const QString& hex);

signals:
    void modelChanged();
    void canvasChanged();

private:
    void attach(editor_model::EditorModel* model);

    QPointer<editor_model::EditorModel> model_;
};

}  // namespace kestrova::inspectors
