// The review tests draw and keep settings, so they run with user folders of their own.
#include <QtQml/qqmlextensionplugin.h>

#include "gui_test_main.hpp"

Q_IMPORT_QML_PLUGIN(KestrovaVersionsPlugin)
Q_IMPORT_QML_PLUGIN(KestrovaUiKitPlugin)

int main(int argc, char** argv) {
    ::setenv("KESTROVA_STUN_URL", "none", 1);
    return kestrova::testing::run_gui_tests(argc, argv, "kestrova-review");
}
