// The editor session against the real engine library, in a home folder of its own.
#include "kestrova/ve_ffi/interface_check.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    std::string home = (std::filesystem::temp_directory_path() / "kestrova-session-engine-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    // Completions come back to the main thread as queued calls.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    kestrova::ve_ffi::ensure_interface();
    const int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}
