// The Versions tab against the real engine, in a home folder of its own.
#include "gui_test_main.hpp"

int main(int argc, char** argv) { return kestrova::testing::run_gui_tests(argc, argv, "kestrova-versions-engine"); }
