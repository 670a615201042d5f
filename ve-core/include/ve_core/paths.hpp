#pragma once
// Where the application keeps its files on this machine. The lookups of the
// environment and of the user database are passed in, so every branch of the
// rules can be exercised; `SystemLookup::process()` gives the real ones.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ve_core::paths {

struct SystemLookup {
    // The value of an environment variable, or none when it is unset.
    std::function<std::optional<std::string>(std::string_view name)> env;
    // The home folder of the current user's entry in the user database, or
    // none when there is no entry.
    std::function<std::optional<std::string>()> user_database_home;

    static SystemLookup process();
};

// `HOME` when it is an absolute path, else the user database's home when that is
// absolute, else none.
std::optional<std::filesystem::path> home_dir(const SystemLookup& system = SystemLookup::process());

// `$XDG_DATA_HOME/kestrova` when that variable holds an absolute path (a
// relative one is ignored), else `<home>/.local/share/kestrova`; none without
// a home, so that nothing is ever put under the working folder. Creates nothing.
std::optional<std::filesystem::path> data_dir(const SystemLookup& system = SystemLookup::process());

// `$XDG_CACHE_HOME/kestrova` when absolute, else `<home>/.cache/kestrova`; none
// without a home. Creates nothing.
std::optional<std::filesystem::path> cache_dir(const SystemLookup& system = SystemLookup::process());

// The contents of a small settings file, or none when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;
FileReader process_file_reader();

// The user's videos folder: XDG_VIDEOS_DIR of `user-dirs.dirs` in the settings
// folder (`$XDG_CONFIG_HOME` when absolute, else `<home>/.config`), a value being
// "$HOME/..." or an absolute path in double quotes; else `<home>/Videos`. None
// without a home. Creates nothing.
std::optional<std::filesystem::path> videos_dir(const SystemLookup& system = SystemLookup::process(),
                                               const FileReader& read_file = process_file_reader());

// Where new projects go: `<videos>/Kestrova`. None without a home. Creates nothing.
std::optional<std::filesystem::path> projects_dir(const SystemLookup& system = SystemLookup::process(),
                                                 const FileReader& read_file = process_file_reader());

// The folders that hold the user's own files and settings, which no operation may
// remove or turn into a project, whatever they hold: the home folder; the base
// folders of data, settings, caches, state and run-time files (each from its
// variable, or its default); the system's data and settings folders
// (XDG_DATA_DIRS, XDG_CONFIG_DIRS); the folders `user-dirs.dirs` names and the
// usual ones in the home (Desktop, Documents, ...); this program's data and cache
// folders and its projects folder. As written, none made canonical; folders that
// do not exist are listed too.
std::vector<std::filesystem::path> user_folders(const SystemLookup& system = SystemLookup::process(),
                                                const FileReader& read_file = process_file_reader());

// `path` with the home folder written "~" when it lies inside it ("~/Videos/Kestrova").
std::string with_home_abbreviated(const std::filesystem::path& path,
                                  const SystemLookup& system = SystemLookup::process());

// Creates `dir` and its missing parents with mode 0700 (folders that exist are left
// as they are). False when the folder does not exist afterwards.
bool make_private_dirs(const std::filesystem::path& dir);

// The same, reporting why it failed (empty on success).
std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace ve_core::paths
