/*
 * Manages peer connections from arrival or dialling until they close. For incoming ones,
 * CollabHandler::accept queues the connection, accept_peer takes it out and records it, and
 * run_accept_loop adds the peer to the roster and starts its services through admit_peer.
 * connect_to_host dials and records, but starts no services. Recorded connections sit in one list
 * under a mutex, and a spawned watcher removes each after it closes.
 */
#include "ve_collab/endpoint.hpp"

#include <spdlog/logger.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "ve_collab/hex_text.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"

namespace ve_collab {
namespace {

spdlog::logger& endpoint_log() { return ve_core::log::logger("ve_collab::endpoint"); }
spdlog::logger& session_log() { return ve_core::log::logger("ve_collab::session"); }

// run_accept_loop looks for "router shut down" in the error text, so rewording this would lose its
// exit message.
constexpr std::string_view router_closed = "Endpoint closed (router shut down)";
// The close code of a connection refused for want of room; the reason says why.
constexpr std::uint64_t session_full_code = 1;

// Drops the connection from the list once it has closed, so the list holds live
// connections only.
template <typename List>
asio::awaitable<void> forget_when_closed(std::weak_ptr<List> list, transport::Connection connection) {
    (void)co_await connection.closed();
    // The watcher holds only a weak pointer while it waits, so it doesn't keep the list alive
    // after the endpoint is gone.
    auto held = list.lock();
    if (!held) co_return;
    std::lock_guard lock(held->mutex);
    // Matches the connection's own state and not the peer id, so another connection from the same
    // peer stays listed.
    std::erase_if(held->list, [&](const PeerConnection& p) { return p.connection.state() == connection.state(); });
}

}  // namespace

// With the queue closed, accept_peer can stop waiting for a connection that will not come.
CollabHandler::~CollabHandler() { accepted_tx_->close(); }

// Stays suspended until the connection closes, so a peer takes up one place for as long as it is
// connected.
asio::awaitable<void> CollabHandler::accept(transport::Connection connection) {
    const std::string peer = short_peer_id(connection.remote_id());
    endpoint_log().info("Router accepted connection from {}", peer);
    // Claims a place and tests it in one atomic step, so two arrivals can't both take the last
    // one: the first sees MAX_CONNECTED_PEERS - 1 and stays, the second sees MAX_CONNECTED_PEERS
    // and gives its place back.
    if (connected_.fetch_add(1) >= MAX_CONNECTED_PEERS) {
        connected_.fetch_sub(1);
        endpoint_log().warn("Closed connection from {}: session full", peer);
        connection.close(session_full_code, "session full");
        co_return;
    }
    (void)co_await accepted_tx_->push(connection);
    (void)co_await connection.closed();
    connected_.fetch_sub(1);
}

CollabEndpoint::CollabEndpoint(transport::Endpoint endpoint, transport::Router router, transport::SecretKey secret_key,
                               std::shared_ptr<AcceptedConnections> accepted_rx)
    : endpoint_(std::move(endpoint)),
      secret_key_(std::move(secret_key)),
      accepted_rx_(std::move(accepted_rx)),
      router_(std::move(router)),
      connections_(std::make_shared<ConnectionList>()) {}

// The entry goes in before the watcher starts; otherwise a connection that closed at once could be
// looked for too early and then stay listed.
void CollabEndpoint::record(const PeerConnection& peer) {
    {
        std::lock_guard lock(connections_->mutex);
        connections_->list.push_back(peer);
    }
    ve_core::runtime::engine_runtime().spawn(
        "collab connection watch", forget_when_closed(std::weak_ptr<ConnectionList>(connections_), peer.connection));
}

// Returns a copy taken under the lock, so a connection in it may have closed since.
std::vector<PeerConnection> CollabEndpoint::connections() const {
    std::lock_guard lock(connections_->mutex);
    return connections_->list;
}

// The router is swapped out under the lock, so just one caller shuts it down and the mutex isn't
// held across the wait. Later callers get nullopt, which differs from a shutdown that ran and
// failed.
asio::awaitable<std::optional<ve_core::expected<void, std::string>>> CollabEndpoint::shutdown_router() {
    std::optional<transport::Router> router;
    {
        std::lock_guard lock(router_mutex_);
        router.swap(router_);
    }
    if (!router) co_return std::nullopt;
    co_return co_await router->shutdown();
}

asio::awaitable<ve_core::expected<std::shared_ptr<CollabEndpoint>, CollabError>> create_endpoint(
    transport::SecretKey secret_key, transport::EndpointConfig config) {
    // The number of peers is capped in CollabHandler, so the queue gets the largest limit there
    // is.
    auto accepted = std::make_shared<AcceptedConnections>(std::numeric_limits<std::size_t>::max());
    auto bound = transport::Endpoint::bind(secret_key, std::move(config));
    if (!bound.has_value()) co_return ve_core::unexpected(CollabError::endpoint(bound.error().text()));
    // Has to come before the return below, which moves from both bound and accepted.
    transport::Router router =
        transport::Router::spawn(*bound, {{std::string(COLLAB_ALPN), std::make_shared<CollabHandler>(accepted)}});
    endpoint_log().info("Collab endpoint ready (id: {})", short_peer_id(secret_key.public_id()));
    co_return std::make_shared<CollabEndpoint>(std::move(*bound), std::move(router), std::move(secret_key),
                                               std::move(accepted));
}

asio::awaitable<ve_core::expected<PeerConnection, CollabError>> accept_peer(CollabEndpoint& endpoint) {
    std::optional<transport::Connection> next = co_await endpoint.accepted_rx().pop();
    if (!next) co_return ve_core::unexpected(CollabError::connection(std::string(router_closed)));
    // Braces evaluate left to right, so the id is read before the connection is moved from.
    PeerConnection peer{next->remote_id(), std::move(*next)};
    endpoint.record(peer);
    co_return peer;
}

asio::awaitable<ve_core::expected<PeerConnection, CollabError>> connect_to_host(CollabEndpoint& endpoint,
                                                                               const SessionTicket& ticket) {
    const std::string peer = short_peer_id(ticket.endpoint_id);
    endpoint_log().info("Connecting to peer {}", peer);
    auto address = ticket_to_endpoint_addr(ticket);
    if (!address.has_value()) co_return ve_core::unexpected(address.error());
    // The handle is copied into this coroutine, where it lives until the connect finishes.
    transport::Endpoint dialler = endpoint.endpoint();
    std::string alpn(COLLAB_ALPN);
    auto connection = co_await dialler.connect(*address, std::move(alpn));
    if (!connection.has_value()) co_return ve_core::unexpected(CollabError::connection(connection.error().text()));
    PeerConnection connected{ticket.endpoint_id, std::move(*connection)};
    endpoint.record(connected);
    endpoint_log().info("Connected to peer {}", peer);
    co_return connected;
}

// Either service may be null and is then skipped. Receiving edits runs as its own task, so this
// returns without waiting for the peer.
void admit_peer(const PeerServices& services, const PeerConnection& peer) {
    // Blob serving first, so the peer's first pulls find it ready.
    if (services.blob_sync) admit_blob_peer(services.blob_sync, peer.id, peer.connection, services.on_failure);
    if (services.edit_sync) {
        // The peer is added before its receive loop is spawned, so edit_sync knows it when that
        // loop begins.
        services.edit_sync->add_peer(peer.id, peer.connection);
        ve_core::runtime::engine_runtime().spawn(
            "collab edit receive loop", run_edit_receive_loop(peer.connection, peer.id, services.edit_sync),
            services.on_failure);
    }
}

// Takes its pointers by value: they live in the coroutine and keep endpoint and roster alive while
// it waits for peers.
asio::awaitable<void> run_accept_loop(std::shared_ptr<CollabEndpoint> endpoint, std::shared_ptr<SessionRoster> roster,
                                      PeerServices services) {
    for (;;) {
        auto peer = co_await accept_peer(*endpoint);
        if (!peer.has_value()) {
            // Any accept error ends the loop; this test only decides whether the exit is logged.
            if (peer.error().text().find("router shut down") != std::string::npos) {
                session_log().info("accept loop exiting (router shut down)");
            }
            co_return;
        }
        session_log().info("Peer connected: {}", short_peer_id(peer->id));
        // The roster learns of the peer before its services start.
        roster->add_peer(peer->id);
        roster->change_state(CollabState::Waiting, CollabState::Active);
        admit_peer(services, *peer);
    }
}

}  // namespace ve_collab
