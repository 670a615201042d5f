/*
 * Decides whether the running program sits in a folder that it can replace by itself, and gives
 * that folder with its parent. The executable's path is taken apart first; then ownership,
 * filesystem, release marker and write permission are checked. The first check that fails ends the
 * search with its reason as text.
 */
#include "shell/update/install_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/update/release_marker.hpp"

namespace kestrova::shell::update {

bool userMayWrite(const std::filesystem::path& folder) {
    // Creating or renaming an entry needs both write and search permission on the folder.
    // AT_EACCESS tests the effective user, the same one the ownership check in find compares with.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::filesystem::path runningExecutable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

ve_core::expected<InstallLocation, std::string> InstallLocation::find(const std::filesystem::path& executable,
                                                                      std::string_view platform, bool haveKey,
                                                                      const WritableCheck& writable) {
    auto refuse = [](std::string why) { return ve_core::unexpected(std::move(why)); };
    if (!haveKey) return refuse("no update key is built in");
    if (executable.filename() != "kestrova" || executable.parent_path().filename() != "bin") {
        return refuse("the program does not run from <folder>/bin/kestrova");
    }
    InstallLocation loc;
    loc.root = executable.parent_path().parent_path();
    loc.parent = loc.root.parent_path();
    // /opt/k/bin/kestrova gives the root /opt/k and the parent /opt. /bin/kestrova gives "/" for
    // both and is refused, as is a relative bin/kestrova, whose root is empty.
    if (loc.root.empty() || loc.parent.empty() || loc.root == loc.parent) return refuse("the program folder has no parent");

    struct stat root {};
    struct stat parent {};
    // lstat does not follow a symbolic link, so a linked program folder is refused; renaming it
    // would move the link and not the folder.
    if (::lstat(loc.root.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return refuse("the program folder is not a real folder");
    if (root.st_uid != ::geteuid()) return refuse("the program folder belongs to another user");
    // A rename cannot cross filesystems, so a program folder that is itself a mount point could
    // not be swapped.
    if (::stat(loc.parent.c_str(), &parent) != 0 || parent.st_dev != root.st_dev) {
        return refuse("the program folder is on another filesystem than its parent");
    }
    auto marker = readMarker(loc.root);
    if (!marker) return refuse("the program folder holds no release marker");
    if (marker->platform != platform) return refuse("the release marker names another platform");
    if (!writable(loc.parent)) return refuse("the folder of the program folder is not writable");
    return loc;
}

}  // namespace kestrova::shell::update
