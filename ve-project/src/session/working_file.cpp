#include "working_file.hpp"

#include <algorithm>
#include <utility>

#include "ve_project/session/project_session.hpp"
#include "ve_project/vesk_codec/messages.hpp"

namespace ve_project {

std::uint64_t WorkingFile::stage(vesk::ByteVec snapshot) {
    std::lock_guard lock(mutex_);
    waiting_ = std::move(snapshot);
    waiting_ticket_ = ++last_ticket_;
    return waiting_ticket_;
}

vesk_codec::MappingResult<void> WorkingFile::flush(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (on_disk_ >= ticket) return {};
        if (failed_ticket_ >= ticket) return ve_core::unexpected(failure_);
        if (closed_) return vesk_codec::mapping_failure(vesk_codec::msg::working_file_closed);
        // The snapshot of `ticket` or a newer one is waiting or being written.
        if (!writing_ && waiting_) {
            vesk::ByteVec bytes = std::move(*waiting_);
            waiting_.reset();
            const std::uint64_t taken = waiting_ticket_;
            writing_ = true;
            lock.unlock();
            auto written = write_project_vesk_atomic(path_, bytes);
            lock.lock();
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

void WorkingFile::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    waiting_.reset();
    changed_.wait(lock, [this] { return !writing_; });
    changed_.notify_all();
}

}  // namespace ve_project
