#include "versions/review_host.hpp"

#include <QQmlEngine>

namespace kestrova::versions {

ReviewHost& ReviewHost::shared() {
    static ReviewHost* instance = new ReviewHost;  // lives as long as the process
    return *instance;
}

ReviewHost* ReviewHost::create(QQmlEngine*, QJSEngine*) {
    ReviewHost* instance = &shared();
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

QString ReviewHost::stateText() const {
    switch (state_) {
    case State::idle: return QStringLiteral("idle");
    case State::exporting: return QStringLiteral("exporting");
    case State::live: return QStringLiteral("live");
    case State::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

void ReviewHost::setState(State state, QString detail, QString projectPath) {
    if (state_ == state && detail_ == detail && projectPath_ == projectPath) return;
    state_ = state;
    detail_ = std::move(detail);
    projectPath_ = std::move(projectPath);
    emit stateChanged();
}

bool ReviewHost::reviewLive(const QString& projectPath) const {
    return state_ == State::live && !projectPath.isEmpty() && projectPath_ == projectPath;
}

}  // namespace kestrova::versions
