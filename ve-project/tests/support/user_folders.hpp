#pragma once
// A temporary home folder for tests that read and write per-user files: HOME points
// at it and XDG_DATA_HOME and XDG_CONFIG_HOME are unset while the object lives (so
// the data and settings folders, user-dirs.dirs included, are the home's); all are
// restored after.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "ve_core/durable_file.hpp"
#include "ve_test/scoped_env.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_project::testing {

using ScopedEnv = ve_test::ScopedEnv;

using TempDir = ve_test::TempDir;

class UserFolders {
public:
    UserFolders()
        : home_env_("HOME", home_.path().string()),
          data_env_("XDG_DATA_HOME", std::nullopt),
          config_env_("XDG_CONFIG_HOME", std::nullopt) {}
    const std::filesystem::path& home() const noexcept { return home_.path(); }
    std::filesystem::path data_dir() const { return home_.path() / ".local/share/kestrova"; }

private:
    TempDir home_;
    ScopedEnv home_env_;
    ScopedEnv data_env_;
    ScopedEnv config_env_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The durable writes' temporaries left in `dir` (and below it when `recursive`).
inline std::size_t temporaries_in(const std::filesystem::path& dir, bool recursive = false) {
    std::size_t n = 0;
    auto count = [&](const std::filesystem::path& p) { n += ve_core::is_durable_temporary_name(p.filename().native()); };
    if (recursive) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) count(e.path());
    } else {
        for (const auto& e : std::filesystem::directory_iterator(dir)) count(e.path());
    }
    return n;
}

}  // namespace ve_project::testing
