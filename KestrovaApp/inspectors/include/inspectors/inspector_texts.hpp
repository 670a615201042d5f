#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrova::inspectors {

// The texts and ranges of the inspector rows, for the views.
class InspectorTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit InspectorTexts(QObject* parent = nullptr) : QObject(parent) {}

    // The value text of the slider with that label; "" for an unknown label.
    Q_INVOKABLE QString sliderText(const QString& label, double value) const;
    Q_INVOKABLE double sliderLower(const QString& label) const;
    Q_INVOKABLE double sliderUpper(const QString& label) const;
    // The clip field the slider edits.
    Q_INVOKABLE QString sliderField(const QString& label) const;
    Q_INVOKABLE QString stepperText(double value) const;
    Q_INVOKABLE QString timecode(double seconds) const;
};

}  // namespace kestrova::inspectors
