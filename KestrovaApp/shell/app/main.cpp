// The kestrova program.
#include "demos/webpage/web_engine_startup.hpp"
#include "shell/app/kestrova_app.hpp"
#include "shell/update/program_restart.hpp"

#include <string>
#include <vector>

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KestrovaAppPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaBrowserPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaEditorPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaTimelinePlugin)
Q_IMPORT_QML_PLUGIN(KestrovaAssistantPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaInspectorsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaRenderPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaDemosPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUpdatePlugin)

int main(int argc, char** argv) {
    // Kept before the application object can take its own options out of argv.
    const std::vector<std::string> args(argv, argv + argc);
    // Off-screen pages need their settings before the application object exists.
    kestrova::demos::prepareWebEngine();
    const int status = kestrova::shell::run(argc, argv);
    // An installed update starts here, once the application object is gone.
    return kestrova::shell::update::finishWithRestart(status, args);
}
