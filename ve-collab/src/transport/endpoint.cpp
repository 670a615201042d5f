/*
 * Binds a listening endpoint, races outgoing dials over direct addresses and a relay, and runs the
 * TLS handshakes that establish each peer's key. A dial spawns one coroutine per path on a single
 * strand; they share a DialRace, where the first handshaken pipe becomes the connection. Accepted
 * pipes go through handshake_incoming instead, and both routes end in ConnectionState::start and
 * track. Closing sets an atomic flag first and then empties the handshake and connection lists
 * under the mutex, so work registering at that moment either lands in a list or sees the flag.
 */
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
#include "deadline.hpp"
#include "endpoint_state.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/services.hpp"

namespace ve_collab::transport {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::endpoint"); }

// An SSL-category error carries OpenSSL's packed code, so the reason is unpacked before comparing.
// The category is tested first because the same number means something else elsewhere.
bool is_alert(const asio::error_code& ec, int reason) {
    return ec.category() == asio::error::get_ssl_category() &&
           ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == reason;
}

// Shared by the attempts of one dial, all on one strand, so it has no lock. An attempt must raise
// `finished` and notify exactly once on whatever path it ends, or dial could wait forever.
struct DialRace {
    explicit DialRace(std::size_t n) : errors(n), live(n) {}
    Signal signal;
    std::optional<Connection> winner;
    std::vector<std::string> errors;
    // The pipe an attempt is busy with, null before it has one and after it ends. When the race is
    // over, dial closes what is left here, which makes the losers' pending operations fail.
    std::vector<std::shared_ptr<TlsPipe>> live;
    std::size_t finished = 0;
    bool over = false;
};

// The dialling side's handshake with the peer, directly or through a relay: the
// peer must prove the id it is dialled by. Empty when it succeeded, else why not.
asio::awaitable<std::string> peer_handshake(const std::shared_ptr<EndpointState>& ep, const std::shared_ptr<TlsPipe>& tls,
                                            const std::string& alpn, const EndpointId& expected, const Strand& strand) {
    HandshakeCheck check;
    check.expected = expected;
    attach_check(tls->native_handle(), &check);
    offer_alpn(tls->native_handle(), alpn);
    asio::error_code ec;
    bool timed = false;
    {
        // fired() has to be read inside this block: the Deadline goes at its end, which also
        // disarms the timer before the socket is used for anything else.
        Deadline limit(strand, tls->socket(), ep->config.handshake_timeout);
        ec = co_await tls->handshake();
        timed = limit.fired();
    }
    // `check` lives in this coroutine's frame, so its pointer must come off the TLS handle before
    // the frame goes.
    attach_check(tls->native_handle(), nullptr);
    std::string why;
    // The order matters: a timeout or a refused key can also surface as a plain error in `ec`, so
    // the precise causes are tested first and ec.message() is the fallback.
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
        // A TLS handshake can complete without any protocol having been agreed, so success alone
        // is not enough.
        why = "no application protocol in common";
    } else if (peer_key(tls->native_handle()) != std::optional<EndpointId>(expected)) {
        // Asks the finished session itself, so a peer for which `check` recorded nothing still
        // fails unless its key equals the expected one.
        why = "peer key mismatch";
    }
    co_return why;
}

// Takes a handshaken pipe into the race: the first one wins, later ones are closed.
void finish_attempt(const std::shared_ptr<EndpointState>& ep, DialRace& race, std::size_t i,
                    const std::shared_ptr<TlsPipe>& tls, const std::string& alpn, const EndpointId& expected,
                    const Strand& strand) {
    // Emptied first, so that dial's sweep over `live` cannot close the winner's socket.
    race.live[i].reset();
    // Two handshakes can both finish before dial is resumed and sets `over`, so the winner is
    // tested here as well.
    if (race.winner) {
        asio::error_code ignored;
        tls->socket().close(ignored);
    } else {
        // `ep->tls` goes along as the keep-alive, so the TLS contexts last as long as the
        // connection even if the endpoint is gone.
        auto conn = ConnectionState::start(tls, strand, true, expected, alpn, ep->limits(), ep->tls);
        ep->track(conn);
        race.winner = Connection(conn);
    }
    ++race.finished;
    race.signal.notify();
}

