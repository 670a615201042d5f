#include "shell/update/update_checker.hpp"

#include <QQmlEngine>

namespace kestrova::shell::update {

UpdateChecker& UpdateChecker::shared() {
    static UpdateChecker* instance = new UpdateChecker;  // lives as long as the process
    return *instance;
}

UpdateChecker* UpdateChecker::create(QQmlEngine*, QJSEngine*) {
    UpdateChecker* instance = &shared();
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

}  // namespace kestrova::shell::update
