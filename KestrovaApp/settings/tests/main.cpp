// The settings tests draw, so they need a GUI application with user folders of their own.
#include <QtQml/qqmlextensionplugin.h>

#include "kestrova/ve_ffi/interface_check.hpp"
#include "gui_test_main.hpp"

Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)

int main(int argc, char** argv) {
    return kestrova::testing::run_gui_tests(argc, argv, "kestrova-settings",
                                            [] { kestrova::ve_ffi::ensure_interface(); });
}
