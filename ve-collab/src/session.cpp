/*
 * Starts, joins, polls and stops the one collaboration session a process can have. collab_start
 * and collab_join block the calling thread on the engine runtime while start_session or
 * join_session builds the endpoint and the sync objects, then activate starts the session's tasks
 * and puts the record into the slot behind active_collab. The polls and media calls read that slot
 * under its lock, while the tasks hold shared pointers to the same counters, maps and running
 * flag. collab_stop empties the slot first, then clears the flag and closes the session with the
 * lock released.
 */
#include "ve_collab/session.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "ve_collab/hex_text.hpp"
#include "ve_collab/presence_sender.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_collab/vcs.hpp"
#include "ve_core/guarded_setting.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/utf8.hpp"

namespace ve_collab {
namespace {

spdlog::logger& session_log() { return ve_core::log::logger("ve_collab::session"); }
spdlog::logger& endpoint_log() { return ve_core::log::logger("ve_collab::endpoint"); }

// The slot is built on first use, so it is ready even when another file's static initialisation
// asks for the settings.
ve_core::GuardedSetting<SessionSettings>& settings_slot() {
    static ve_core::GuardedSetting<SessionSettings> slot;
    return slot;
}

// Suspends the coroutine without holding up a worker thread. The timer's error goes into a
// discarded variable, so a cancelled wait ends the pause early instead of throwing into the
// polling loop that called it.
asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Log form of an optional relay: a relay "r" prints as Some("r"), a missing one as None.
std::string debug_relay(const std::optional<std::string>& relay) {
    return relay ? fmt::format("Some(\"{}\")", *relay) : std::string("None");
}

// Log form of the address list: addresses a and b print as [a, b], an empty list as [].
std::string debug_addresses(const std::vector<SocketAddress>& addresses) {
    std::string out = "[";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) out += ", ";
        out += addresses[i].to_string();
    }
    out += "]";
    return out;
}

// Blocks the calling thread on the engine runtime. From one of the runtime's own
// workers that would deadlock: the caller's bug, reported as such.
template <class T>
T block_on(asio::awaitable<T> task) {
    // An error here means the wait itself was refused, not that the task failed: a task reports
    // its own failure inside T. It goes to invariant_failed and not to the caller.
    auto done = ve_core::runtime::engine_runtime().block_on(std::move(task));
    if (!done.has_value()) ve_core::invariant_failed(done.error().text());
    if constexpr (!std::is_void_v<T>) return std::move(*done);
}

// Waiting on the runtime from one of its own workers would deadlock: refused
// before any lock is taken, so nothing is left half-done.
void refuse_on_runtime_worker() {
    if (ve_core::runtime::engine_runtime().on_worker_thread()) {
        ve_core::invariant_failed(
            ve_core::runtime::RuntimeError{ve_core::runtime::RuntimeErrorKind::NestedBlockOn, {}}.text());
    }
}

// Works on a copy of the handle, so it relies on copies standing for the same underlying endpoint.
void close_transport(const CollabEndpoint& endpoint) {
    transport::Endpoint handle = endpoint.endpoint();
    handle.close();
}

// The session's proxy settings: the host keeps its proxies in the project folder.
std::shared_ptr<const ProxyConfig> proxy_settings(const std::string& project_path, bool is_host) {
    auto config = std::make_shared<ProxyConfig>();
    // A joiner keeps the default proxy_dir, since it has no claim on the host's project folder.
    if (is_host) config->proxy_dir = std::filesystem::path(project_path) / proxy_folder_name;
    return config;
}

// The dial's outcome, shared with the task that makes it.
struct DialState {
    std::mutex mutex;
    // Empty while the dial is still running, then a connection or an error. The mutex guards it
    // because the dial task writes it while join_session polls it.
    std::optional<ve_core::expected<PeerConnection, CollabError>> outcome;
};

asio::awaitable<void> dial(std::shared_ptr<CollabEndpoint> endpoint, SessionTicket ticket,
                           std::shared_ptr<DialState> state) {
    // The lock is taken after this wait, so the mutex is not held across a suspension. Endpoint
    // and state are shared pointers and the ticket is a copy, because on a timeout join_session
    // can return before this task ends.
    auto connected = co_await connect_to_host(*endpoint, ticket);
    std::lock_guard lock(state->mutex);
    state->outcome = std::move(connected);
}

