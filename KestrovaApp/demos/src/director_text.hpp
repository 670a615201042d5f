/*
 * Declares a QML singleton without fields, whose methods compute their answers from the arguments
 * alone. With no properties and no signals of its own, a binding that calls it is evaluated again
 * only when something else it reads changes.
 */
#pragma once
// The demo director sheet's texts and rules, for its QML views.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrova::demos::qml {

class DirectorText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // A negative or non-finite size is treated as 0.
    Q_INVOKABLE QString byteLabel(double bytes) const;
    Q_INVOKABLE QString folderText(const QString& rel) const;
    Q_INVOKABLE bool fileMatches(const QString& query, const QString& rel) const;
    // "planning", "review", "picker" or "failure".
    Q_INVOKABLE QString phase(bool isListing, bool isPlanning, bool hasPlan, int fileCount) const;
    Q_INVOKABLE QString sceneNumberText(int index) const;
    Q_INVOKABLE QString durationText(double seconds) const;
    Q_INVOKABLE double stepDuration(double seconds, int direction) const;
    Q_INVOKABLE QString totalsText(int sceneCount, double totalSeconds) const;
    // The component count is capped at 4294967295.
    Q_INVOKABLE QString groundingText(double componentCount, int referenceCount) const;
};

}  // namespace kestrova::demos::qml
