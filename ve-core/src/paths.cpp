#include "ve_core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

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

}  // namespace

SystemLookup SystemLookup::process() { return SystemLookup{&process_env, &process_user_database_home}; }

std::optional<std::filesystem::path> home_dir(const SystemLookup& system) {
    if (system.env) {
        auto home = system.env("HOME");
        if (home && !home->empty()) return std::filesystem::path(*home);
    }
    if (system.user_database_home) {
        auto home = system.user_database_home();
        if (home && !home->empty()) return std::filesystem::path(*home);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir(const SystemLookup& system) {
    if (system.env) {
        auto xdg = system.env("XDG_DATA_HOME");
        if (xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
            return std::filesystem::path(*xdg) / app_folder;
        }
    }
    auto home = home_dir(system);
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / app_folder;
}

}  // namespace ve_core::paths