// A joiner's session lasts as long as its host's connection: when the host
// leaves, or turns this joiner away, the session is closed and the polls say so.
asio::awaitable<void> watch_host(transport::Connection host, std::shared_ptr<SessionRoster> roster) {
    // Suspends for the whole life of the connection. The text stored in the roster afterwards is
    // what collab_join reads back through close_reason when the host ends a join early.
    const transport::TransportError why = co_await host.closed();
    session_log().info("Connection to the host ended: {}", why.text());
    roster->close_with(why.text());
}

// What a join reports when the host ended the connection before its project came.
std::string ended_join_text(const std::string& reason) {
    // The reason is matched as a substring, so extra text around the host's words does not matter.
    // Changing the wording on the refusing side would lose this message and show the raw reason
    // instead.
    if (reason.find("session full") != std::string::npos) {
        return CollabError::connection(
                   fmt::format("session full (the host has room for {} collaborators)", MAX_CONNECTED_PEERS))
            .text();
    }
    return CollabError::connection(reason.empty() ? std::string("the host closed the connection") : reason).text();
}

// Takes the last path component: "/a/b" gives "b". For "/" both the filename and the parent's
// filename are empty, so the result is "project", as it is for "..", an empty path or a name that
// is not valid UTF-8.
std::string session_name_for(std::string_view project_path) {
    const std::filesystem::path path(project_path);
    std::filesystem::path last = path.filename();
    if (last.empty()) last = path.parent_path().filename();  // "/a/b/" names "b"
    std::string name = last.string();
    if (name.empty() || name == "/" || name == "." || name == ".." || !ve_core::utf8::is_valid(name)) return "project";
    return name;
}

// Stores the new record unless another session got there first.
bool store_record(ActiveCollab record) {
    // The test and the store happen under one lock. The earlier collab_active checks hold no lock
    // afterwards, so two starts can both pass them, and this is where one of them loses.
    auto active = active_collab().lock();
    if (active->has_value()) return false;
    *active = std::move(record);
    return true;
}

// The record's tasks and media sharing, started before the record is stored.
ActiveCollab make_record(CollabSession session, std::string project_path, std::shared_ptr<ProjectLink> project) {
    ActiveCollab record;
    record.project_path = project_path;
    // The counters and the flag are shared pointers because the spawned tasks hold them too and
    // may outlive the record. collab_info reports revision, and collab_join waits for
    // document_changes to leave zero.
    record.revision = std::make_shared<std::atomic<std::uint64_t>>(0);
    record.document_changes = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Must be true before the tasks below are spawned with it. activate and collab_stop set it to
    // false when the session ends.
    record.running = std::make_shared<std::atomic<bool>>(true);
    // host_id is set by join_session; for a host it keeps its default value.
    record.presence = std::make_shared<PresenceMap>(session.edit_sync->own_id(), session.host_id,
                                                    session_settings().clock);
    record.presence_out = std::make_shared<PresenceOutbox>();
    record.blob_map = std::make_shared<BlobMap>();
    record.peer_ids = std::make_shared<PeerIdList>();

    // A task of the session that dies fails the session, which its status then shows.
    const auto on_failure = fails_session(session.roster);
    // Just the host passes its outbox to the routing; a joiner passes null. Both sides still run
    // the presence sender on their own outbox.
    session.edit_sync->route_presence(record.presence, session.is_host ? record.presence_out : nullptr);
    ve_core::runtime::engine_runtime().spawn(
        "collab presence sender",
        run_presence_sender(record.presence_out, session.edit_sync, record.running, session_settings().clock),
        on_failure);
    // The project is dereferenced here, so callers must pass a non-null link.
    share_project_media(session.blob_sync, session.proxy_config, *project, std::filesystem::path(project_path));
    spawn_update_tasks(session.edit_sync, project, record.revision, record.running, record.presence,
                       record.document_changes, on_failure);
    // Blob sync shares peer_ids and blob_map with the record: collab_info refills the first, and
    // received_media_path looks files up in the second.
    spawn_blob_sync(BlobSyncHandles{session.blob_sync, record.peer_ids, record.blob_map, record.revision,
                                    record.running, nullptr, on_failure});
    spawn_vcs_handler(session.edit_sync, project_path, session.is_host, record.running, on_failure);
    // The move comes last because the calls above still read the session's members.
    record.session = std::move(session);
    return record;
}

