// The editor's tests draw, so they need a GUI application with user folders of their
// own: caches, view states and the application's defaults are the tests' own.
#include <QtQml/qqmlextensionplugin.h>

#include "gui_test_main.hpp"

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
    return kestrova::testing::run_gui_tests(argc, argv, "kestrova-editor");
}
