#pragma once
// Collaborating copies in one process, each with its own project folder and live
// session, joined over loopback. The live session sits behind a ProjectLink that
// serialises every call on one lock, as the session registry does.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../transport/transport_support.hpp"
#include "ve_collab/endpoint.hpp"
#include "ve_collab/presence_sink.hpp"
#include "ve_collab/project_link.hpp"
#include "ve_collab/session_roster.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_core/project.hpp"
#include "ve_core/runtime.hpp"
#include "ve_project/session/project_session.hpp"

namespace ve_collab_test {

// Polls `done` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

struct ExportCall {
    bool full = false;
    std::optional<ve_collab::Bytes> bytes;
};

class SessionLink : public ve_collab::ProjectLink {
public:
    // Opens the folder's project.vesk (a new project when it has none).
    explicit SessionLink(const std::filesystem::path& folder);

    ve_core::expected<bool, std::string> import_update(std::span<const std::uint8_t> bytes) override;
    std::optional<ve_collab::Bytes> export_update(bool full) override;
    ve_core::expected<std::vector<ve_core::MediaItem>, std::string> media_items() override;

    // A local edit as the editor's save makes it.
    void edit(const std::function<void(ve_core::Project&)>& change);
    ve_core::Project project();
    vesk::VersionVector version();
    std::vector<ExportCall> exports();
    std::size_t import_calls();
    const std::filesystem::path& file() const { return file_; }
    // Direct use of the session, under the lock.
    void with_session(const std::function<void(ve_project::ProjectSession&)>& use);

private:
    std::mutex mutex_;
    std::shared_ptr<ve_project::ProjectSession> session_;
    std::filesystem::path file_;
    std::vector<ExportCall> exports_;
    std::size_t imports_ = 0;
};

class RecordingPresence : public ve_collab::PresenceSink {
public:
    void receive(std::span<const std::uint8_t> record) override;
    std::vector<std::string> presence_ids() override;
    void set_ids(std::vector<std::string> ids);
    std::vector<std::string> records();

private:
    std::mutex mutex_;
    std::vector<std::string> ids_;
    std::vector<std::string> records_;
};

// Loopback only, no relay.
ve_collab::transport::EndpointConfig loopback_config();

struct CollabPeer {
    std::filesystem::path folder;
    std::shared_ptr<SessionLink> link;
    std::shared_ptr<ve_collab::CollabEndpoint> endpoint;
    std::shared_ptr<ve_collab::EditSync> sync;
    std::shared_ptr<ve_collab::SessionRoster> roster;
    std::shared_ptr<RecordingPresence> presence = std::make_shared<RecordingPresence>();
    ve_collab::UpdateTaskHandles handles;

    CollabPeer() = default;
    CollabPeer(CollabPeer&&) = default;
    CollabPeer& operator=(CollabPeer&&) = default;
    // Stops the tasks and the router; the tasks end on their own shortly after.
    ~CollabPeer();

    ve_collab::SessionTicket ticket() const;
    std::uint64_t revision() const { return handles.revision->load(); }
    void start_update_tasks(ve_collab::UpdateTiming timing = {});
};

// A host on `folder`, its accept loop running.
CollabPeer make_host(const std::filesystem::path& folder);
// A joiner on `folder`, connected to `host` and registered as its peer.
CollabPeer make_joiner(const std::filesystem::path& folder, const CollabPeer& host);

// A clip on track V1, with a fresh id.
ve_core::VideoClip test_clip(double start, double duration);

}  // namespace ve_collab_test
