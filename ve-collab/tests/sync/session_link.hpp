#pragma once
// A live project session behind the collaboration seam, every call serialised on
// one lock as the session registry does, with a record of what was exported; and
// a presence sink that keeps what it receives.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ve_collab/presence_sink.hpp"
#include "ve_collab/project_link.hpp"
#include "ve_core/project.hpp"
#include "ve_project/session/project_session.hpp"

namespace ve_collab_test {

struct ExportCall {
    bool full = false;
    std::optional<ve_collab::Bytes> bytes;
};

// When an import was asked for, got the lock, had merged (lock released) and had written.
struct ImportTimes {
    std::chrono::steady_clock::time_point called, locked, merged, written;
};

class SessionLink : public ve_collab::ProjectLink {
public:
    // Opens the folder's project.vesk (a new project when it has none).
    explicit SessionLink(const std::filesystem::path& folder);

    ve_core::expected<bool, std::string> import_update(std::span<const std::uint8_t> bytes) override;
    // Merges all under the lock, then writes once with the lock released; one
    // import after the other when writing once per batch is turned off.
    std::vector<ve_core::expected<bool, std::string>> import_updates(
        std::span<const std::span<const std::uint8_t>> updates) override;
    void set_write_once_per_batch(bool once);
    std::optional<ve_collab::Bytes> export_update(bool full) override;
    ve_core::expected<std::vector<ve_core::MediaItem>, std::string> media_items() override;

    // A local edit as the editor's save makes it.
    void edit(const std::function<void(ve_core::Project&)>& change);
    ve_core::Project project();
    vesk::VersionVector version();
    std::vector<ExportCall> exports();
    std::size_t import_calls();
    // Updates whose import, file write included, has returned.
    std::size_t finished_imports();
    const std::filesystem::path& file() const { return file_; }
    // Called after every import, with the lock released.
    void set_after_import(std::function<void()> after);
    ImportTimes last_import();
    // Direct use of the session, under the lock.
    void with_session(const std::function<void(ve_project::ProjectSession&)>& use);

private:
    std::vector<ve_core::expected<bool, std::string>> import_together(
        std::span<const std::span<const std::uint8_t>> updates);

    std::mutex mutex_;
    std::shared_ptr<ve_project::ProjectSession> session_;
    std::filesystem::path file_;
    std::vector<ExportCall> exports_;
    std::size_t imports_ = 0;
    std::function<void()> after_import_;
    ImportTimes last_import_;
    bool write_once_ = true;
    std::size_t finished_ = 0;
};

class RecordingPresence : public ve_collab::PresenceSink {
public:
    bool receive(const ve_collab::EndpointId& from, std::span<const std::uint8_t> record) override;
    std::vector<std::string> presence_ids() override;
    void set_ids(std::vector<std::string> ids);
    std::vector<std::string> records();

private:
    std::vector<ve_core::expected<bool, std::string>> import_together(
        std::span<const std::span<const std::uint8_t>> updates);

    std::mutex mutex_;
    std::vector<std::string> ids_;
    std::vector<std::string> records_;
};

}  // namespace ve_collab_test
