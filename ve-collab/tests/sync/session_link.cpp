/*
 * Puts a project session behind one mutex so that sync code and a test can use it from several
 * threads, and records what was asked of it. Incoming updates all end in import_together, which
 * merges under the lock, writes the file without it, then locks again to store times and counts.
 * Edits, exports and queries hold the same lock throughout, so they see the project before or
 * after a merge pass, not in the middle. RecordingPresence is a separate sink with its own lock
 * that keeps every record it is given.
 */
#include "session_link.hpp"

#include <stdexcept>

namespace ve_collab_test {

SessionLink::SessionLink(const std::filesystem::path& folder) {
    auto opened = ve_project::load_project_vesk(folder);
    if (!opened.has_value()) throw std::runtime_error(opened.error().message);
    session_ = opened->session;
    file_ = session_->path();
}

ve_core::expected<bool, std::string> SessionLink::import_update(std::span<const std::uint8_t> bytes) {
    // A single update travels as a batch of one. The result at index 0 exists because
    // import_together returns one result per update, failed ones included.
    const std::span<const std::uint8_t> one[] = {bytes};
    return import_together(one).at(0);
}

std::vector<ve_core::expected<bool, std::string>> SessionLink::import_updates(
    std::span<const std::span<const std::uint8_t>> updates) {
    // The flag is copied under a short lock that is released before importing, since the import
    // takes the same mutex itself.
    bool together = true;
    {
        std::lock_guard lock(mutex_);
        together = write_once_;
    }
    if (together) return import_together(updates);
    std::vector<ve_core::expected<bool, std::string>> out;
    // Each update here gets its own merge, file write and after-import call.
    for (std::span<const std::uint8_t> bytes : updates) out.push_back(import_update(bytes));
    return out;
}

void SessionLink::set_write_once_per_batch(bool once) {
    std::lock_guard lock(mutex_);
    write_once_ = once;
}

std::size_t SessionLink::finished_imports() {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::vector<ve_core::expected<bool, std::string>> SessionLink::import_together(
    std::span<const std::span<const std::uint8_t>> updates) {
    ImportTimes times;
    times.called = std::chrono::steady_clock::now();
    std::vector<ve_core::expected<bool, std::string>> results;
    std::optional<ve_project::PendingFileWrite> pending;
    std::function<void()> after;
    {
        std::lock_guard lock(mutex_);
        times.locked = std::chrono::steady_clock::now();
        for (std::span<const std::uint8_t> bytes : updates) {
            // Counted before the merge, whereas finished_ grows only after the write. A difference
            // between the two means an import is still under way.
            ++imports_;
            auto merged = session_->merge_remote(bytes);
            if (!merged.has_value()) {
                results.push_back(ve_core::unexpected(merged.error().message));
                continue;
            }
            // true means the merge produced something to write, false that the update was accepted
            // but left nothing to write.
            results.push_back(merged->has_value());
            // The newest snapshot carries every earlier one.
            if (*merged) pending = std::move(*merged);
        }
        after = after_import_;
    }
    // The durable write happens with the lock released, as the registry's link does
    // it: saves and exports do not wait behind a sync.
    times.merged = std::chrono::steady_clock::now();
    if (pending) {
        if (auto written = pending->write(); !written) {
            // One write stands for the whole batch, so its failure turns every true into an error.
            // Results of true, false and a merge error become write error, false and the same
            // merge error.
            for (auto& r : results) {
                if (r.has_value() && *r) r = ve_core::unexpected(written.error().message);
            }
        }
    }
    times.written = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex_);
        last_import_ = times;
        // Counts refused updates as well, and does so before the hook runs, so the hook already
        // sees this batch as finished.
        finished_ += updates.size();
    }
    // Called on a copy and with the lock released, so the hook may use the link's own methods.
    if (after) after();
    return results;
}

ImportTimes SessionLink::last_import() {
    std::lock_guard lock(mutex_);
    return last_import_;
}

void SessionLink::set_after_import(std::function<void()> after) {
    std::lock_guard lock(mutex_);
    after_import_ = std::move(after);
}

std::optional<ve_collab::Bytes> SessionLink::export_update(bool full) {
    std::lock_guard lock(mutex_);
    auto bytes = session_->export_snapshot(full);
    // Records the call whether or not it yielded bytes, so a test can also see exports that came
    // back empty.
    exports_.push_back(ExportCall{full, bytes});
    return bytes;
}

ve_core::expected<std::vector<ve_core::MediaItem>, std::string> SessionLink::media_items() {
    std::lock_guard lock(mutex_);
    auto project = session_->project();
    if (!project.has_value()) return ve_core::unexpected(project.error().message);
    std::vector<ve_core::MediaItem> items;
    for (const auto& [id, item] : project->media_pool) items.push_back(item);
    return items;
}

void SessionLink::edit(const std::function<void(ve_core::Project&)>& change) {
    std::lock_guard lock(mutex_);
    auto project = session_->project();
    if (!project.has_value()) throw std::runtime_error(project.error().message);
    // The change works on a copy of the project. If it throws, nothing is saved, and the lock is
    // released as the exception leaves.
    change(*project);
    auto saved = session_->save_project(*project);
    if (!saved.has_value()) throw std::runtime_error(saved.error().message);
}

ve_core::Project SessionLink::project() {
    std::lock_guard lock(mutex_);
    auto project = session_->project();
    if (!project.has_value()) throw std::runtime_error(project.error().message);
    return *project;
}

vesk::VersionVector SessionLink::version() {
    std::lock_guard lock(mutex_);
    return session_->doc().oplog_vv();
}

std::vector<ExportCall> SessionLink::exports() {
    std::lock_guard lock(mutex_);
    return exports_;
}

std::size_t SessionLink::import_calls() {
    std::lock_guard lock(mutex_);
    return imports_;
}

// The session reference is protected only while use runs. Keeping it afterwards would bypass the
// lock.
void SessionLink::with_session(const std::function<void(ve_project::ProjectSession&)>& use) {
    std::lock_guard lock(mutex_);
    use(*session_);
}

bool RecordingPresence::receive(const ve_collab::EndpointId&, std::span<const std::uint8_t> record) {
    std::lock_guard lock(mutex_);
    // Copies the bytes, since the span only borrows them from the caller.
    records_.emplace_back(record.begin(), record.end());
    return false;
}

std::vector<std::string> RecordingPresence::presence_ids() {
    std::lock_guard lock(mutex_);
    return ids_;
}

void RecordingPresence::set_ids(std::vector<std::string> ids) {
    std::lock_guard lock(mutex_);
    ids_ = std::move(ids);
}

std::vector<std::string> RecordingPresence::records() {
    std::lock_guard lock(mutex_);
    return records_;
}

}  // namespace ve_collab_test
