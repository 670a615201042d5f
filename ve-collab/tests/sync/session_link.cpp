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
    ve_core::expected<bool, std::string> result;
    std::function<void()> after;
    {
        std::lock_guard lock(mutex_);
        ++imports_;
        auto imported = session_->import_remote(bytes);
        if (imported.has_value()) result = *imported;
        else result = ve_core::unexpected(imported.error().message);
        after = after_import_;
    }
    if (after) after();
    return result;
}

void SessionLink::set_after_import(std::function<void()> after) {
    std::lock_guard lock(mutex_);
    after_import_ = std::move(after);
}

std::optional<ve_collab::Bytes> SessionLink::export_update(bool full) {
    std::lock_guard lock(mutex_);
    auto bytes = session_->export_snapshot(full);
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

void SessionLink::with_session(const std::function<void(ve_project::ProjectSession&)>& use) {
    std::lock_guard lock(mutex_);
    use(*session_);
}

void RecordingPresence::receive(std::span<const std::uint8_t> record) {
    std::lock_guard lock(mutex_);
    records_.emplace_back(record.begin(), record.end());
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
