/*
 * Deletes temporary files left behind by processes that no longer exist. The owner's pid is read
 * from the file name just after the mark, and a file goes only if that process is gone.
 */
#include "ve_core/orphaned_temporaries.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

namespace ve_core {

std::optional<pid_t> owner_pid_in_name(std::string_view name, std::size_t at) noexcept {
    if (at > name.size()) return std::nullopt;
    std::size_t end = at;
    pid_t pid = 0;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end])) != 0) {
        // Nine digits at most: 999999999 still fits a 32-bit pid_t, so the multiplication cannot
        // overflow.
        if (end - at == 9) return std::nullopt;
        pid = pid * 10 + (name[end] - '0');
        ++end;
    }
    if (end == at || end >= name.size() || name[end] != '-') return std::nullopt;
    return pid;
}

// Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone counts
// as gone; zero and negative pids would address process groups.
bool owner_process_gone(pid_t pid) noexcept { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

std::size_t remove_orphaned_temporaries(const std::filesystem::path& folder, std::string_view mark) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().native();
        const auto at = name.rfind(mark);
        if (name.empty() || name[0] != '.' || at == std::string::npos) continue;
        const auto pid = owner_pid_in_name(name, at + mark.size());
        struct stat st {};
        if (!pid || !owner_process_gone(*pid) || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace ve_core
