/*
 * Finds the user's folders by the XDG conventions, shortens paths for display and creates folders
 * private to the user. Questions about the environment, the user database and settings files go
 * through SystemLookup and FileReader, whose functions may be empty and are then skipped; process
 * and process_file_reader supply the real ones. Most answers build on home_dir, and a folder that
 * cannot be determined comes back as nullopt. Candidate paths from variables pass through
 * absolute, so a relative value counts as unset.
 */
#include "ve_core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace ve_core::paths {
namespace {

constexpr std::string_view app_folder = "kestrova";

// An unset variable gives nullopt and an empty one an empty string. The name is copied because
// getenv needs a terminated string.
std::optional<std::string> process_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// Looks up the home folder of the real user id. With a hint of 1024 the six attempts use 1024,
// 4096, 16384, 65536, 262144 and 1048576 bytes; only ERANGE leads to another attempt.
std::optional<std::string> process_user_database_home() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no figure to offer, hence the fallback.
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
    // Entries larger than the hint exist; grow a few times, then give up.
    for (int attempt = 0; attempt < 6; ++attempt, size *= 4) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) continue;
        // A return code of 0 with found still null means that the user has no entry.
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        // pw_dir points into buffer, so the text must be copied out before the buffer is
        // destroyed.
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

// Settings files are a few lines; anything much larger is not one.
constexpr std::streamsize max_settings_file = 64 * 1024;

