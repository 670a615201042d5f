/*
 * Deletes what earlier updates left behind: old and staged program folders beside the current one,
 * and downloaded archives in the updates folder. Entries are listed, examined and removed relative
 * to an open folder descriptor, so renaming a parent path meanwhile does not redirect a deletion.
 * Symbolic links found as entries are removed as links or skipped, not followed. The start-up
 * clean-up reports no failures; what could not be removed simply stays.
 */
#include "shell/update/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/update/release_marker.hpp"

namespace kestrova::shell::update {
namespace {

// The names are collected before the caller deletes anything, because removing entries while
// readdir runs can disturb the listing. closedir also closes its descriptor, hence the dup; the
// copy shares its read position with dirFd and is therefore rewound first.
std::vector<std::string> entriesOf(int dirFd) {
    std::vector<std::string> names;
    const int copy = ::dup(dirFd);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

bool removeTreeAt(int dirFd, const char* name) {
    struct stat st {};
    // A name that is already gone counts as removed, here and in the unlink below.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return false;
    bool ok = true;
    // The recursive call stands before the && so that one failed child does not keep its siblings
    // from being removed.
    for (const auto& child : entriesOf(sub)) ok = removeTreeAt(sub, child.c_str()) && ok;
    ::close(sub);
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

bool removeTree(const std::filesystem::path& path) {
    const std::string parent = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = removeTreeAt(dir, path.filename().c_str());
    ::close(dir);
    return ok;
}

void removeLeftovers(const std::filesystem::path& root, const std::filesystem::path& updates) {
    const std::filesystem::path parent = root.parent_path();
    if (!parent.empty()) {
        const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            for (const auto& name : entriesOf(dir)) {
                if (!name.starts_with(".kestrova-old-") && !name.starts_with(".kestrova-staged-")) continue;
                struct stat st {};
                if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                // A matching name is not enough: the entry must be a real folder of this user and,
                // below, hold a readable release marker before its tree is deleted.
                if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
                const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                const bool marked = readMarkerAt(sub).has_value();
                ::close(sub);
                if (marked) removeTreeAt(dir, name.c_str());
            }
            ::close(dir);
        }
    }
    const int dir = ::open(updates.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    for (const auto& name : entriesOf(dir)) {
        if (!name.starts_with("kestrova-update-")) continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        ::unlinkat(dir, name.c_str(), 0);
    }
    ::close(dir);
}

}  // namespace kestrova::shell::update
