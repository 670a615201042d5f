// The writing half of ConfinedRoot: every step goes through a folder descriptor
// reached from the root without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "ve_core/fs/confined_root.hpp"

namespace ve_core::fs {
namespace {

std::error_code errno_code() { return {errno, std::generic_category()}; }

// Deeper than any folder this program makes; a deeper tree is refused rather
// than walked with one descriptor per level.
constexpr int max_removal_depth = 256;

int open_below(int parent, const char* name) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool plain_name(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// The names in an open folder, "." and ".." left out.
ve_core::expected<std::vector<std::string>, std::error_code> names_in(int folder) {
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return ve_core::unexpected(errno_code());
    DIR* stream = ::fdopendir(own);
    if (stream == nullptr) {
        auto code = errno_code();
        ::close(own);
        return ve_core::unexpected(code);
    }
    ::rewinddir(stream);
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* e = ::readdir(stream)) {
        const std::string name(e->d_name);
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int failed = errno;
    ::closedir(stream);
    if (failed != 0) return ve_core::unexpected(std::error_code(failed, std::generic_category()));
    return names;
}

std::error_code remove_at(int parent, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::error_code{} : errno_code();
    }
    if (S_ISDIR(st.st_mode)) {
        if (depth >= max_removal_depth) return std::make_error_code(std::errc::filename_too_long);
        const int fd = open_below(parent, name.c_str());
        if (fd >= 0) {
            OpenFolder folder(fd);
            auto names = names_in(folder.fd());
            if (!names.has_value()) return names.error();
            for (const auto& inner : *names) {
                if (auto code = remove_at(folder.fd(), inner, depth + 1)) return code;
            }
            if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
            return errno_code();
        }
        // Swapped for a link or a file since it was looked at: removed as that
        // (O_DIRECTORY with O_NOFOLLOW reports a link as ENOTDIR).
        if (errno == ENOENT) return {};
        if (errno != ELOOP && errno != ENOTDIR) return errno_code();
    }
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    return errno_code();
}

}  // namespace

void OpenFolder::close() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

ve_core::expected<OpenFolder, std::error_code> ConfinedRoot::open_folder(const std::filesystem::path& relative,
                                                                         bool create) const {
    if (relative.is_absolute()) return ve_core::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        // The empty last element of a trailing separator.
        if (part.native().empty()) continue;
        if (!plain_name(part.native())) return ve_core::unexpected(std::make_error_code(std::errc::invalid_argument));
        parts.push_back(part.native());
    }
    // Opens the root and walks `names` from it, no link allowed.
    const auto walk_plain = [&](const std::vector<std::string>& names) -> ve_core::expected<OpenFolder, std::error_code> {
        int fd;
        do {
            fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return ve_core::unexpected(errno_code());
        OpenFolder current(fd);
        for (const auto& name : names) {
            const int next = open_below(current.fd(), name.c_str());
            if (next < 0) return ve_core::unexpected(errno_code());
            current = OpenFolder(next);
        }
        return current;
    };

    auto current = walk_plain({});
    if (!current.has_value()) return current;
    std::vector<std::string> walked;
    for (const auto& name : parts) {
        int next = open_below(current->fd(), name.c_str());
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current->fd(), name.c_str(), 0777) == 0) {
                // The new folder's entry is on disk before anything is renamed into it.
                (void)::fsync(current->fd());
            } else if (errno != EEXIST) {
                return ve_core::unexpected(errno_code());
            }
            next = open_below(current->fd(), name.c_str());
        }
        if (next >= 0) {
            current = OpenFolder(next);
            walked.push_back(name);
            continue;
        }
        // O_DIRECTORY with O_NOFOLLOW reports a link as ENOTDIR on Linux.
        const auto code = errno_code();
        struct stat st {};
        if ((code != std::errc::too_many_symbolic_link_levels && code != std::errc::not_a_directory) ||
            ::fstatat(current->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            return ve_core::unexpected(code);
        }
        // A link is followed only to a folder inside the root, which is then
        // reached afresh from the root along its own path, links refused: a link
        // swapped in meanwhile fails instead of leading out.
        std::filesystem::path so_far;
        for (const auto& w : walked) so_far /= w;
        auto target = resolve(so_far / name);
        if (!target) return ve_core::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        walked.clear();
        for (const auto& p : target->lexically_relative(root_)) {
            if (p.native() != "." && !p.native().empty()) walked.push_back(p.native());
        }
        current = walk_plain(walked);
        if (!current.has_value()) return current;
    }
    return current;
}

std::error_code ConfinedRoot::remove_entry(const std::filesystem::path& relative) const {
    const std::string name = relative.filename().native();
    if (!plain_name(name)) return std::make_error_code(std::errc::invalid_argument);
    auto parent = open_folder(relative.parent_path(), false);
    if (!parent.has_value()) return parent.error();
    return remove_at(parent->fd(), name, 0);
}

}  // namespace ve_core::fs
