#pragma once
// A session's one peer endpoint: it admits incoming connections for the
// collaboration protocol, dials the host for a joiner, and on the host turns each
// admitted connection into a peer with its own receive loops.
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <functional>
#include <string_view>
#include <vector>

#include "ve_collab/async_queue.hpp"
#include "ve_collab/collab_error.hpp"
#include "ve_collab/endpoint_id.hpp"
#include "ve_collab/session_roster.hpp"
#include "ve_collab/session_ticket.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_collab/transport/endpoint.hpp"
#include "ve_collab/transport/router.hpp"
#include "ve_collab/transport/secret_key.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab {

class BlobSync;

inline constexpr std::string_view COLLAB_ALPN = "kestrova-collab/1";
// Connections one endpoint holds at once; more are closed with "session full".
inline constexpr std::size_t MAX_CONNECTED_PEERS = 16;

struct PeerConnection {
    EndpointId id{};
    transport::Connection connection;
};

using AcceptedConnections = AsyncQueue<transport::Connection>;

// Hands every admitted connection to the accept loop and holds it until it closes.
class CollabHandler : public transport::ProtocolHandler {
public:
    explicit CollabHandler(std::shared_ptr<AcceptedConnections> accepted_tx) : accepted_tx_(std::move(accepted_tx)) {}
    // The router drops its handler when it shuts down: the accept loop then learns
    // that no connection will come any more.
    ~CollabHandler() override;

    asio::awaitable<void> accept(transport::Connection connection) override;

private:
    std::shared_ptr<AcceptedConnections> accepted_tx_;
    std::atomic<std::size_t> connected_{0};
};

class CollabEndpoint {
public:
    CollabEndpoint(transport::Endpoint endpoint, transport::Router router, transport::SecretKey secret_key,
                   std::shared_ptr<AcceptedConnections> accepted_rx);
    CollabEndpoint(const CollabEndpoint&) = delete;
    CollabEndpoint& operator=(const CollabEndpoint&) = delete;

    const transport::Endpoint& endpoint() const noexcept { return endpoint_; }
    const EndpointId& id() const noexcept { return secret_key_.public_id(); }
    AcceptedConnections& accepted_rx() noexcept { return *accepted_rx_; }

    // Adds a connection and drops it again once it has closed.
    void record(const PeerConnection& peer);
    std::vector<PeerConnection> connections() const;

    // Takes the router out (once) and shuts it down, with the shutdown's outcome;
    // later calls find no router and return none at once.
    asio::awaitable<std::optional<ve_core::expected<void, std::string>>> shutdown_router();

private:
    transport::Endpoint endpoint_;
    transport::SecretKey secret_key_;
    std::shared_ptr<AcceptedConnections> accepted_rx_;
    struct ConnectionList {
        std::mutex mutex;
        std::vector<PeerConnection> list;
    };
    std::mutex router_mutex_;
    std::optional<transport::Router> router_;
    // Shared with the tasks that drop closed connections.
    std::shared_ptr<ConnectionList> connections_;
};

// Binds an endpoint with `secret_key` on the engine's runtime and starts its router.
asio::awaitable<ve_core::expected<std::shared_ptr<CollabEndpoint>, CollabError>> create_endpoint(
    transport::SecretKey secret_key, transport::EndpointConfig config = {});

// The next admitted connection; fails once the router has shut down.
asio::awaitable<ve_core::expected<PeerConnection, CollabError>> accept_peer(CollabEndpoint& endpoint);

// Dials the host the ticket names.
asio::awaitable<ve_core::expected<PeerConnection, CollabError>> connect_to_host(CollabEndpoint& endpoint,
                                                                               const SessionTicket& ticket);

// What a session runs per connected peer.
struct PeerServices {
    std::shared_ptr<EditSync> edit_sync;
    std::shared_ptr<BlobSync> blob_sync{};
    // Told when a peer's receive loop dies (the session then shows it failed).
    std::function<void(std::string_view)> on_failure{};
};

// Registers a connected peer with each per-peer service and starts its receive
// loops. Used for every connection the host admits and for a joiner's host.
void admit_peer(const PeerServices& services, const PeerConnection& peer);

// The host's loop: admits every connection until the router shuts down.
asio::awaitable<void> run_accept_loop(std::shared_ptr<CollabEndpoint> endpoint, std::shared_ptr<SessionRoster> roster,
                                      PeerServices services);

}  // namespace ve_collab
