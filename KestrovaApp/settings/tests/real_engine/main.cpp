// The settings window over the real engine library, with user folders of its own and
// the stand-in browser first on PATH.
#include <QtQml/qqmlextensionplugin.h>

#include "kestrova/ve_ffi/interface_check.hpp"
#include "gui_test_main.hpp"

#include <cstdlib>
#include <string>

Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaSettingsPlugin)

int main(int argc, char** argv) {
    const char* path = std::getenv("PATH");
    const std::string browserPath = std::string(KESTROVA_TEST_BROWSER_DIR) + ":" + (path ? path : "/usr/bin:/bin");
    ::setenv("PATH", browserPath.c_str(), 1);
    ::setenv("KESTROVA_TOKEN_STORE", "file", 1);
    return kestrova::testing::run_gui_tests(argc, argv, "kestrova-settings-engine",
                                            [] { kestrova::ve_ffi::ensure_interface(); });
}
