#include "ve_collab/transport/endpoint.hpp"

// g++ 12 pairs the coroutine frame's sized delete with the wrong new in one long
// coroutine below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include <fmt/format.h>

#include "asio_address.hpp"
#include "endpoint_state.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/services.hpp"

namespace ve_collab::transport {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::endpoint"); }

// Closes a socket when a time limit passes before the operation it guards ends.
class Deadline {
public:
    Deadline(const Strand& strand, asio::ip::tcp::socket& socket, std::chrono::milliseconds limit)
        : timer_(strand), alive_(std::make_shared<bool>(true)), fired_(std::make_shared<bool>(false)) {
        timer_.expires_after(limit);
        timer_.async_wait([&socket, alive = alive_, fired = fired_](const asio::error_code& ec) {
            if (ec || !*alive) return;
            *fired = true;
            asio::error_code ignored;
            socket.close(ignored);
        });
    }
    ~Deadline() {
        *alive_ = false;
        timer_.cancel();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    bool fired() const noexcept { return *fired_; }

private:
    asio::steady_timer timer_;
    std::shared_ptr<bool> alive_;
    std::shared_ptr<bool> fired_;
};

bool is_alert(const asio::error_code& ec, int reason) {
    return ec.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == reason;
}

struct DialRace {
    explicit DialRace(const Strand& strand, std::size_t n) : signal(strand), errors(n), live(n) {}
    Signal signal;
    std::optional<Connection> winner;
    std::vector<std::string> errors;
    std::vector<std::shared_ptr<TlsPipe>> live;
    std::size_t finished = 0;
    bool over = false;
};

asio::awaitable<void> dial_one(std::shared_ptr<EndpointState> ep, std::shared_ptr<DialRace> race, std::size_t i,
                               SocketAddress addr, std::string alpn, EndpointId expected, Strand strand) {
    auto record = [&](std::string error) {
        race->errors[i] = addr.to_string() + ": " + error;
        race->live[i].reset();
        ++race->finished;
        race->signal.notify();
    };
    if (i > 0) {
        asio::steady_timer wait(strand);
        wait.expires_after(ep->config.dial_stagger * static_cast<int>(i));
        asio::error_code ignored;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (race->over || race->winner) {
        record("not tried");
        co_return;
    }
    auto tls = std::make_shared<TlsPipe>(asio::ip::tcp::socket(strand), ep->tls->client, false);
    race->live[i] = tls;
    asio::error_code ec;
    bool timed = false;
    {
        Deadline limit(strand, tls->socket(), ep->config.connect_timeout);
        co_await tls->socket().async_connect(to_endpoint(addr), asio::redirect_error(asio::use_awaitable, ec));
        timed = limit.fired();
    }
    if (race->over) {
        record("dropped");
        co_return;
    }
    if (timed) {
        record(TransportError::timed_out().text());
        co_return;
    }
    if (ec) {
        record(ec == asio::error::connection_refused ? TransportError::refused().text() : ec.message());
        co_return;
    }
    asio::error_code ignored;
    tls->socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    HandshakeCheck check;
    check.expected = expected;
    attach_check(tls->native_handle(), &check);
    offer_alpn(tls->native_handle(), alpn);
    {
        Deadline limit(strand, tls->socket(), ep->config.handshake_timeout);
        ec = co_await tls->handshake();
        timed = limit.fired();
    }
    attach_check(tls->native_handle(), nullptr);
    if (race->over) {
        record("dropped");
        co_return;
    }
    std::string why;
    if (timed) {
        why = "timed out";
    } else if (check.wrong_key_type) {
        why = "the peer's certificate does not hold an Ed25519 key";
    } else if (check.seen && *check.seen != expected) {
        why = fmt::format("peer key mismatch: expected {} got {}", short_peer_id(expected), short_peer_id(*check.seen));
    } else if (ec && is_alert(ec, SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL)) {
        why = "no application protocol in common";
    } else if (ec) {
        why = ec.message();
    } else if (selected_alpn(tls->native_handle()) != alpn) {
        why = "no application protocol in common";
    } else if (peer_key(tls->native_handle()) != std::optional<EndpointId>(expected)) {
        why = "peer key mismatch";
    }
    if (!why.empty()) {
        tls->socket().close(ignored);
        {
        record(TransportError::handshake(why).text());
        co_return;
    }
    }
    race->live[i].reset();
    if (race->winner) {
        tls->socket().close(ignored);
        ++race->finished;
        race->signal.notify();
        co_return;
    }
    auto conn = ConnectionState::start(tls, strand, true, expected, alpn, ep->limits(), ep->tls);
    ep->track(conn);
    race->winner = Connection(conn);
    ++race->finished;
    race->signal.notify();
}

bool listen_on(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& where, bool dual_stack,
               asio::error_code& ec) {
    asio::error_code ignored;
    acceptor.close(ignored);
    acceptor.open(where.protocol(), ec);
    if (ec) return false;
    if (dual_stack) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) return false;
    acceptor.bind(where, ec);
    if (ec) return false;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
}

bool is_loopback(const SocketAddress& a) {
    if (a.is_v4()) return a.octets()[0] == 127;
    std::array<std::uint8_t, 16> one{};
    one[15] = 1;
    return a.octets() == one;
}

bool is_unspecified(const SocketAddress& a) {
    for (std::size_t i = 0; i < (a.is_v4() ? 4u : 16u); ++i) {
        if (a.octets()[i] != 0) return false;
    }
    return true;
}

}  // namespace

// ---- EndpointState ----

void EndpointState::track(const std::shared_ptr<ConnectionState>& c) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const std::weak_ptr<ConnectionState>& w) { return w.expired(); });
    connections_.push_back(c);
}

