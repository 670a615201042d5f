#pragma once
// The inside of an endpoint, shared by the endpoint, its router and its dials.
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "connection_state.hpp"
#include "relay_client.hpp"
#include "tls_identity.hpp"
#include "ve_collab/transport/endpoint.hpp"
#include "ve_core/runtime.hpp"

namespace ve_collab::transport {

class EndpointState : public std::enable_shared_from_this<EndpointState> {
public:
    EndpointState(asio::any_io_executor executor, SecretKey key, EndpointConfig config,
                  std::shared_ptr<TlsContexts> tls)
        : executor(executor), acceptor_strand(asio::make_strand(executor)), acceptor(acceptor_strand),
          key(std::move(key)), config(config), tls(std::move(tls)), relay_strand(asio::make_strand(executor)),
          relay_timer(relay_strand) {}

    // Where a new connection lives. Its reader, writer and streams share one
    // worker; incoming connections spread over the workers, and a dial stays
    // beside the task that dials, which is the one that will use it.
    static Strand incoming_strand() { return asio::make_strand(ve_core::runtime::engine_runtime().next_executor()); }
    static Strand dialling_strand() { return asio::make_strand(ve_core::runtime::engine_runtime().executor()); }

    ConnectionLimits limits() const {
        ConnectionLimits l;
        l.ping_after = config.ping_after;
        l.idle_timeout = config.idle_timeout;
        l.min_in_flight = config.min_in_flight;
        return l;
    }

    // Stops listening, stops the relay registration and closes every connection.
    void close();

    // Keeps `pipe`'s handshake (or the connect before it) under watch until the
    // returned token goes: closing the endpoint meanwhile closes its socket, so no
    // attempt outlives the endpoint by its time limit. Call on the pipe's strand.
    std::shared_ptr<void> watch_handshake(const std::shared_ptr<TlsPipe>& pipe);

    // Records a connection so closing the endpoint closes it too.
    void track(const std::shared_ptr<ConnectionState>& c);
    void close_all(std::string_view reason);

    // The accepting side's handshake; empty when the peer is refused.
    asio::awaitable<std::optional<Connection>> handshake_incoming(std::shared_ptr<TlsPipe> stream, Strand strand);
    asio::awaitable<Result<Connection>> dial(Strand strand, PeerAddress peer, std::string alpn);

    asio::any_io_executor executor;
    Strand acceptor_strand;
    asio::ip::tcp::acceptor acceptor;
    SecretKey key;
    EndpointConfig config;
    std::shared_ptr<TlsContexts> tls;
    std::atomic<std::size_t> pending_handshakes{0};  // of relayed connections; the router counts direct ones
    std::atomic<bool> closed{false};
    SocketAddress bound;  // what the listener is bound to

    // ---- The relay: the home registration and relayed connections ----
    // Keeps a registration at the relay until the endpoint closes (on relay_strand).
    asio::awaitable<void> run_home();
    // Joins the relay's splice announced by `token` and hands the connection to the router.
    asio::awaitable<void> accept_relayed(RelayToken token, Strand own);
    // Where relayed incoming connections go; set by the router.
    void set_relayed_sink(std::function<void(Connection)> sink);
    void stop_relay();

    std::shared_ptr<RelayClient> relay;  // empty when no relay is configured
    std::optional<std::string> relay_ca_file;
    Strand relay_strand;
    asio::steady_timer relay_timer;  // the back-off between registrations
    Signal online_signal;
    std::atomic<bool> online{false};
    std::shared_ptr<RelayLink> home;  // on relay_strand

private:
    asio::awaitable<bool> register_once();
    void set_online(bool value);

    std::mutex mutex_;
    std::function<void(Connection)> relayed_sink_;
    std::vector<std::weak_ptr<ConnectionState>> connections_;
    struct Watched {
        std::weak_ptr<TlsPipe> pipe;
        // Cleared on the pipe's strand when the watch ends; read from other strands
        // when the list is pruned.
        std::shared_ptr<std::atomic<bool>> active;
    };
    std::vector<Watched> handshakes_;
};

}  // namespace ve_collab::transport
