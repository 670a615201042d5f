/*
 * Carries out the staging, flushing and closing of a session's snapshots. Callers stage bytes for
 * a ticket and then flush it; one flushing thread becomes the writer while the others wait on
 * changed_ and re-check the ticket counters after each write. The mutex guards the shared state
 * but is released during slow file work, with writing_ keeping a second writer out.
 */
#include "working_file.hpp"

#include <algorithm>
#include <utility>

#include "ve_project/session/project_session.hpp"
#include "ve_project/vesk_codec/messages.hpp"

namespace ve_project {

std::uint64_t WorkingFile::stage(vesk::ByteVec snapshot) {
    std::lock_guard lock(mutex_);
    waiting_ = std::move(snapshot);
    // Tickets start at 1, so the zeros in on_disk_ and failed_ticket_ match no staged snapshot.
    waiting_ticket_ = ++last_ticket_;
    return waiting_ticket_;
}

vesk_codec::MappingResult<void> WorkingFile::lock_for_write(std::unique_lock<std::mutex>& held) {
    if (lock_) return {};
    // Other threads may stage or close during this gap, so flush must check its state again
    // afterwards.
    held.unlock();
    auto taken = lock_working_file(path_.parent_path());
    held.lock();
    if (taken) {
        lock_ = std::move(*taken);
        return {};
    }
    if (taken.error().held_elsewhere) return vesk_codec::mapping_failure("{}", project_open_elsewhere_text);
    // Where no lock can be made the write goes ahead and meets the same fault itself.
    return {};
}

vesk_codec::MappingResult<void> WorkingFile::flush(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Tested before failure: if ticket 5 failed but 6 was written, a late flush of 5 still
        // succeeds.
        if (on_disk_ >= ticket) return {};
        if (failed_ticket_ >= ticket) return ve_core::unexpected(failure_);
        if (closed_) return vesk_codec::mapping_failure(vesk_codec::msg::working_file_closed);
        // The snapshot of `ticket` or a newer one is waiting or being written.
        if (!writing_ && waiting_) {
            writing_ = true;
            vesk_codec::MappingResult<void> written = lock_for_write(lock);
            // A close while the lock was being taken drops what was waiting.
            if (closed_) written = vesk_codec::mapping_failure(vesk_codec::msg::working_file_closed);
            // Read after the lock step, as a newer snapshot may have replaced the waiting one
            // meanwhile.
            const std::uint64_t taken = waiting_ticket_;
            if (written) {
                // Moved out before unlocking, so that a snapshot staged during the write is kept
                // for the next round.
                vesk::ByteVec bytes = std::move(*waiting_);
                waiting_.reset();
                lock.unlock();
                written = write_project_vesk_atomic(path_, bytes);
                lock.lock();
            } else {
                waiting_.reset();
            }
            writing_ = false;
            if (written) {
                on_disk_ = std::max(on_disk_, taken);
            } else {
                failed_ticket_ = taken;
                failure_ = written.error();
            }
            changed_.notify_all();
            continue;
        }
        changed_.wait(lock);
    }
}

std::shared_ptr<const WorkingFileLock> WorkingFile::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    waiting_.reset();
    // A writer may still be storing a freshly taken lock in lock_, so it is handed over only after
    // that writer finishes.
    changed_.wait(lock, [this] { return !writing_; });
    changed_.notify_all();
    return std::move(lock_);
}

}  // namespace ve_project