void EndpointState::close_all(std::string_view reason) {
    std::vector<std::weak_ptr<ConnectionState>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(connections_);
    }
    for (auto& w : all) {
        if (auto c = w.lock()) Connection(c).close(0, reason);
    }
}

asio::awaitable<std::optional<Connection>> EndpointState::handshake_incoming(asio::ip::tcp::socket socket,
                                                                            Strand strand) {
    auto self = shared_from_this();
    asio::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto stream = std::make_shared<TlsPipe>(std::move(socket), tls->server, true);
    HandshakeCheck check;
    attach_check(stream->native_handle(), &check);
    {
        Deadline limit(strand, stream->socket(), config.handshake_timeout);
        ec = co_await stream->handshake();
    }
    attach_check(stream->native_handle(), nullptr);
    auto id = peer_key(stream->native_handle());
    std::string alpn = selected_alpn(stream->native_handle());
    if (ec || !id || alpn.empty()) {
        log().debug("refused an incoming connection: {}", ec ? ec.message() : std::string("no key or protocol"));
        asio::error_code ignored;
        stream->socket().close(ignored);
        co_return std::nullopt;
    }
    auto conn = ConnectionState::start(stream, strand, false, *id, alpn, limits(), tls);
    track(conn);
    co_return Connection(conn);
}

asio::awaitable<Result<Connection>> EndpointState::dial(Strand strand, PeerAddress peer, std::string alpn) {
    auto self = shared_from_this();
    if (alpn.empty() || alpn.size() > 255) co_return ve_core::unexpected(TransportError::handshake("bad protocol name"));
    if (peer.direct_addresses.empty()) co_return ve_core::unexpected(TransportError::dial("no address to dial"));
    const std::size_t n = peer.direct_addresses.size();
    auto race = std::make_shared<DialRace>(strand, n);
    for (std::size_t i = 0; i < n; ++i) {
        asio::co_spawn(strand, dial_one(self, race, i, peer.direct_addresses[i], alpn, peer.endpoint_id, strand),
                       asio::detached);
    }
    while (!race->winner && race->finished < n) co_await race->signal.wait();
    race->over = true;
    for (auto& loser : race->live) {
        if (!loser) continue;
        asio::error_code ignored;
        loser->socket().close(ignored);
    }
    if (race->winner) co_return *race->winner;
    std::string attempts;
    for (const std::string& e : race->errors) {
        if (!attempts.empty()) attempts += "; ";
        attempts += e;
    }
    co_return ve_core::unexpected(TransportError::dial(attempts));
}

// ---- Endpoint ----

Result<Endpoint> Endpoint::bind(const SecretKey& key, EndpointConfig config) {
    std::string problem;
    auto tls = make_tls_contexts(key, problem);
    if (!tls) return ve_core::unexpected(TransportError::bind(problem));
    auto& runtime = ve_core::runtime::engine_runtime();
    auto state = std::make_shared<EndpointState>(runtime.executor(), key, config, std::move(tls));

    std::optional<SocketAddress> where = config.listen;
    if (!where) {
        if (auto text = ve_core::services::collab_listen()) {
            where = SocketAddress::parse(*text);
            if (!where) log().warn("ignoring {}: not an address and port", ve_core::services::collab_listen_variable);
        }
    }
    asio::error_code ec;
    bool ok = false;
    if (where) {
        ok = listen_on(state->acceptor, to_endpoint(*where), false, ec);
    } else {
        ok = listen_on(state->acceptor, asio::ip::tcp::endpoint(asio::ip::tcp::v6(), 0), true, ec) ||
             listen_on(state->acceptor, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0), false, ec);
    }
    if (!ok) return ve_core::unexpected(TransportError::bind(ec.message()));
    state->bound = from_endpoint(state->acceptor.local_endpoint(ec));
    log().info("endpoint {} listening on port {}", short_peer_id(state->key.public_id()), state->bound.port());
    return Endpoint(std::move(state));
}

const EndpointId& Endpoint::id() const noexcept { return state_->key.public_id(); }

SocketAddress Endpoint::local_address() const { return state_->bound; }

std::vector<SocketAddress> Endpoint::direct_addresses() const {
    const SocketAddress& bound = state_->bound;
    if (!is_unspecified(bound)) return {bound};
    bool dual = !bound.is_v4();
    std::vector<SocketAddress> v4, v6;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || (it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            std::array<std::uint8_t, 4> octets{};
            std::memcpy(octets.data(), &in->sin_addr, 4);
            auto a = SocketAddress::v4(octets, bound.port());
            if (!is_loopback(a)) v4.push_back(a);
        } else if (it->ifa_addr->sa_family == AF_INET6 && dual) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            std::array<std::uint8_t, 16> octets{};
            std::memcpy(octets.data(), &in6->sin6_addr, 16);
            bool link_local = octets[0] == 0xfe && (octets[1] & 0xc0) == 0x80;
            bool mapped = IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr);
            auto a = SocketAddress::v6(octets, bound.port());
            if (!link_local && !mapped && !is_loopback(a)) v6.push_back(a);
        }
    }
    freeifaddrs(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

asio::awaitable<Result<Connection>> Endpoint::connect(const PeerAddress& peer, std::string alpn) {
    auto strand = asio::make_strand(state_->executor);
    co_return co_await asio::co_spawn(strand, state_->dial(strand, peer, std::move(alpn)), asio::use_awaitable);
}

void Endpoint::close() {
    if (state_->closed.exchange(true)) return;
    auto state = state_;
    asio::post(state->acceptor_strand, [state] {
        asio::error_code ignored;
        state->acceptor.close(ignored);
    });
    state->close_all("endpoint closed");
}

}  // namespace ve_collab::transport
