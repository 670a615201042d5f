#include "ve_core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ve_core::paths {
namespace {

constexpr std::string_view app_folder = "kestrova";

std::optional<std::string> process_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> process_user_database_home() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
    // Entries larger than the hint exist; grow a few times, then give up.
    for (int attempt = 0; attempt < 6; ++attempt, size *= 4) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) continue;
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

// Relative folders are ignored: nothing is ever put under the working folder.
std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value) {
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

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

bool make_private_dirs(const std::filesystem::path& dir) { return !create_private_dirs(dir); }

std::error_code create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::filesystem::path partial;
    for (const auto& part : dir) {
        if (part.empty()) continue;  // the empty last element of a trailing separator
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    return {};
}

}  // namespace ve_core::paths
