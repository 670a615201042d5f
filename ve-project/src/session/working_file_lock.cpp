/*
 * Keeps at most one file lock per project folder for the whole process and shares it among
 * handles. The first request for a folder takes the lock on its project.vesk, later ones only
 * raise a count, and the last handle to be destroyed lets it go. A function-local table guarded by
 * one mutex holds the locks and counts, and each handle carries just the key that finds its entry.
 */
#include "ve_project/session/working_file_lock.hpp"

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "ve_core/file_lock.hpp"
#include "ve_project/session/canonical_folder.hpp"

namespace ve_project {
namespace {

// The locks this process holds, by canonical folder, with their holds counted
// under the table's mutex: an entry is present exactly while its lock is.
struct HeldLock {
    ve_core::FileLock lock;
    // Live handles on this folder. Two requests make it 2; destroying one handle leaves 1 and the
    // lock in place, destroying the second erases the entry.
    std::size_t holds = 0;
};

struct HeldLocks {
    std::mutex mutex;
    std::map<std::string, HeldLock> by_folder;
};

HeldLocks& held_locks() {
    static HeldLocks held;
    return held;
}

}  // namespace

WorkingFileLock::~WorkingFileLock() {
    HeldLocks& held = held_locks();
    std::lock_guard lock(held.mutex);
    auto it = held.by_folder.find(folder_key_);
    // Erasing the entry destroys its FileLock, and the mutex is still held, so no request can find
    // an entry whose count is already zero.
    if (it != held.by_folder.end() && --it->second.holds == 0) held.by_folder.erase(it);
}

ve_core::expected<std::shared_ptr<const WorkingFileLock>, WorkingFileLockError> lock_working_file(
    const std::filesystem::path& folder) {
    // Two spellings of one folder must give one key, or the second request would try to lock a
    // file this process already holds.
    std::string key = canonical_folder(folder).native();
    HeldLocks& held = held_locks();
    std::lock_guard lock(held.mutex);
    auto it = held.by_folder.find(key);
    if (it == held.by_folder.end()) {
        auto taken = ve_core::FileLock::try_acquire(std::filesystem::path(key) / "project.vesk");
        if (!taken) {
            // Only this error code means that another holder has the lock; other failures reach
            // the caller with the flag false and their own code.
            const bool elsewhere = taken.error() == std::errc::resource_unavailable_try_again;
            return ve_core::unexpected(WorkingFileLockError{elsewhere, taken.error()});
        }
        // Starts at zero because the increment below counts the new handle for fresh and existing
        // entries alike.
        it = held.by_folder.emplace(key, HeldLock{std::move(*taken), 0}).first;
    }
    ++it->second.holds;
    return std::make_shared<const WorkingFileLock>(std::move(key));
}

}  // namespace ve_project
