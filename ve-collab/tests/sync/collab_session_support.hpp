#pragma once
// Collaborating copies in one process, each with its own project folder and live
// session, joined over loopback.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../transport/transport_support.hpp"
#include "loopback.hpp"
#include "session_link.hpp"
#include "ve_collab/endpoint.hpp"
#include "ve_collab/session_roster.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_core/project.hpp"
#include "ve_core/runtime.hpp"

namespace ve_collab_test {

// Polls `done` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Folders under `root` that all start from one saved project, as joined copies do.
std::vector<std::filesystem::path> shared_folders(const std::filesystem::path& root,
                                                  std::initializer_list<const char*> names);

// Whether the folder's project.vesk holds a marker of that name in its first sequence.
bool has_marker(const std::filesystem::path& folder, const std::string& name);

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
CollabPeer make_host(const std::filesystem::path& folder,
                     ve_collab::transport::EndpointConfig config = loopback_config());
// A joiner on `folder`, connected to the host the ticket names and registered as its peer.
CollabPeer make_joiner(const std::filesystem::path& folder, const ve_collab::SessionTicket& host,
                       ve_collab::transport::EndpointConfig config = loopback_config());
inline CollabPeer make_joiner(const std::filesystem::path& folder, const CollabPeer& host) {
    return make_joiner(folder, host.ticket());
}

// A clip on track V1, with a fresh id.
ve_core::VideoClip test_clip(double start, double duration);

}  // namespace ve_collab_test