// Parameters are taken by value because the coroutine is detached: a loser can still be running
// after dial has returned and its frame is gone.
asio::awaitable<void> dial_one(std::shared_ptr<EndpointState> ep, std::shared_ptr<DialRace> race, std::size_t i,
                               SocketAddress addr, std::string alpn, EndpointId expected, Strand strand) {
    // Ends a failed attempt by storing its text, freeing its slot and counting it. Callers return
    // straight afterwards, so no attempt is counted twice.
    auto record = [&](std::string error) {
        race->errors[i] = addr.to_string() + ": " + error;
        race->live[i].reset();
        ++race->finished;
        race->signal.notify();
    };
    if (i > 0) {
        asio::steady_timer wait(strand);
        // The start is staggered by position: with a stagger of 200 ms, attempt 0 starts at once,
        // attempt 1 after 200 ms and attempt 2 after 400 ms. An earlier attempt's failure does not
        // shorten the wait.
        wait.expires_after(ep->config.dial_stagger * static_cast<int>(i));
        asio::error_code ignored;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // `winner` is tested as well as `over` because dial sets `over` only once it has been resumed.
    if (race->over || race->winner) {
        record("not tried");
        co_return;
    }
    auto tls = std::make_shared<TlsPipe>(asio::ip::tcp::socket(strand), ep->tls->client, false);
    race->live[i] = tls;
    // Held until the coroutine ends. While it lives, closing the endpoint also closes this socket.
    auto watch = ep->watch_handshake(tls);
    asio::error_code ec;
    bool timed = false;
    {
        Deadline limit(strand, tls->socket(), ep->config.connect_timeout);
        co_await tls->socket().async_connect(to_endpoint(addr), asio::redirect_error(asio::use_awaitable, ec));
        timed = limit.fired();
    }
    // Comes before the other tests because dial closes the socket of a losing attempt, and the
    // resulting error says nothing about the address.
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
    // Turns off Nagle's algorithm, so small frames are not held back until earlier data is
    // acknowledged. A failure costs only latency, hence the ignored error.
    tls->socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    std::string why = co_await peer_handshake(ep, tls, alpn, expected, strand);
    if (race->over) {
        record("dropped");
        co_return;
    }
    if (!why.empty()) {
        tls->socket().close(ignored);
        record(TransportError::handshake(why).text());
        co_return;
    }
    finish_attempt(ep, *race, i, tls, alpn, expected, strand);
}

// The relay path: the relay joins this connection to the one the peer opens for
// it; the peers' own handshake then runs end to end through the relay.
asio::awaitable<void> dial_relay(std::shared_ptr<EndpointState> ep, std::shared_ptr<DialRace> race, std::size_t i,
                                 std::shared_ptr<RelayClient> relay, std::chrono::milliseconds delay, std::string alpn,
                                 EndpointId expected, Strand strand) {
    auto record = [&](std::string error) {
        race->errors[i] = "relay: " + error;
        race->live[i].reset();
        ++race->finished;
        race->signal.notify();
    };
    if (delay.count() > 0) {
        asio::steady_timer wait(strand);
        wait.expires_after(delay);
        asio::error_code ignored;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (race->over || race->winner) {
        record("not tried");
        co_return;
    }
    auto opened = co_await open_relay_link(relay, strand, ep->config.connect_timeout, ep->config.handshake_timeout);
    if (!opened.has_value()) {
        record(opened.error());
        co_return;
    }
    auto link = *opened;
    // The slot was empty while the link was being opened, so dial could not interrupt that step.
    // From here closing the link's pipe cuts the attempt off, and `over` is tested at once for a
    // race decided meanwhile.
    race->live[i] = link->pipe();
    if (race->over) {
        record("dropped");
        co_return;
    }
    if (!co_await link->write_now(RelayConnect{expected})) {
        record(TransportError::lost("the relay closed the connection").text());
        co_return;
    }
    std::optional<RelayMessage> answer;
    std::string failure;
    {
        Deadline limit(strand, link->pipe()->socket(), ep->config.relay_answer_timeout);
        auto got = co_await link->receive();
        // Tested before the result, since the expired limit closes the socket and makes the
        // receive fail too.
        if (limit.fired()) {
            failure = TransportError::timed_out().text();
        } else if (!got.has_value()) {
            failure = race->over ? std::string("dropped") : TransportError::lost(got.error()).text();
        } else {
            answer = std::move(*got);
        }
    }
    // Only RelaySpliced lets the dial go on. A RelayError passes its own text to the caller, and
    // any other message counts as a protocol violation.
    if (answer) {
        if (auto* error = std::get_if<RelayError>(&*answer)) {
            failure = error->text;
        } else if (!std::holds_alternative<RelaySpliced>(*answer)) {
            failure = TransportError::protocol_violation("unexpected relay message").text();
        }
    }
    if (!failure.empty()) {
        link->close();
        record(failure);
        co_return;
    }
    // The peer's TLS runs inside the relay link's TLS: the new pipe is built on the link's pipe,
    // not on a socket, and takes over the bytes the link had left. `live` keeps the outer pipe, so
    // closing that ends both layers.
    auto tls = std::make_shared<TlsPipe>(link->pipe(), ep->tls->client, false, link->take_leftover());
    log().debug("relay joined a dial to {}; handshaking", short_peer_id(expected));
    std::string why = co_await peer_handshake(ep, tls, alpn, expected, strand);
    log().debug("relayed handshake with {}: {}", short_peer_id(expected), why.empty() ? "done" : why);
    if (race->over) {
        record("dropped");
        co_return;
    }
    if (!why.empty()) {
        link->close();
        record(TransportError::handshake(why).text());
        co_return;
    }
    finish_attempt(ep, *race, i, tls, alpn, expected, strand);
}

bool listen_on(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& where, bool dual_stack,
               asio::error_code& ec) {
    asio::error_code ignored;
    // Closing first lets the same acceptor be used again after a failed try, as bind does when it
    // falls back from IPv6 to IPv4.
    acceptor.close(ignored);
    acceptor.open(where.protocol(), ec);
    if (ec) return false;
    // With v6_only off, one IPv6 socket accepts IPv4 peers too.
    if (dual_stack) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) return false;
    acceptor.bind(where, ec);
    if (ec) return false;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
}

// The whole 127 block counts for IPv4, but only the address ending in 1 with all else zero for
// IPv6. An IPv4 loopback address in mapped IPv6 form does not match.
bool is_loopback(const SocketAddress& a) {
    if (a.is_v4()) return a.octets()[0] == 127;
    std::array<std::uint8_t, 16> one{};
    one[15] = 1;
    return a.octets() == one;
}

bool is_unspecified(const SocketAddress& a) {
    // An IPv4 address uses only the first four octets, so the loop stops there.
    for (std::size_t i = 0; i < (a.is_v4() ? 4u : 16u); ++i) {
        if (a.octets()[i] != 0) return false;
    }
    return true;
}

}  // namespace