// Makes a started or joined session the active one; a session that lost the race
// to another is closed again.
ve_core::expected<void, std::string> activate(CollabSession session, std::string_view project_path,
                                              std::shared_ptr<ProjectLink> project) {
    // From here the tasks are already running, before it is known whether the record can be
    // stored. That is why losing the race needs a real shutdown and not just a dropped record.
    ActiveCollab record = make_record(std::move(session), std::string(project_path), std::move(project));
    // The flag and a copy of the session are kept because the record is moved into store_record
    // and is gone when that returns false. The copy shares the endpoint and roster, so closing it
    // closes the real ones.
    std::shared_ptr<std::atomic<bool>> running = record.running;
    CollabSession kept = record.session;
    if (store_record(std::move(record))) return {};
    running->store(false);
    block_on(close_session(std::move(kept)));
    return ve_core::unexpected(std::string(already_active_text));
}

}  // namespace

// Hands out a copy, so a later set_session_settings does not replace the values a caller is
// already working with.
SessionSettings session_settings() { return settings_slot().get(); }

void set_session_settings(SessionSettings settings) { settings_slot().set(std::move(settings)); }

// Builds a hosting session without making it active; activate does that. The accept loop is
// spawned after the last step that can return an error, so a failed start leaves no loop admitting
// peers.
asio::awaitable<ve_core::expected<CollabSession, CollabError>> start_session(
    std::optional<transport::SecretKey> key, std::string project_path, std::string name, SessionSettings settings) {
    session_log().info("Starting collaboration session for project: {}", name);
    // A key passed in is used as it is; otherwise a new one is made, and generation can fail,
    // hence the second test.
    if (!key) key = transport::SecretKey::generate();
    if (!key) co_return ve_core::unexpected(CollabError::endpoint("no key could be generated"));
    auto endpoint = co_await create_endpoint(*key, settings.endpoint);
    if (!endpoint.has_value()) co_return ve_core::unexpected(endpoint.error());
    auto proxy_config = proxy_settings(project_path, true);
    auto blob_sync = BlobSync::create();
    if (!blob_sync.has_value()) co_return ve_core::unexpected(blob_sync.error());
    // Edits are tied to the endpoint's id, so the endpoint has to exist first.
    auto edit_sync = EditSync::create((*endpoint)->id());

    // The relay, when one is configured, lets joiners behind other networks in;
    // a relay that does not answer in time leaves the direct addresses.
    const transport::Endpoint& transport_endpoint = (*endpoint)->endpoint();
    bool relay_missed = false;
    if (transport_endpoint.relay_url()) {
        const ve_core::SteadyClock& clock = settings.steady_clock();
        const auto deadline = clock.now() + settings.relay_wait;
        // Being online is tested before the deadline, so a relay that comes up during the last
        // pause still counts. With a wait of 3 s and a poll of 1 s the relay is looked at near 0,
        // 1, 2 and 3 s, then given up. The deadline follows the settings' clock while pause uses a
        // real timer, so clock_poll bounds how late a clock change is noticed.
        while (!transport_endpoint.is_online()) {
            if (clock.now() >= deadline) {
                relay_missed = true;
                break;
            }
            co_await pause(settings.clock_poll);
        }
    }
    // Read after the wait, so the ticket carries the addresses known by then.
    PeerAddress address = transport_endpoint.current_address();
    // A relay that missed the deadline is left out even if the address still names it, so joiners
    // are not sent to it.
    std::optional<std::string> relay = relay_missed ? std::nullopt : address.relay_url;
    if (relay_missed) {
        session_log().warn("relay not reachable within 10s; the session code carries direct addresses only");
    }
    // A code with nothing to dial would let nobody in: refused here, with the reason.
    if (!relay && address.direct_addresses.empty()) {
        // The two texts tell a relay that stayed silent from one that was not waited for.
        co_return ve_core::unexpected(CollabError::connection(std::string(
            relay_missed ? no_address_relay_silent_text : no_address_relay_off_text)));
    }
    endpoint_log().info("Created ticket: relay={}, direct_addrs={}", debug_relay(relay),
                        debug_addresses(address.direct_addresses));
    SessionTicket ticket = make_ticket((*endpoint)->id(), relay, address.direct_addresses, name);
    auto code = encode_session_code(ticket);
    if (!code.has_value()) co_return ve_core::unexpected(code.error());
    session_log().info("Session code ready ({} characters)", code->size());

    // The state stays Waiting until something else changes it; join_session starts its roster at
    // Connecting instead.
    auto roster = std::make_shared<SessionRoster>(CollabState::Waiting);
    ve_core::runtime::engine_runtime().spawn(
        "collab accept loop", run_accept_loop(*endpoint, roster, PeerServices{edit_sync, *blob_sync, fails_session(roster)}),
        fails_session(roster));

    // The accept loop took its own copies of the shared pointers above, so moving the originals
    // into the session is harmless. Any new use of them belongs before this point.
    CollabSession session;
    session.name = std::move(name);
    session.project_path = std::move(project_path);
    session.ticket = std::move(ticket);
    session.roster = std::move(roster);
    session.endpoint = std::move(*endpoint);
    session.proxy_config = std::move(proxy_config);
    session.blob_sync = std::move(*blob_sync);
    session.edit_sync = std::move(edit_sync);
    session.is_host = true;
    co_return session;
}

