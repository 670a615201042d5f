#pragma once
// An advisory lock that serialises the read-modify-write of one shared file between
// threads and processes: an exclusive flock on a lock file beside the target
// (".<name>.lock", never removed, so every writer locks the same file). Readers
// need no lock: the file is only ever replaced whole by a rename.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "ve_core/expected.hpp"
#include "ve_core/fs/open_folder.hpp"

namespace ve_core {

class FileLock {
public:
    // Waits for the lock of `target`; the folder of `target` must exist. A lock is
    // held by one holder: taking the same target's lock again in the same thread
    // while holding it waits for ever. Where the file system has no locks, the
    // holder goes on unlocked.
    static ve_core::expected<FileLock, std::error_code> acquire(const std::filesystem::path& target);
    // The same for the file named `target_name` in a folder the caller holds open.
    static ve_core::expected<FileLock, std::error_code> acquire_at(const ve_core::fs::OpenFolder& folder,
                                                                  std::string_view target_name);

    // The same without waiting: `std::errc::resource_unavailable_try_again` when
    // another holder has it, in this process or another.
    static ve_core::expected<FileLock, std::error_code> try_acquire(const std::filesystem::path& target);

    // The lock file of `target`.
    static std::filesystem::path lock_path(const std::filesystem::path& target);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) noexcept : fd_(fd) {}
    void release() noexcept;

    int fd_ = -1;
};

}  // namespace ve_core