// ---- EndpointState ----

void EndpointState::track(const std::shared_ptr<ConnectionState>& c) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock `close_all` takes after setting it: a connection
        // whose handshake ends as the endpoint closes is closed either way.
        if (!closed.load()) {
            // The list holds weak pointers and so keeps no connection alive. Dead entries are
            // swept on each insertion, which stops the list growing with every connection ever
            // made.
            std::erase_if(connections_, [](const std::weak_ptr<ConnectionState>& w) { return w.expired(); });
            connections_.push_back(c);
            return;
        }
    }
    // Reached only when the endpoint is closed, and after the lock is released, so close never
    // runs with `mutex_` held.
    Connection(c).close(0, "endpoint closed");
}

void EndpointState::close_all(std::string_view reason) {
    std::vector<std::weak_ptr<ConnectionState>> all;
    {
        // Swapping the list out lets the connections be closed without the lock. `closed` must
        // already be set, or track could add one after the swap.
        std::lock_guard lock(mutex_);
        all.swap(connections_);
    }
    for (auto& w : all) {
        if (auto c = w.lock()) Connection(c).close(0, reason);
    }
}

asio::awaitable<std::optional<Connection>> EndpointState::handshake_incoming(std::shared_ptr<TlsPipe> stream,
                                                                            Strand strand) {
    // Keeps the endpoint's state alive while this coroutine is suspended.
    auto self = shared_from_this();
    auto watch = watch_handshake(stream);
    asio::error_code ec;
    HandshakeCheck check;
    attach_check(stream->native_handle(), &check);
    {
        Deadline limit(strand, stream->socket(), config.handshake_timeout);
        ec = co_await stream->handshake();
    }
    attach_check(stream->native_handle(), nullptr);
    auto id = peer_key(stream->native_handle());
    std::string alpn = selected_alpn(stream->native_handle());
    // This side expects no particular id: whatever key the peer proved becomes its id. A timeout
    // arrives here as an error in `ec`, because the Deadline closed the socket.
    if (ec || !id || alpn.empty()) {
        log().debug("refused an incoming connection: {}", ec ? ec.message() : std::string("no key or protocol"));
        asio::error_code ignored;
        stream->socket().close(ignored);
        co_return std::nullopt;
    }
    // `false` marks the accepting side, where finish_attempt passes `true`. The two ends must
    // differ because stream ids are told apart by parity: id 4 is the dialler's own and counts as
    // the peer's here.
    auto conn = ConnectionState::start(stream, strand, false, *id, alpn, limits(), tls);
    track(conn);
    co_return Connection(conn);
}

