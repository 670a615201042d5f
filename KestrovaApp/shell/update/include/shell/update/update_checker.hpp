#pragma once
// The process-wide update checker. Until the self-update work lands it never finds
// an update: `available` stays absent and `check()` does nothing.
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kestrova::shell::update {

class UpdateChecker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariant available READ available NOTIFY availableChanged)

public:
    // The one instance every window shares.
    static UpdateChecker& shared();
    static UpdateChecker* create(QQmlEngine*, QJSEngine*);

    // The newer version found, or undefined.
    QVariant available() const { return {}; }
    Q_INVOKABLE void check() {}

signals:
    void availableChanged();

private:
    UpdateChecker() = default;
};

}  // namespace kestrova::shell::update