// Builds a joining session in the order decode, endpoint, dial, admit, watch. It returns once the
// host is connected; waiting for the host's project is left to collab_join.
asio::awaitable<ve_core::expected<CollabSession, CollabError>> join_session(std::string code,
                                                                           std::string project_path,
                                                                           SessionSettings settings) {
    session_log().info("Joining collaboration session");
    // The code is decoded before an endpoint is made, so a mistyped code fails without touching
    // the network.
    auto ticket = decode_session_code(code);
    if (!ticket.has_value()) co_return ve_core::unexpected(ticket.error());
    session_log().info("Joining host {}", short_peer_id(ticket->endpoint_id));
    std::string name = ticket->project_name;
    // A new key for every join means the host sees a new endpoint id each time, even from the same
    // machine.
    auto key = transport::SecretKey::generate();
    if (!key) co_return ve_core::unexpected(CollabError::endpoint("no key could be generated"));
    auto endpoint = co_await create_endpoint(*key, settings.endpoint);
    if (!endpoint.has_value()) co_return ve_core::unexpected(endpoint.error());
    auto proxy_config = proxy_settings(project_path, false);
    auto blob_sync = BlobSync::create();
    if (!blob_sync.has_value()) co_return ve_core::unexpected(blob_sync.error());
    auto edit_sync = EditSync::create((*endpoint)->id());
    auto roster = std::make_shared<SessionRoster>(CollabState::Connecting);

    // The dial runs as its own task, watched against the clock: when the limit
    // passes first, the endpoint is closed, which ends the dial.
    const ve_core::SteadyClock& clock = settings.steady_clock();
    const auto deadline = clock.now() + settings.join_timeout;
    auto state = std::make_shared<DialState>();
    ve_core::runtime::engine_runtime().spawn("collab dial", dial(*endpoint, *ticket, state), fails_session(roster));
    std::optional<ve_core::expected<PeerConnection, CollabError>> outcome;
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            // The outcome is collected before the deadline is tested, so a dial that finished
            // during the last pause wins over the timeout. The inner block releases the mutex
            // before the coroutine suspends, otherwise the dial task could block on it.
            if (state->outcome) outcome = std::move(state->outcome);
        }
        if (outcome || clock.now() >= deadline) break;
        co_await pause(settings.clock_poll);
    }
    if (!outcome) {
        // Closing the transport is what ends the dial still running in its own task. The result of
        // the router shutdown is dropped because the caller needs the timeout error.
        close_transport(**endpoint);
        (void)co_await (*endpoint)->shutdown_router();
        co_return ve_core::unexpected(CollabError::connection(
            "Connection timed out after 60s. The host may be offline, or both networks are blocking Kestrova's "
            "relay traffic."));
    }
    if (!outcome->has_value()) {
        close_transport(**endpoint);
        (void)co_await (*endpoint)->shutdown_router();
        co_return ve_core::unexpected(outcome->error());
    }
    // The first star opens the optional (the dial finished), the second the expected (it
    // succeeded); both were tested above.
    PeerConnection host = std::move(**outcome);
    roster->add_peer(ticket->endpoint_id);
    // Set before the watch is spawned. In the other order a host that left at once could close the
    // roster and have this line mark it Active again.
    roster->set_state(CollabState::Active);
    admit_peer(PeerServices{edit_sync, *blob_sync, fails_session(roster)}, host);
    ve_core::runtime::engine_runtime().spawn("collab host watch", watch_host(host.connection, roster),
                                             fails_session(roster));

    // The ticket is left unset on this side, which is why current_session_code gives a joiner an
    // empty string.
    CollabSession session;
    session.name = std::move(name);
    session.project_path = std::move(project_path);
    session.roster = std::move(roster);
    session.endpoint = std::move(*endpoint);
    session.proxy_config = std::move(proxy_config);
    session.blob_sync = std::move(*blob_sync);
    session.edit_sync = std::move(edit_sync);
    session.is_host = false;
    session.host_id = ticket->endpoint_id;
    co_return session;
}

