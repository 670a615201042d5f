// Folders and programs of this checkout and its build that tests, benchmarks and the source-tree
// fallbacks need. Each target's values live in one small generated source
// (kestrova_target_paths() in cmake/KestrovaModule.cmake), so no other unit's
// compile command names a checkout folder and the compiler cache is shared by
// every checkout. Test and benchmark targets get this header with their
// precompiled headers (a library source includes it); a function a target was
// not given fails to link.
#pragma once

namespace kestrova_paths {
const char* test_data_dir();
const char* test_artifacts_dir();
const char* quick_test_source_dir();
const char* source_assets_dir();
const char* build_bin_dir();
const char* icons_dir();
const char* test_browser_dir();
const char* bench_data_dir();
const char* settings_quit_probe();
const char* reelcore_path();
const char* relay_program();
const char* source_dir();
}  // namespace kestrova_paths

#define KESTROVA_TEST_DATA_DIR (::kestrova_paths::test_data_dir())
#define KESTROVA_TEST_ARTIFACTS_DIR (::kestrova_paths::test_artifacts_dir())
#define QUICK_TEST_SOURCE_DIR (::kestrova_paths::quick_test_source_dir())
#define KESTROVA_SOURCE_ASSETS_DIR (::kestrova_paths::source_assets_dir())
#define KESTROVA_BUILD_BIN_DIR (::kestrova_paths::build_bin_dir())
#define KESTROVA_ICONS_DIR (::kestrova_paths::icons_dir())
#define KESTROVA_TEST_BROWSER_DIR (::kestrova_paths::test_browser_dir())
#define KESTROVA_BENCH_DATA_DIR (::kestrova_paths::bench_data_dir())
#define KESTROVA_SETTINGS_QUIT_PROBE (::kestrova_paths::settings_quit_probe())
#define KESTROVA_REELCORE_PATH (::kestrova_paths::reelcore_path())
#define KESTROVA_RELAY_PROGRAM (::kestrova_paths::relay_program())
#define KESTROVA_SOURCE_DIR (::kestrova_paths::source_dir())
