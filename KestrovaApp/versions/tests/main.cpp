// The Versions tests draw, so they run with user folders of their own.
#include <QtQml/qqmlextensionplugin.h>

#include "gui_test_main.hpp"

Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

int main(int argc, char** argv) { return kestrova::testing::run_gui_tests(argc, argv, "kestrova-versions"); }