// Only regular files are opened, so a directory or pipe gives nullopt rather than a failed or
// blocking read. At most 65536 bytes are returned and a longer file is cut there without notice;
// gcount trims the string when the file is shorter.
std::optional<std::string> process_read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out(static_cast<std::size_t>(max_settings_file), '\0');
    in.read(out.data(), max_settings_file);
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The value of `<key>="..."` on one line of user-dirs.dirs, with "$HOME" at its
// start replaced; none for anything else, including a relative path. An empty
// key takes any "XDG_..._DIR".
std::optional<std::filesystem::path> user_dir_line(std::string_view line, std::string_view key,
                                                   const std::filesystem::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The name found here becomes the key, so the checks below serve both modes. It still views
    // the original characters, which remove_prefix does not touch.
    if (key.empty()) {
        const std::size_t end = line.find_first_of(" \t=");
        const std::string_view name = line.substr(0, end);
        if (!name.starts_with("XDG_") || !name.ends_with("_DIR")) return std::nullopt;
        key = name;
    }
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Requiring the equals sign here also rejects longer names that merely begin with the key,
    // such as XDG_VIDEOS_DIR_OLD for XDG_VIDEOS_DIR.
    if (line.empty() || line.front() != '=') return std::nullopt;
    line.remove_prefix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() != '"') return std::nullopt;
    line.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A backslash is dropped and the next character taken literally, so an escaped quote does
        // not end the value.
        if (c == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            value += c;
        }
    }
    if (!closed) return std::nullopt;
    constexpr std::string_view home_word = "$HOME";
    // The word must end the value or be followed by a slash: "$HOME/Films" is replaced, while
    // "$HOMEWORK" is not and then fails the absolute path test.
    if (value.starts_with(home_word) && (value.size() == home_word.size() || value[home_word.size()] == '/')) {
        // Leading slashes have to go, because joining home with an absolute path would discard
        // home.
        std::string rest = value.substr(home_word.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        return rest.empty() ? home : home / rest;
    }
    if (value.empty() || value.front() != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// Relative folders are ignored: nothing is ever put under the working folder.
std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value) {
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

// A base taken from the variable needs no home folder: /srv/data gives /srv/data plus app_folder.
// Otherwise app_folder goes under below_home in the home folder, or the result is nullopt if there
// is none.
std::optional<std::filesystem::path> xdg_dir(const SystemLookup& system, std::string_view variable,
                                              const char* below_home) {
    if (system.env) {
        if (auto base = absolute(system.env(variable))) return *base / app_folder;
    }
    auto home = home_dir(system);
    if (!home) return std::nullopt;
    return *home / below_home / app_folder;
}

}  // namespace

SystemLookup SystemLookup::process() { return SystemLookup{&process_env, &process_user_database_home}; }

FileReader process_file_reader() { return &process_read_file; }

// HOME comes first; if it is unset, empty or relative, the user database is asked, and its answer
// must be absolute too.
std::optional<std::filesystem::path> home_dir(const SystemLookup& system) {
    if (system.env) {
        if (auto home = absolute(system.env("HOME"))) return home;
    }
    if (system.user_database_home) {
        if (auto home = absolute(system.user_database_home())) return home;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir(const SystemLookup& system) {
    return xdg_dir(system, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> cache_dir(const SystemLookup& system) {
    return xdg_dir(system, "XDG_CACHE_HOME", ".cache");
}

namespace {

std::filesystem::path config_home(const SystemLookup& system, const std::filesystem::path& home) {
    if (system.env) {
        if (auto base = absolute(system.env("XDG_CONFIG_HOME"))) return *base;
    }
    return home / ".config";
}

}  // namespace

// Falls back to Videos in the home folder when the settings file cannot be read or has no usable
// line. A malformed later line does not cancel an earlier good one.
std::optional<std::filesystem::path> videos_dir(const SystemLookup& system, const FileReader& read_file) {
    auto home = home_dir(system);
    if (!home) return std::nullopt;
    const std::filesystem::path config = config_home(system, *home);
    if (read_file) {
        if (auto text = read_file(config / "user-dirs.dirs")) {
            // The last line that names the folder wins, as the file's own tools read it.
            std::optional<std::filesystem::path> found;
            std::istringstream lines(*text);
            for (std::string line; std::getline(lines, line);) {
                if (auto dir = user_dir_line(line, "XDG_VIDEOS_DIR", *home)) found = std::move(dir);
            }
            if (found) return found;
        }
    }
    return *home / "Videos";
}

std::optional<std::filesystem::path> projects_dir(const SystemLookup& system, const FileReader& read_file) {
    auto videos = videos_dir(system, read_file);
    if (!videos) return std::nullopt;
    return *videos / "Kestrova";
}

// Collects candidates without checking that they exist and without removing repeats; the videos
// folder, for example, can appear twice. Without a home folder, entries that depend on it are left
// out.
std::vector<std::filesystem::path> user_folders(const SystemLookup& system, const FileReader& read_file) {
    std::vector<std::filesystem::path> out;
    const auto home = home_dir(system);
    if (home) out.push_back(*home);
    const auto env = [&](std::string_view name) { return system.env ? system.env(name) : std::nullopt; };
    // The base folders, each from its variable when that is absolute, else its default.
    struct Base {
        std::string_view variable;
        // Null means that there is no default, so the folder is listed only when its variable is
        // absolute.
        const char* below_home;
    };
    for (const Base& base : {Base{"XDG_DATA_HOME", ".local/share"}, Base{"XDG_CONFIG_HOME", ".config"},
                             Base{"XDG_CACHE_HOME", ".cache"}, Base{"XDG_STATE_HOME", ".local/state"},
                             Base{"XDG_RUNTIME_DIR", nullptr}}) {
        if (auto dir = absolute(env(base.variable))) {
            out.push_back(*dir);
        } else if (home && base.below_home != nullptr) {
            out.push_back(*home / base.below_home);
        }
    }
    // The lists of system folders, with their defaults.
    struct SystemList {
        std::string_view variable;
        std::string_view fallback;
    };
    for (const SystemList& system_list :
         {SystemList{"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}, SystemList{"XDG_CONFIG_DIRS", "/etc/xdg"}}) {
        auto value = env(system_list.variable);
        // The view points into value, which therefore has to outlive the loop below.
        std::string_view list = value && !value->empty() ? std::string_view(*value) : system_list.fallback;
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            // Relative and empty entries are skipped one by one: "/a::b:/c" adds /a and /c. The
            // defaults are not brought back if nothing remains.
            if (auto dir = absolute(std::string(list.substr(0, colon)))) out.push_back(*dir);
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        }
    }
    if (home) {
        // The folders user-dirs.dirs names, and their usual names besides.
        for (const char* name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates",
                                 "Videos"}) {
            out.push_back(*home / name);
        }
        if (read_file) {
            if (auto text = read_file(config_home(system, *home) / "user-dirs.dirs")) {
                std::istringstream lines(*text);
                for (std::string line; std::getline(lines, line);) {
                    if (auto dir = user_dir_line(line, {}, *home)) out.push_back(std::move(*dir));
                }
            }
        }
    }
    for (const auto& dir : {data_dir(system), cache_dir(system), projects_dir(system, read_file)}) {
        if (dir) out.push_back(*dir);
    }
    return out;
}

// With home /home/u/, the path /home/u becomes "~" and /home/u/clips becomes "~/clips", while
// /home/user2 stays whole because the match includes the slash. A home of "/" shortens only the
// path "/" itself.
std::string with_home_abbreviated(const std::filesystem::path& path, const SystemLookup& system) {
    auto home = home_dir(system);
    std::string text = path.string();
    if (!home) return text;
    std::string prefix = home->string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (text == prefix) return "~";
    if (prefix != "/" && text.starts_with(prefix + "/")) return "~" + text.substr(prefix.size());
    return text;
}

// An error_code converts to true when it holds an error, so the negation gives true for success.
bool make_private_dirs(const std::filesystem::path& dir) { return !create_private_dirs(dir); }

// Creates the path one element at a time, parents first. New folders get mode 0700 at most, and
// existing ones keep their permissions. A failure part way leaves the folders already made in
// place.
std::error_code create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::filesystem::path partial;
    for (const auto& part : dir) {
        if (part.empty()) continue;  // the empty last element of a trailing separator
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    struct stat info {};
    // EEXIST is also what mkdir reports for a plain file, so the final path is checked to be a
    // directory; stat follows symbolic links.
    if (::stat(dir.c_str(), &info) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace ve_core::paths
