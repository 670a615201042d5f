#pragma once
// The installed program folder an update may replace, and whether it may.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"

namespace kestrova::shell::update {

// Whether the user may write into a folder (`faccessat` with AT_EACCESS by default).
using WritableCheck = std::function<bool(const std::filesystem::path&)>;
bool userMayWrite(const std::filesystem::path& folder);

// The running executable, from /proc/self/exe.
std::filesystem::path runningExecutable();

struct InstallLocation {
    std::filesystem::path root;    // the program folder, <root>/bin/kestrova
    std::filesystem::path parent;  // where the new version is staged beside it

    // The program folder of `executable` when all of these hold: it is
    // <root>/bin/kestrova; <root> is a real folder owned by the user on the same
    // filesystem as its parent; its marker names `platform`; the parent is
    // writable; and a public key is built in. Otherwise why not.
    static ve_core::expected<InstallLocation, std::string> find(const std::filesystem::path& executable,
                                                                std::string_view platform, bool haveKey,
                                                                const WritableCheck& writable = userMayWrite);
};

}  // namespace kestrova::shell::update
