#pragma once
// The user's folders, following the XDG base-directory rules. Every place the engine
// or the application keeps per-user files comes from here. No home folder means no
// folder at all: callers fail or skip, and nothing is ever written relative to the
// working directory.
#include <filesystem>
#include <optional>

namespace ve_core::paths {

// $HOME when it is an absolute path, else the password database's entry for the user.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME/kestrova when that is absolute, else <home>/.local/share/kestrova.
std::optional<std::filesystem::path> data_dir();

// $XDG_CACHE_HOME/kestrova when that is absolute, else <home>/.cache/kestrova.
std::optional<std::filesystem::path> cache_dir();

// Creates `dir` and its missing parents with mode 0700 (folders that exist are left
// as they are). False when the folder does not exist afterwards.
bool make_private_dirs(const std::filesystem::path& dir);

}  // namespace ve_core::paths
