#pragma once
// A keyed endpoint: it listens on TCP, proves its key to every peer over TLS 1.3
// and dials peers by id and direct addresses. With a relay configured it also
// keeps a registration there, so peers that cannot reach it directly are joined
// to it through the relay; the peers' own TLS runs end to end inside.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ve_collab/peer_address.hpp"
#include "ve_collab/socket_address.hpp"
#include "ve_collab/transport/connection.hpp"
#include "ve_collab/transport/secret_key.hpp"

namespace ve_collab::transport {

class EndpointState;

struct EndpointConfig {
    // Where to listen; empty: KESTROVA_COLLAB_LISTEN, else every interface on an
    // ephemeral port.
    std::optional<SocketAddress> listen;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds handshake_timeout{10'000};
    std::chrono::milliseconds dial_stagger{250};
    std::chrono::milliseconds ping_after{5'000};
    std::chrono::milliseconds idle_timeout{20'000};
    // Incoming handshakes under way at once; one more gives up the one that has
    // waited longest, so connections that never finish cannot keep peers out.
    std::size_t max_pending_handshakes = 64;
    // What each connection's writer may have in flight to the peer's reader
    // before it waits for acknowledgement, at the least (it grows on clear paths).
    std::uint64_t min_in_flight = 512 * 1024;
    // The relay to register at, "https://host[:port]/" or "none"; unset: the
    // relay of the services settings (KESTROVA_RELAY_URL).
    std::optional<std::string> relay_url;
    // An extra PEM trust anchor for relay certificates; unset: KESTROVA_RELAY_CA_FILE.
    std::optional<std::string> relay_ca_file;
    // How long after the first direct attempt a dial also tries the relay.
    std::chrono::milliseconds relay_delay{500};
    // How long a relay may take to join a dial (it waits 10 s for the target).
    std::chrono::milliseconds relay_answer_timeout{20'000};
    // Stands in for the machine's interfaces when set: what `direct_addresses`
    // answers (tests of machines without a network).
    std::function<std::vector<SocketAddress>()> direct_addresses;
};

class Endpoint {
public:
    static Result<Endpoint> bind(const SecretKey& key, EndpointConfig config = {});

    const EndpointId& id() const noexcept;
    // The address the listener is bound to.
    SocketAddress local_address() const;
    // The bound port on every address of every interface that is up: IPv4 first,
    // then IPv6, in interface order; no IPv6 link-local addresses; loopback only
    // when the endpoint listens on loopback alone.
    std::vector<SocketAddress> direct_addresses() const;

    // Tries the direct addresses 250 ms apart; the first handshake that succeeds
    // wins. The peer must prove the id it is dialled by.
    asio::awaitable<Result<Connection>> connect(const PeerAddress& peer, std::string alpn);

    // Waits until the endpoint is registered at its relay; returns at once when
    // no relay is configured. It has no time limit of its own; it fails only
    // when the endpoint is closed.
    asio::awaitable<Result<void>> online();
    // Whether it is registered now (always, without a relay): false while a lost
    // registration is being renewed.
    bool is_online() const noexcept;
    // The configured relay in its canonical form; none when disabled.
    std::optional<std::string> relay_url() const;
    // Its id, the relay while registered there, and its direct addresses.
    PeerAddress current_address() const;

    // Stops listening and closes every connection. Dropping the last copy of the
    // handle does the same; the endpoint's memory goes once its connections end.
    void close();

    const std::shared_ptr<EndpointState>& state() const noexcept { return state_; }

private:
    explicit Endpoint(std::shared_ptr<EndpointState> state);
    std::shared_ptr<EndpointState> state_;
    // Shared by the handle's copies only (the endpoint's own tasks hold the state):
    // the last copy to go closes the endpoint.
    std::shared_ptr<void> open_;
};

}  // namespace ve_collab::transport
