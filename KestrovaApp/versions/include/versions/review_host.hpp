#pragma once
// The process-wide review share host: one shared cut at a time, streamed from this
// computer. Until review sharing is built it stays idle unless a test sets it.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kestrova::versions {

class ReviewHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "idle", "exporting", "live" or "failed".
    Q_PROPERTY(QString state READ stateText NOTIFY stateChanged)
    // The link while live; the message when failed; empty otherwise.
    Q_PROPERTY(QString detail READ detail NOTIFY stateChanged)
    Q_PROPERTY(QString projectPath READ projectPath NOTIFY stateChanged)

public:
    enum class State { idle, exporting, live, failed };

    static ReviewHost& shared();
    static ReviewHost* create(QQmlEngine*, QJSEngine*);

    State state() const { return state_; }
    QString stateText() const;
    const QString& detail() const { return detail_; }
    const QString& projectPath() const { return projectPath_; }

    // `detail` is the link when live and the message when failed; `projectPath`
    // is the project whose cut is shared.
    void setState(State state, QString detail = {}, QString projectPath = {});

    // True while the host is live and shares that project.
    Q_INVOKABLE bool reviewLive(const QString& projectPath) const;

signals:
    void stateChanged();

private:
    ReviewHost() = default;

    State state_ = State::idle;
    QString detail_;
    QString projectPath_;
};

}  // namespace kestrova::versions
