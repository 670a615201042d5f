// The editor's export of projects kept by the real engine library, in a home of its own.
#include "gui_test_main.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"

int main(int argc, char** argv) {
    return kestrova::testing::run_gui_tests(argc, argv, "kestrova-export-engine",
                                            [] { kestrova::ve_ffi::ensure_interface(); });
}
