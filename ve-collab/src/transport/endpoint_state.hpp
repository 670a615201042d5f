#pragma once
// The inside of an endpoint, shared by the endpoint, its router and its dials.
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "connection_state.hpp"
#include "tls_identity.hpp"
#include "ve_collab/transport/endpoint.hpp"

namespace ve_collab::transport {

class EndpointState : public std::enable_shared_from_this<EndpointState> {
public:
    EndpointState(asio::any_io_executor executor, SecretKey key, EndpointConfig config,
                  std::shared_ptr<TlsContexts> tls)
        : executor(executor), acceptor_strand(asio::make_strand(executor)), acceptor(acceptor_strand),
          key(std::move(key)), config(config), tls(std::move(tls)) {}

    ConnectionLimits limits() const {
        ConnectionLimits l;
        l.ping_after = config.ping_after;
        l.idle_timeout = config.idle_timeout;
        l.min_in_flight = config.min_in_flight;
        return l;
    }

    // Records a connection so closing the endpoint closes it too.
    void track(const std::shared_ptr<ConnectionState>& c);
    void close_all(std::string_view reason);

    // The accepting side's handshake; empty when the peer is refused.
    asio::awaitable<std::optional<Connection>> handshake_incoming(asio::ip::tcp::socket socket, Strand strand);
    asio::awaitable<Result<Connection>> dial(Strand strand, PeerAddress peer, std::string alpn);

    asio::any_io_executor executor;
    Strand acceptor_strand;
    asio::ip::tcp::acceptor acceptor;
    SecretKey key;
    EndpointConfig config;
    std::shared_ptr<TlsContexts> tls;
    std::atomic<std::size_t> pending_handshakes{0};
    std::atomic<bool> closed{false};
    SocketAddress bound;  // what the listener is bound to

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<ConnectionState>> connections_;
};

}  // namespace ve_collab::transport
