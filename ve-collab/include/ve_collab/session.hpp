#pragma once
// Hosting and joining a collaboration session, and the process's one active
// session with the operations the application polls. A session code lets anyone
// join and edit the project: nothing here logs a code or a full endpoint id.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_collab/collab_error.hpp"
#include "ve_collab/endpoint.hpp"
#include "ve_collab/presence.hpp"
#include "ve_collab/presence_outbox.hpp"
#include "ve_collab/project_link.hpp"
#include "ve_collab/proxy.hpp"
#include "ve_collab/session_roster.hpp"
#include "ve_collab/session_ticket.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_collab/transport/endpoint.hpp"
#include "ve_collab/transport/secret_key.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/steady_clock.hpp"
#include "vesk/document/sync/plain_lock.hpp"

namespace ve_collab {

// How long a host waits for its relay before it offers direct addresses only.
inline constexpr std::chrono::seconds HOST_RELAY_WAIT{10};
// How long a joiner's dial to its host may take.
inline constexpr std::chrono::seconds JOIN_TIMEOUT{60};

// What a session is started with. Tests replace the clock (so time-outs pass
// without waiting) and the endpoint settings.
struct SessionSettings {
    std::shared_ptr<const ve_core::SteadyClock> clock;  // none: the system's
    std::chrono::steady_clock::duration relay_wait = HOST_RELAY_WAIT;
    std::chrono::steady_clock::duration join_timeout = JOIN_TIMEOUT;
    // How often a wait looks at the clock.
    std::chrono::milliseconds clock_poll{10};
    transport::EndpointConfig endpoint{};

    const ve_core::SteadyClock& steady_clock() const {
        return clock ? *clock : ve_core::system_steady_clock();
    }
};

// The settings new sessions are made with; process-wide.
SessionSettings session_settings();
void set_session_settings(SessionSettings settings);

// One running session. All parts but the name, path, ticket and role are shared
// with the session's tasks.
struct CollabSession {
    std::string name;
    std::string project_path;
    std::optional<SessionTicket> ticket;  // the host's only
    std::shared_ptr<SessionRoster> roster;  // state and peers
    std::shared_ptr<CollabEndpoint> endpoint;
    std::shared_ptr<const ProxyConfig> proxy_config;
    std::shared_ptr<BlobSync> blob_sync;
    std::shared_ptr<EditSync> edit_sync;
    bool is_host = false;
    // The host's endpoint id, on a joiner.
    std::optional<EndpointId> host_id;
};

// The host's side: a fresh endpoint (a fresh key unless one is given), the sync
// state, the ticket and the accept loop.
asio::awaitable<ve_core::expected<CollabSession, CollabError>> start_session(
    std::optional<transport::SecretKey> key, std::string project_path, std::string name,
    SessionSettings settings = session_settings());

// A joiner's side: decodes the code, dials the host within the join time-out and
// registers it as the only peer.
asio::awaitable<ve_core::expected<CollabSession, CollabError>> join_session(
    std::string code, std::string project_path, SessionSettings settings = session_settings());

// The code to share for a hosted session; empty for a joined one or when the
// ticket cannot be encoded.
std::string current_session_code(const CollabSession& session);

// Closes a session that is no longer recorded (or never was): marks it closed and
// shuts its router and endpoint down. Blocks: runs on the engine runtime.
asio::awaitable<void> close_session(CollabSession session);

// The process's one collaboration session and its shared counters and tables.
struct ActiveCollab {
    CollabSession session;
    std::string project_path;
    std::shared_ptr<std::atomic<std::uint64_t>> revision;
    std::shared_ptr<std::atomic<std::uint64_t>> document_changes;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<PresenceMap> presence;
    // The presence this copy sends: its own and, on a host, the joiners' for each other.
    std::shared_ptr<PresenceOutbox> presence_out;
    std::shared_ptr<BlobMap> blob_map;
    std::shared_ptr<PeerIdList> peer_ids;
};

// The collaboration lock and what it guards. Nothing takes the session registry's
// lock or a project session's lock while holding it, nor waits on the network.
using ActiveCollabSlot = vesk::PlainMutex<std::optional<ActiveCollab>>;
ActiveCollabSlot& active_collab();

// Starts the update broadcaster and receiver of a session.
// `on_failure` is told when either dies.
void spawn_update_tasks(std::shared_ptr<EditSync> edit_sync, std::shared_ptr<ProjectLink> project,
                        std::shared_ptr<std::atomic<std::uint64_t>> revision,
                        std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<PresenceMap> presence,
                        std::shared_ptr<std::atomic<std::uint64_t>> document_changes = nullptr,
                        std::function<void(std::string_view)> on_failure = {});

inline constexpr std::string_view already_active_text = "a collaboration session is already active";
// A host with neither a relay nor a network address besides loopback.
inline constexpr std::string_view no_address_relay_off_text =
    "no address to offer: this computer has no network connection besides loopback and the relay is off";
inline constexpr std::string_view no_address_relay_silent_text =
    "no address to offer: this computer has no network connection besides loopback and the relay did not answer";
// A join that connected but never received the host's project.
inline constexpr std::string_view host_project_timeout_text = "Connection timed out waiting for the host's project.";

// Whether a session is recorded now.
bool collab_active();

// Hosts a session for the project and returns its code. The project's live
// session must be open already; `project` reaches it.
ve_core::expected<std::string, std::string> collab_start(std::string_view project_path,
                                                         std::shared_ptr<ProjectLink> project);
// Joins the session a code names and returns once the host's project has changed
// the live document (or, when it never comes, stops again with the time-out text).
ve_core::expected<void, std::string> collab_join(std::string_view code, std::string_view project_path,
                                                 std::shared_ptr<ProjectLink> project);
// Ends the recorded session; nothing when there is none. The record is taken out
// under the collaboration lock, which is released before the shutdown is waited for.
void collab_stop();

struct CollabInfo {
    bool active = false;
    bool is_host = false;
    std::string state = "offline";
    std::string code;
    std::vector<PresenceEntry> peers;
    std::uint64_t revision = 0;
};
// Answers from in-process state only; never waits on the network.
CollabInfo collab_info();

// Offers a newly imported file to the peers; nothing without a session.
void collab_share_media(std::string_view path);

// The local path of the media file received from peers for the media item
// `media_id`, or else under the file name `file_name`.
std::optional<std::string> received_media_path(std::string_view media_id, std::string_view file_name);

}  // namespace ve_collab
