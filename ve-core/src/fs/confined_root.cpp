/*
 * Lists, resolves and reads files under one root folder, kept in canonical form. Paths are
 * resolved through realpath first and compared with the root afterwards, so links and ".." are
 * judged by where they lead. list and resolve apply that check to links and relative paths; list,
 * file_size and read_text take their own path argument as given, so it should already have been
 * resolved.
 */
#include "ve_core/fs/confined_root.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "ve_core/utf8.hpp"

namespace ve_core::fs {

namespace {

// Every component must exist, or realpath fails and the result is empty. The buffer it returns is
// malloc'd and has to be freed here.
std::optional<std::filesystem::path> canonical_of(const std::filesystem::path& p) {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

DirIdentity identity_of(const struct stat& st) {
    return DirIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Closes a descriptor or directory stream on every way out.
struct DirCloser {
    DIR* dir;
    ~DirCloser() {
        if (dir != nullptr) ::closedir(dir);
    }
};
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<ConfinedRoot> ConfinedRoot::open(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    auto root = canonical_of(folder);
    if (!root) return std::nullopt;
    struct stat st {};
    if (::stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return ConfinedRoot(std::move(*root), identity_of(st));
}

// Compares whole components, not characters: root /srv/a does not contain /srv/ab, though the
// string is a prefix. The root contains itself. The argument must be canonical, since ".." is
// compared literally.
bool ConfinedRoot::contains(const std::filesystem::path& canonical) const {
    auto r = root_.begin();
    auto c = canonical.begin();
    for (; r != root_.end(); ++r, ++c) {
        // "/" ends in an empty component when written "/"; a trailing empty one
        // matches anything below.
        if (r->empty() && std::next(r) == root_.end()) return true;
        if (c == canonical.end() || *r != *c) return false;
    }
    return true;
}

std::optional<std::vector<ListedEntry>> ConfinedRoot::list(const std::filesystem::path& dir) const {
    if (list_hook_ && !list_hook_(dir)) return std::nullopt;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    DIR* stream = ::fdopendir(fd);
    // Once fdopendir succeeds the stream owns fd and closedir closes both; only on failure is fd
    // closed by hand.
    if (stream == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    DirCloser closer{stream};
    std::vector<ListedEntry> out;
    while (struct dirent* d = ::readdir(stream)) {
        std::string name(d->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that vanished since readdir is skipped rather than failing the whole listing.
        if (::fstatat(::dirfd(stream), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ListedEntry e;
        e.path = dir / name;
        if (S_ISLNK(st.st_mode)) {
            auto target = canonical_of(e.path);
            if (!target || !contains(*target)) continue;
            // Overwrites the link's own st, so the kind, size and identity below describe the
            // target. The entry's path becomes the target's while its name stays that of the link.
            if (::stat(target->c_str(), &st) != 0) continue;
            e.path = std::move(*target);
            e.through_link = true;
        }
        if (S_ISREG(st.st_mode)) {
            e.kind = EntryKind::File;
            e.size = static_cast<std::uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = EntryKind::Directory;
            e.identity = identity_of(st);
        } else {
            // Sockets, pipes and devices are left out.
            continue;
        }
        e.name = std::move(name);
        out.push_back(std::move(e));
    }
    // std::string compares its chars as unsigned bytes.
    std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return out;
}

std::optional<std::filesystem::path> ConfinedRoot::resolve(const std::filesystem::path& relative) const {
    // Appending an absolute path would replace the root: root_ / "/etc" is "/etc".
    if (relative.empty() || relative.is_absolute()) return std::nullopt;
    auto target = canonical_of(root_ / relative);
    if (!target || !contains(*target)) return std::nullopt;
    return target;
}

std::optional<std::uint64_t> ConfinedRoot::file_size(const std::filesystem::path& path) const {
    struct stat st {};
    // lstat does not follow a final link, so a link yields no size.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

ve_core::expected<std::string, ReadRefusal> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                              bool follow_links, std::size_t* opened) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the fstat below then
    // refuses anything but a regular file.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
    FdCloser fd{::open(path.c_str(), flags)};
    if (fd.fd < 0) return ve_core::unexpected(ReadRefusal::Unreadable);
    // Counted before the checks, so files refused afterwards are included.
    if (opened != nullptr) ++*opened;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return ve_core::unexpected(ReadRefusal::Unreadable);
    if (static_cast<std::uint64_t>(st.st_size) > limit) return ve_core::unexpected(ReadRefusal::TooLarge);
    // One byte past the limit tells a file that grew since fstat.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() > limit) break;
            // With limit 10 and a size of 4, the buffer starts at 5 bytes and grows to min(11, 11)
            // = 11. If the file fills that too, the loop stops and 11 > 10 reports TooLarge; a
            // file of exactly 10 bytes passes.
            text.resize(std::min(limit + 1, text.size() * 2 + 1));
        }
        ssize_t n = ::read(fd.fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ve_core::unexpected(ReadRefusal::Unreadable);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return ve_core::unexpected(ReadRefusal::TooLarge);
    text.resize(got);
    return text;
}

ve_core::expected<std::string, ReadRefusal> ConfinedRoot::read_text(const std::filesystem::path& path,
                                                                    std::size_t limit) const {
    // A final link is refused here, even one leading inside the root; list and resolve already
    // hand out the target's path.
    auto text = read_regular_file(path, limit, false, &files_opened_);
    if (!text.has_value()) return text;
    if (!ve_core::utf8::is_valid(*text)) return ve_core::unexpected(ReadRefusal::NotUtf8);
    return text;
}

}  // namespace ve_core::fs
