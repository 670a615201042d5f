/*
 * Reads files whole, replaces them durably and takes file locks, turning failures into
 * ProjectError or error codes. The readers share one open helper and one loop that owns the
 * descriptor from then on; they differ only in whether the bytes must be UTF-8 and whether an
 * absent file is a failure. Store folders are reached by splitting the path into a root and a
 * remainder and opening the remainder through a ConfinedRoot. lock_in_store builds on that, while
 * replace and lock_for_update hand the plain path on.
 */
#include "project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ve_core/fs/confined_root.hpp"
#include "ve_core/paths.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/settings/app_data_dir.hpp"

namespace ve_project::files {
namespace {
// Reads errno, so it must run before any other call that could overwrite it, such as close or
// stat.
std::error_code last_error() { return {errno, std::generic_category()}; }
}  // namespace

namespace {

// Reads an open file to its end; closes it.
ProjectResult<std::string> read_open_file(int fd, bool require_utf8) {
    std::string text;
    struct stat info {};
    // A regular file's size lets one read do; anything else is read in chunks.
    std::size_t chunk = 16384;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // The extra byte lets the first read come back short: a 100-byte file is asked for 101,
        // returns 100, and the loop ends without a second read.
        chunk = static_cast<std::size_t>(info.st_size) + 1;
    }
    std::size_t used = 0;
    for (;;) {
        // Room is added behind the bytes already held, so a regular file that grew after fstat and
        // filled its chunk simply goes round again.
        text.resize(used + chunk);
        ssize_t n = ::read(fd, text.data() + used, chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Taken before the close, which may set errno itself.
            auto code = last_error();
            ::close(fd);
            return ve_core::unexpected(ProjectError::io(code));
        }
        used += static_cast<std::size_t>(n);
        // A short read of a regular file means its end was reached.
        if (S_ISREG(info.st_mode) && static_cast<std::size_t>(n) < chunk) break;
    }
    // Cuts off the part of the last chunk that no read filled.
    text.resize(used);
    ::close(fd);
    // Checked on the joined text, since a multi-byte character may be split between two chunks.
    if (require_utf8 && !ve_core::utf8::is_valid(text)) {
        return ve_core::unexpected(ProjectError::io_message("stream did not contain valid UTF-8"));
    }
    return text;
}

int open_reading(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

ProjectResult<std::string> read_text(const std::filesystem::path& path) {
    int fd = open_reading(path);
    if (fd < 0) return ve_core::unexpected(ProjectError::io(last_error()));
    return read_open_file(fd, true);
}

ProjectResult<std::string> read_bytes(const std::filesystem::path& path) {
    int fd = open_reading(path);
    if (fd < 0) return ve_core::unexpected(ProjectError::io(last_error()));
    return read_open_file(fd, false);
}

namespace {

ProjectResult<std::optional<std::string>> read_if_present(const std::filesystem::path& path, bool require_utf8) {
    int fd = open_reading(path);
    if (fd < 0) {
        // Kept before metadata_readable runs, because its stat call would replace errno. A file
        // that has metadata but cannot be opened is reported with this code, not as absent.
        auto code = last_error();
        if (!metadata_readable(path)) return std::optional<std::string>{};
        return ve_core::unexpected(ProjectError::io(code));
    }
    auto text = read_open_file(fd, require_utf8);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

ProjectResult<std::optional<std::string>> read_text_if_present(const std::filesystem::path& path) {
    return read_if_present(path, true);
}

ProjectResult<std::optional<std::string>> read_bytes_if_present(const std::filesystem::path& path) {
    return read_if_present(path, false);
}

bool metadata_readable(const std::filesystem::path& path) noexcept {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool link_present(const std::filesystem::path& path) noexcept {
    struct stat info {};
    // lstat examines the entry itself; stat would follow the link and fail on a dangling one.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

ProjectError io_error(const ve_core::DurableWriteError& e) { return ProjectError::io(e.code); }

ProjectResult<void> replace(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    auto written = ve_core::write_file_durably(target, bytes, mode);
    if (!written.has_value()) return ve_core::unexpected(io_error(written.error()));
    return {};
}

ve_core::expected<ve_core::fs::OpenFolder, std::error_code> open_store_folder(const std::filesystem::path& folder,
                                                                             bool create) {
    // The confinement starts at the folder holding the last ".kestrova" on the way.
    std::filesystem::path root;
    std::filesystem::path below;
    bool in_store = false;
    for (const auto& part : folder) {
        if (part == ".kestrova") {
            // For "/a/.kestrova/b/.kestrova/c" the first match leaves root "/a" and below
            // ".kestrova"; the second moves ".kestrova/b" onto root and starts below afresh,
            // ending with root "/a/.kestrova/b" and below ".kestrova/c".
            root /= below;
            below = part;
            in_store = true;
        } else if (in_store) {
            below /= part;
        } else {
            root /= part;
        }
    }
    if (!in_store) {
        // Without a store component, "/tmp/objects" gives root "/tmp" and below "objects".
        root = folder.parent_path();
        below = folder.filename();
    }
    auto confined = ve_core::fs::ConfinedRoot::open(root);
    // Whatever kept the root from opening, the caller sees "no such file or directory".
    if (!confined) return ve_core::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return confined->open_folder(below, create);
}

ProjectResult<ve_core::fs::OpenFolder> store_folder(const std::filesystem::path& folder, bool create) {
    auto opened = open_store_folder(folder, create);
    if (!opened.has_value()) return ve_core::unexpected(ProjectError::io_at(folder, opened.error()));
    return std::move(*opened);
}

ProjectResult<ve_core::FileLock> lock_in_store(const std::filesystem::path& target) {
    // Missing folders are not created for a lock, so the target's folder must already exist.
    auto folder = store_folder(target.parent_path(), false);
    if (!folder.has_value()) return ve_core::unexpected(folder.error());
    auto lock = ve_core::FileLock::acquire_at(*folder, target.filename().native());
    if (!lock.has_value()) return ve_core::unexpected(ProjectError::io(lock.error()));
    return std::move(*lock);
}

ProjectResult<ve_core::FileLock> lock_for_update(const std::filesystem::path& target) {
    auto lock = ve_core::FileLock::acquire(target);
    if (!lock.has_value()) return ve_core::unexpected(ProjectError::io(lock.error()));
    return std::move(*lock);
}

ProjectResult<std::filesystem::path> ensure_app_data_dir() {
    auto dir = app_data_dir();
    if (!dir) return ve_core::unexpected(ProjectError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
    if (auto ec = ve_core::paths::create_private_dirs(*dir)) return ve_core::unexpected(ProjectError::io(ec));
    return *dir;
}

}  // namespace ve_project::files