asio::awaitable<Result<Connection>> EndpointState::dial(Strand strand, PeerAddress peer, std::string alpn) {
    auto self = shared_from_this();
    if (closed.load()) co_return ve_core::unexpected(TransportError::closed_locally("endpoint closed"));
    // ALPN stores a name's length in one byte and forbids empty names, so 1 to 255 bytes fit.
    if (alpn.empty() || alpn.size() > 255) co_return ve_core::unexpected(TransportError::handshake("bad protocol name"));
    std::shared_ptr<RelayClient> via;
    std::string relay_problem;
    if (peer.relay_url) {
        auto url = parse_relay_url(*peer.relay_url);
        if (!url.has_value()) {
            // Not fatal by itself: the direct addresses are still tried, and this text is reported
            // only when nothing is left to dial.
            relay_problem = url.error();
        } else if (relay && relay->url == *url) {
            via = relay;
        } else {
            via = make_relay_client(*url, relay_ca_file);
        }
    }
    if (peer.direct_addresses.empty() && !via) {
        co_return ve_core::unexpected(
            TransportError::dial(relay_problem.empty() ? std::string("no address to dial") : "relay: " + relay_problem));
    }
    const std::size_t direct = peer.direct_addresses.size();
    // The relay takes the slot after the direct addresses: with three of them, n is 4 and the
    // relay has index 3.
    const std::size_t n = direct + (via ? 1 : 0);
    auto race = std::make_shared<DialRace>(n);
    for (std::size_t i = 0; i < direct; ++i) {
        asio::co_spawn(strand, dial_one(self, race, i, peer.direct_addresses[i], alpn, peer.endpoint_id, strand),
                       asio::detached);
    }
    if (via) {
        // Direct paths get a head start over the relay. With none to wait for, the relay starts at
        // once.
        auto delay = direct == 0 ? std::chrono::milliseconds(0) : config.relay_delay;
        asio::co_spawn(strand, dial_relay(self, race, direct, via, delay, alpn, peer.endpoint_id, strand),
                       asio::detached);
    }
    while (!race->winner && race->finished < n) co_await race->signal.wait();
    // Set before the sockets are closed. The losers share this strand, so they resume only later
    // and then find the flag set.
    race->over = true;
    for (auto& loser : race->live) {
        if (!loser) continue;
        asio::error_code ignored;
        loser->socket().close(ignored);
    }
    if (race->winner) co_return *race->winner;
    std::string attempts;
    // Joined in slot order, not in the order the attempts failed.
    for (const std::string& e : race->errors) {
        if (!attempts.empty()) attempts += "; ";
        attempts += e;
    }
    co_return ve_core::unexpected(TransportError::dial(attempts));
}

