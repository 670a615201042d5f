/*
 * Guards a target file with an exclusive flock held on a hidden lock file in the same folder, not
 * on the target itself. Acquiring opens the folder, then opens or creates the lock file relative
 * to that descriptor, then locks it. The resulting FileLock owns the descriptor, and the lock
 * lasts until that is closed. Nothing here deletes the lock file; unlinking it could let two
 * holders lock different files under one name.
 */
#include "ve_core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "ve_core/durable_file.hpp"

namespace ve_core {

namespace {

std::string lock_file_name(std::string_view target_name) {
    return "." + std::string(durable_name_stem(target_name)) + ".lock";
}

}  // namespace

std::filesystem::path FileLock::lock_path(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    return folder / lock_file_name(target.filename().native());
}

namespace {

// The folder of `target`, held open.
ve_core::expected<ve_core::fs::OpenFolder, std::error_code> folder_of(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    // A bare "a.txt" has an empty parent path, and opening "" fails, so the current folder is
    // named explicitly.
    if (folder.empty()) folder = ".";
    int dir;
    do {
        dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) return ve_core::unexpected(std::error_code(errno, std::generic_category()));
    return ve_core::fs::OpenFolder(dir);
}

// The descriptor of the lock file of `target_name` in `folder`, locked with `how`.
ve_core::expected<int, std::error_code> lock_file_at(const ve_core::fs::OpenFolder& folder,
                                                     std::string_view target_name, int how) {
    const std::string name = lock_file_name(target_name);
    int fd;
    do {
        // Without O_EXCL an existing lock file is reused, which is what makes all contenders meet
        // on one file. O_CLOEXEC matters beyond tidiness: a descriptor inherited across exec would
        // keep the lock held after this process closed its own.
        fd = ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return ve_core::unexpected(std::error_code(errno, std::generic_category()));
    int rc;
    do {
        rc = ::flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    // A file system without locks (an old network mount) still lets the file be
    // written, as it was before there was a lock.
    if (rc != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS) {
        // The code is built before close, which may overwrite errno.
        std::error_code code(errno == EWOULDBLOCK ? EAGAIN : errno, std::generic_category());
        ::close(fd);
        return ve_core::unexpected(code);
    }
    return fd;
}

}  // namespace

ve_core::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& target) {
    auto folder = folder_of(target);
    if (!folder) return ve_core::unexpected(folder.error());
    return acquire_at(*folder, target.filename().native());
}

ve_core::expected<FileLock, std::error_code> FileLock::acquire_at(const ve_core::fs::OpenFolder& folder,
                                                                 std::string_view target_name) {
    // Waits until the current holder lets go. flock belongs to the open file, so a second acquire
    // of the same target within one process waits too.
    auto fd = lock_file_at(folder, target_name, LOCK_EX);
    if (!fd) return ve_core::unexpected(fd.error());
    return FileLock(*fd);
}

ve_core::expected<FileLock, std::error_code> FileLock::try_acquire(const std::filesystem::path& target) {
    auto folder = folder_of(target);
    if (!folder) return ve_core::unexpected(folder.error());
    // LOCK_NB turns the wait into an immediate EAGAIN error when the lock is held elsewhere.
    auto fd = lock_file_at(*folder, target.filename().native(), LOCK_EX | LOCK_NB);
    if (!fd) return ve_core::unexpected(fd.error());
    return FileLock(*fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock already held is dropped before the other one is taken over.
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() noexcept {
    // Closing the only descriptor of the open file drops the lock.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace ve_core
