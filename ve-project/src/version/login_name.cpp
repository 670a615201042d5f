/*
 * Looks up the account name of the process's effective user in the password database and answers
 * "Unknown" whenever no usable UTF-8 name comes back.
 */
#include "ve_project/version/login_name.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ve_core/utf8.hpp"

namespace ve_project {

std::string effective_login_name() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit. Starting at 4096, six tries end with 4096 *
    // 4^5 bytes, which is 4 MiB.
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
    // Entries larger than the hint exist; grow a few times, then give up.
    for (int attempt = 0; attempt < 6; ++attempt, size *= 4) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) continue;
        if (rc != 0 || found == nullptr || found->pw_name == nullptr) break;
        std::string name(found->pw_name);
        if (name.empty() || !ve_core::utf8::is_valid(name)) break;
        return name;
    }
    return "Unknown";
}

}  // namespace ve_project