namespace {

// Closes the socket under a watched handshake, unless the watch ended first.
void abort_handshake(const std::shared_ptr<TlsPipe>& pipe, std::shared_ptr<std::atomic<bool>> active) {
    // Closing an endpoint may happen on another thread, so the socket is closed on its own
    // executor. The flag is read there too, so a handshake that ended in the meantime keeps its
    // socket.
    asio::post(pipe->socket().get_executor(), [pipe, active = std::move(active)] {
        if (!*active) return;
        asio::error_code ignored;
        pipe->socket().close(ignored);
    });
}

}  // namespace

std::shared_ptr<void> EndpointState::watch_handshake(const std::shared_ptr<TlsPipe>& pipe) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    bool already_closed = false;
    {
        std::lock_guard lock(mutex_);
        // Read under the lock that close() takes after setting the flag: the handshake is either
        // in the list close() swaps out or aborted below.
        already_closed = closed.load();
        if (!already_closed) {
            std::erase_if(handshakes_, [](const Watched& w) { return !*w.active || w.pipe.expired(); });
            handshakes_.push_back({pipe, active});
        }
    }
    if (already_closed) abort_handshake(pipe, active);
    // A scope guard made from a shared_ptr: the deleter runs when the last copy goes, even though
    // the pointer is null, and marks the watch as ended.
    return std::shared_ptr<void>(static_cast<void*>(nullptr), [active](void*) { *active = false; });
}

void EndpointState::close() {
    // Lets one caller through. A repeated or concurrent call returns at once, perhaps before the
    // first has finished.
    if (closed.exchange(true)) return;
    if (relay) stop_relay();
    auto self = shared_from_this();
    // The acceptor is closed on its own strand, and `self` keeps the state alive until that has
    // run.
    asio::post(acceptor_strand, [self] {
        asio::error_code ignored;
        self->acceptor.close(ignored);
    });
    std::vector<Watched> handshakes;
    {
        std::lock_guard lock(mutex_);
        handshakes.swap(handshakes_);
    }
    for (auto& w : handshakes) {
        if (auto pipe = w.pipe.lock()) abort_handshake(pipe, std::move(w.active));
    }
    close_all("endpoint closed");
}

// ---- Endpoint ----

Endpoint::Endpoint(std::shared_ptr<EndpointState> state)
    : state_(std::move(state)), open_(static_cast<void*>(nullptr), [state = state_](void*) { state->close(); }) {}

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
            // Text that does not parse is logged and then treated as if no address had been set.
            if (!where) log().warn("ignoring {}: not an address and port", ve_core::services::collab_listen_variable);
        }
    }
    asio::error_code ec;
    bool ok = false;
    if (where) {
        // An address that was asked for gets a single try, with no fallback to another.
        ok = listen_on(state->acceptor, to_endpoint(*where), false, ec);
    } else {
        // Port 0 lets the system choose a port. The IPv4 try serves hosts where the dual-stack
        // socket cannot be opened or bound, and `ec` then holds the error of that last try.
        ok = listen_on(state->acceptor, asio::ip::tcp::endpoint(asio::ip::tcp::v6(), 0), true, ec) ||
             listen_on(state->acceptor, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0), false, ec);
    }
    if (!ok) return ve_core::unexpected(TransportError::bind(ec.message()));
    // Read back from the socket, since the port asked for may have been 0.
    state->bound = from_endpoint(state->acceptor.local_endpoint(ec));
    log().info("endpoint {} listening on port {}", short_peer_id(state->key.public_id()), state->bound.port());

    state->relay_ca_file = config.relay_ca_file ? config.relay_ca_file : ve_core::services::relay_ca_file();
    std::optional<std::string> relay_text = config.relay_url;
    if (!relay_text) relay_text = ve_core::services::relay_url();
    // The word "none" turns the relay off, and the endpoint then counts as online from the start.
    if (relay_text && *relay_text != "none") {
        auto url = parse_relay_url(*relay_text);
        if (!url.has_value()) {
            log().warn("ignoring the configured relay ({}); using {}", url.error(), ve_core::services::relay_default);
            url = parse_relay_url(ve_core::services::relay_default);
        }
        if (url.has_value()) {
            state->relay = make_relay_client(*url, state->relay_ca_file);
            // The detached coroutine holds the state, so dropping the Endpoint would not free it
            // by itself; close() therefore calls stop_relay.
            asio::co_spawn(state->relay_strand, [state] { return state->run_home(); }, asio::detached);
        }
    }
    // The returned object's `open_` calls close() when its last owner goes, however many
    // coroutines still hold the state.
    return Endpoint(std::move(state));
}