// Encodes the stored ticket afresh at each call. Since created_at was fixed when the ticket was
// made, the text stays the same for the life of the session. An encoding failure also gives an
// empty string.
std::string current_session_code(const CollabSession& session) {
    if (!session.ticket) return {};
    auto code = encode_session_code(*session.ticket);
    return code.has_value() ? std::move(*code) : std::string();
}

// Takes the session by value so that its shared parts stay alive across the suspension, whatever
// the caller does with its own copy.
asio::awaitable<void> close_session(CollabSession session) {
    session_log().info("Closing collaboration session");
    // The state changes first, so polls that share the roster see Closed while the shutdown is
    // still waiting.
    if (session.roster) session.roster->set_state(CollabState::Closed);
    ve_core::log::logger("ve_collab::sync_blobs").info("Closing blob sync");
    ve_core::log::logger("ve_collab::sync_edits").info("Closing edit sync");
    if (!session.endpoint) co_return;
    // An empty result logs nothing; otherwise success and error are logged apart. The transport is
    // closed below in each of these cases.
    auto shut = co_await session.endpoint->shutdown_router();
    if (shut) {
        if (shut->has_value()) {
            endpoint_log().info("Collab endpoint closed cleanly");
        } else {
            endpoint_log().warn("Router shutdown error: {}", shut->error());
        }
    }
    // Leaving closes the connections this side dialled too, so the peers see it go.
    close_transport(*session.endpoint);
}

// The process-wide slot; an empty optional means no session. collab_info and received_media_path
// take a second mutex while holding this lock, so code that holds one of those mutexes must not
// then lock the slot.
ActiveCollabSlot& active_collab() {
    static ActiveCollabSlot slot;
    return slot;
}

void spawn_update_tasks(std::shared_ptr<EditSync> edit_sync, std::shared_ptr<ProjectLink> project,
                        std::shared_ptr<std::atomic<std::uint64_t>> revision,
                        std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<PresenceMap> presence,
                        std::shared_ptr<std::atomic<std::uint64_t>> document_changes,
                        std::function<void(std::string_view)> on_failure) {
    UpdateTaskHandles handles{std::move(running), std::move(revision), std::move(presence),
                              std::move(document_changes)};
    auto& runtime = ve_core::runtime::engine_runtime();
    // The receiver gets copies because the broadcaster's spawn below moves the same objects away.
    // Swapping the two without changing the moves would hand the receiver empty pointers.
    runtime.spawn("collab update receiver", run_update_receiver(project, handles, edit_sync), on_failure);
    runtime.spawn("collab update broadcaster",
                  run_update_broadcaster(std::move(project), std::move(handles), std::move(edit_sync)),
                  std::move(on_failure));
}

bool collab_active() {
    auto active = active_collab().lock();
    return active->has_value();
}

ve_core::expected<std::string, std::string> collab_start(std::string_view project_path,
                                                         std::shared_ptr<ProjectLink> project) {
    refuse_on_runtime_worker();
    // An early refusal that saves building an endpoint for nothing. It does not settle a race;
    // activate does.
    if (collab_active()) return ve_core::unexpected(std::string(already_active_text));
    const std::string name = session_name_for(project_path);
    auto started = block_on(start_session(std::nullopt, std::string(project_path), name));
    if (!started.has_value()) return ve_core::unexpected(started.error().text());
    // Taken before the session is moved into activate.
    std::string code = current_session_code(*started);
    if (auto stored = activate(std::move(*started), project_path, std::move(project)); !stored.has_value()) {
        return ve_core::unexpected(stored.error());
    }
    return code;
}

