#pragma once
// The durable writes of one session's working file. Snapshots are written in the
// order they were taken, one write at a time; a snapshot waiting behind a write
// under way is replaced by a newer one, which holds everything the older held,
// so back-to-back changes cost one write. Whoever waits for a snapshot is told
// success only once it, or a newer one, is on disk. Every write is made under
// the folder's working-file lock, so no other process writes the file meanwhile.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "ve_project/session/working_file_lock.hpp"
#include "ve_project/vesk_codec/mapping_error.hpp"
#include "vesk/primitives/byte_span.hpp"

namespace ve_project {

class WorkingFile {
public:
    // `lock` is the session's hold on the folder's lock; none when it could not be
    // taken at opening (the folder did not exist yet): the first write takes it.
    WorkingFile(std::filesystem::path path, std::shared_ptr<const WorkingFileLock> lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;

    // Hands a snapshot over; its ticket orders it after every earlier one.
    std::uint64_t stage(vesk::ByteVec snapshot);

    // Returns once the snapshot of `ticket` or a newer one is on disk, writing the
    // newest waiting snapshot itself when no write is under way; the failure of the
    // write that carried it otherwise.
    vesk_codec::MappingResult<void> flush(std::uint64_t ticket);

    // Refuses every write not yet started and waits for the one under way; hands
    // back the hold on the folder's lock, for a caller that opens the folder again.
    std::shared_ptr<const WorkingFileLock> close();

private:
    // The lock for a write about to start, taken now when the session has none.
    vesk_codec::MappingResult<void> lock_for_write(std::unique_lock<std::mutex>& held);

    std::filesystem::path path_;
    std::shared_ptr<const WorkingFileLock> lock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t last_ticket_ = 0;
    std::optional<vesk::ByteVec> waiting_;
    std::uint64_t waiting_ticket_ = 0;
    std::uint64_t on_disk_ = 0;
    std::uint64_t failed_ticket_ = 0;
    vesk_codec::MappingError failure_;
    bool writing_ = false;
    bool closed_ = false;
};

}  // namespace ve_project