const EndpointId& Endpoint::id() const noexcept { return state_->key.public_id(); }

SocketAddress Endpoint::local_address() const { return state_->bound; }

std::vector<SocketAddress> Endpoint::direct_addresses() const {
    // A configured callback replaces the interface scan entirely.
    if (state_->config.direct_addresses) return state_->config.direct_addresses();
    const SocketAddress& bound = state_->bound;
    // A socket bound to one address is reachable only there, so that address is returned even when
    // it is loopback.
    if (!is_unspecified(bound)) return {bound};
    bool dual = !bound.is_v4();
    std::vector<SocketAddress> v4, v6;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs can list an interface without an address, so the null test has to come before
        // sa_family is read.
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
            // Link-local covers the top ten bits: a second octet of 0xbf gives 0x80 under the mask
            // and matches, while 0xc0 does not. Such addresses are left out because they need an
            // interface scope to be dialled.
            bool link_local = octets[0] == 0xfe && (octets[1] & 0xc0) == 0x80;
            bool mapped = IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr);
            auto a = SocketAddress::v6(octets, bound.port());
            if (!link_local && !mapped && !is_loopback(a)) v6.push_back(a);
        }
    }
    freeifaddrs(list);
    // IPv4 goes first, and order matters to a dialler: a later place in the list means a longer
    // stagger.
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

asio::awaitable<Result<Connection>> Endpoint::connect(const PeerAddress& peer, std::string alpn) {
    auto strand = EndpointState::dialling_strand();
    // Runs dial on the strand its sockets and race share, while the caller resumes on its own
    // executor. `peer` is copied into dial's frame.
    co_return co_await asio::co_spawn(strand, state_->dial(strand, peer, std::move(alpn)), asio::use_awaitable);
}

asio::awaitable<Result<void>> Endpoint::online() {
    auto state = state_;
    if (!state->relay) co_return Result<void>{};
    // Named, not built inside the awaited call: g++ 12 destroys such a temporary
    // twice, which would drop the endpoint's state one reference too many.
    auto wait = [state]() -> asio::awaitable<Result<void>> {
        while (!state->online.load() && !state->closed.load()) co_await state->online_signal.wait();
        // Tested before the closed case, so if both flags are set the result is success.
        if (state->online.load()) co_return Result<void>{};
        co_return ve_core::unexpected(TransportError::closed_locally("endpoint closed"));
    };
    co_return co_await asio::co_spawn(state->relay_strand, std::move(wait), asio::use_awaitable);
}

bool Endpoint::is_online() const noexcept { return !state_->relay || state_->online.load(); }

// Gives the relay in use whether or not it is connected, unlike current_address.
std::optional<std::string> Endpoint::relay_url() const {
    if (!state_->relay) return std::nullopt;
    return state_->relay->url.text();
}

PeerAddress Endpoint::current_address() const {
    PeerAddress out;
    out.endpoint_id = id();
    // The relay is named only while this endpoint is online there, since a peer could not be
    // joined to it otherwise.
    if (state_->relay && state_->online.load()) out.relay_url = state_->relay->url.text();
    out.direct_addresses = direct_addresses();
    return out;
}

// When `open_` is released later, close() is called again and returns at once.
void Endpoint::close() { state_->close(); }

}  // namespace ve_collab::transport
