// The shell's tests draw, so they need a GUI application with user folders of their
// own. The engine's interface check is left to each test: the start-up tests watch it
// happen in a process of their own.
#include <QtQml/qqmlextensionplugin.h>

#include "gui_test_main.hpp"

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

#include <cstdlib>

int main(int argc, char** argv) {
    return kestrova::testing::run_gui_tests(argc, argv, "kestrova-shell", [] {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The start-up update check asks a closed loopback port: no test reaches out.
        ::setenv("KESTROVA_UPDATE_URL", "http://127.0.0.1:9/", 1);
    });
}