ve_core::expected<void, std::string> collab_join(std::string_view code, std::string_view project_path,
                                                 std::shared_ptr<ProjectLink> project) {
    refuse_on_runtime_worker();
    if (collab_active()) return ve_core::unexpected(std::string(already_active_text));
    const SessionSettings settings = session_settings();
    const ve_core::SteadyClock& clock = settings.steady_clock();
    // One deadline covers both the dial and the wait for the project. With a limit of 60 s and a
    // dial of 20 s, about 40 s remain for the project to arrive.
    const auto deadline = clock.now() + settings.join_timeout;
    auto joined = block_on(join_session(std::string(code), std::string(project_path)));
    if (!joined.has_value()) return ve_core::unexpected(joined.error().text());
    if (auto stored = activate(std::move(*joined), project_path, std::move(project)); !stored.has_value()) {
        return stored;
    }
    // The host sends its whole project to a peer that connects; the join is done when
    // it is in the live document, so what opens next is the host's project.
    std::shared_ptr<std::atomic<std::uint64_t>> changes;
    // Copies of the pointers let the loop below poll without the slot's lock, and keep both
    // objects alive if another thread stops the session meanwhile.
    std::shared_ptr<SessionRoster> roster;
    {
        auto active = active_collab().lock();
        if (active->has_value()) {
            changes = (*active)->document_changes;
            roster = (*active)->session.roster;
        }
    }
    // The counter is tested before the roster, so a project that has arrived counts as a
    // successful join even if the host has left since.
    while (changes && changes->load() == 0) {
        // A host that turns the joiner away (a full session) or leaves says so at once.
        if (roster && roster->state() == CollabState::Closed) {
            // The reason is read before the stop, while the roster still shows what the host's
            // closing left there.
            const std::string reason = roster->close_reason();
            collab_stop();
            return ve_core::unexpected(ended_join_text(reason));
        }
        if (clock.now() >= deadline) {
            collab_stop();
            return ve_core::unexpected(std::string(host_project_timeout_text));
        }
        // This sleeps the calling thread itself, one more reason the function refuses to run on a
        // runtime worker.
        std::this_thread::sleep_for(settings.clock_poll);
    }
    return {};
}

void collab_stop() {
    refuse_on_runtime_worker();
    std::optional<ActiveCollab> record;
    {
        auto active = active_collab().lock();
        if (!active->has_value()) return;
        // Moving out of an optional leaves it engaged, so the reset is what makes the slot count
        // as empty. A second collab_stop, or one racing this one, then finds nothing and returns.
        record = std::move(*active);
        active->reset();
    }
    // The shutdown may wait out a stalled peer's grace: with the lock released, the
    // polls and the timeline reads that take it go on meanwhile.
    record->running->store(false);
    block_on(close_session(record->session));
}

// Gathers everything under the slot's lock, so the fields describe one session. With none active
// the default CollabInfo comes back.
CollabInfo collab_info() {
    auto active = active_collab().lock();
    CollabInfo info;
    if (!active->has_value()) return info;
    const ActiveCollab& record = **active;
    info.active = true;
    info.is_host = record.session.is_host;
    info.code = current_session_code(record.session);
    info.revision = record.revision->load();
    info.state = record.session.roster->status_text();
    // Blob sync pulls from these; a peer that reconnected is listed once.
    std::vector<EndpointId> ids;
    // Order of first appearance is kept: roster ids A, B, A give A, B. The search is linear, which
    // suits a short peer list.
    for (const PeerInfo& peer : record.session.roster->peers()) {
        if (std::find(ids.begin(), ids.end(), peer.id) == ids.end()) ids.push_back(peer.id);
    }
    {
        std::lock_guard lock(record.peer_ids->mutex);
        // The list is replaced whole at each poll, so peers no longer in the roster drop out of
        // it.
        record.peer_ids->ids = std::move(ids);
    }
    info.peers = record.presence->fresh_entries();
    return info;
}

void collab_share_media(std::string_view path) {
    std::shared_ptr<BlobSync> blob_sync;
    std::shared_ptr<const ProxyConfig> config;
    {
        auto active = active_collab().lock();
        if (!active->has_value()) return;
        // The shared pointers are copied so that share_media runs after the lock is released and
        // does not hold up the polls.
        blob_sync = (*active)->session.blob_sync;
        config = (*active)->session.proxy_config;
    }
    share_media(blob_sync, config, std::filesystem::path(path));
}

std::optional<std::string> received_media_path(std::string_view media_id, std::string_view file_name) {
    auto active = active_collab().lock();
    if (!active->has_value()) return std::nullopt;
    BlobMap& map = *(*active)->blob_map;
    std::lock_guard lock(map.mutex);
    if (!media_id.empty()) {
        // The media id is tried first. An id that is not in the map falls through to the file
        // name, and with no name either the answer is nullopt.
        if (auto it = map.by_media_id.find(std::string(media_id)); it != map.by_media_id.end()) return it->second.string();
    }
    if (file_name.empty()) return std::nullopt;
    auto it = map.paths.find(std::string(file_name));
    if (it == map.paths.end()) return std::nullopt;
    return it->second.string();
}

}  // namespace ve_collab
