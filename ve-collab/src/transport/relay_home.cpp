// The endpoint's registration at its relay, and connections the relay joins to it.

// g++ 12 pairs the coroutine frame's sized delete with the wrong new in long
// coroutines below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "deadline.hpp"
#include "endpoint_state.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"

namespace ve_collab::transport {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::endpoint"); }

// Failed attempts are spaced 1, 2, 4, 8, 16 and then 30 s apart.
constexpr std::chrono::seconds first_retry{1};
constexpr std::chrono::seconds longest_retry{30};
constexpr std::chrono::seconds ping_every{15};
// Compared only when the ping timer fires, every 15 s, so a silent link is dropped somewhere
// between 45 and about 60 s after its last message.
constexpr std::chrono::seconds silent_limit{45};
// How long a relay may take to answer a step of registration or splicing; a
// dial waits longer than the relay's own 10 s for the target.
constexpr std::chrono::seconds answer_limit{20};

// Receives one message, closing the link when none comes in time.
asio::awaitable<ve_core::expected<RelayMessage, std::string>> receive_within(const std::shared_ptr<RelayLink>& link,
                                                                            const Strand& strand,
                                                                            std::chrono::milliseconds limit) {
    Deadline deadline(strand, link->pipe()->socket(), limit);
    auto message = co_await link->receive();
    // The deadline outranks the result, so a message that arrives just as the limit fires is
    // discarded too.
    if (deadline.fired()) co_return ve_core::unexpected(std::string("the relay did not answer in time"));
    co_return message;
}

// Keeps the home connection alive and drops it when the relay falls silent.
asio::awaitable<void> keep_alive(std::shared_ptr<RelayLink> link, std::shared_ptr<std::chrono::steady_clock::time_point> heard,
                                 Strand strand) {
    asio::steady_timer timer(strand);
    std::uint64_t count = 0;
    while (!link->closed()) {
        timer.expires_after(ping_every);
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The link may have closed during the wait. This task keeps its own reference, so it can
        // outlast the registration by up to one ping interval.
        if (link->closed()) break;
        if (std::chrono::steady_clock::now() - *heard > silent_limit) {
            log().info("relay went silent; registering again");
            // Ends the read loop in register_once, which lets run_home start over.
            link->close();
            break;
        }
        link->send(RelayPing{++count});
    }
}

}  // namespace

void EndpointState::set_online(bool value) {
    // Stored before the notification, so a woken waiter finds the new value.
    online.store(value);
    online_signal.notify();
}

void EndpointState::set_relayed_sink(std::function<void(Connection)> sink) {
    std::lock_guard lock(mutex_);
    relayed_sink_ = std::move(sink);
}

// The closed flag must already be set: cancelling the timer merely cuts the back-off short, and
// run_home would otherwise register again. The work is posted because `home` and the timer belong
// to relay_strand, and `self` keeps the endpoint alive until it runs.
void EndpointState::stop_relay() {
    auto self = shared_from_this();
    asio::post(relay_strand, [self] {
        if (self->home) self->home->close();
        self->relay_timer.cancel();
        self->online_signal.notify();
    });
}

asio::awaitable<void> EndpointState::run_home() {
    auto self = shared_from_this();
    std::chrono::seconds backoff = first_retry;
    while (!closed.load()) {
        // Returns when the attempt fails or an established registration ends; true means it had
        // been established.
        bool registered = co_await register_once();
        // Still set only if the registration had succeeded, so a failed attempt is not logged as a
        // loss.
        if (online.load()) log().info("endpoint {} lost its relay registration", short_peer_id(key.public_id()));
        set_online(false);
        if (closed.load()) break;
        // A registration that worked wipes out earlier failures, so losing it leads to a retry
        // after 1 s even if the previous wait was 30 s.
        if (registered) backoff = first_retry;
        relay_timer.expires_after(backoff);
        asio::error_code ec;
        co_await relay_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        backoff = std::min(backoff * 2, longest_retry);
    }
    set_online(false);
}

// Covers a registration's whole life on relay_strand: hello, challenge, signature, confirmation,
// then reading until the link ends. False means the relay never confirmed it.
asio::awaitable<bool> EndpointState::register_once() {
    auto opened = co_await open_relay_link(relay, relay_strand, config.connect_timeout, config.handshake_timeout);
    if (!opened.has_value()) {
        log().debug("cannot reach relay {}: {}", relay->url.text(), opened.error());
        co_return false;
    }
    auto link = *opened;
    home = link;
    // The endpoint may have closed while the link was opening, when stop_relay had no `home` to
    // close. Testing after the assignment covers that case.
    if (closed.load()) {
        link->close();
        home.reset();
        co_return false;
    }
    const EndpointId& id = key.public_id();
    auto fail = [&](const std::string& why) {
        log().warn("relay {} refused the registration of {}: {}", relay->url.text(), short_peer_id(id), why);
        link->close();
        home.reset();
    };
    if (!co_await link->write_now(RelayHello{id})) {
        fail("connection lost");
        co_return false;
    }
    auto challenge = co_await receive_within(link, relay_strand, answer_limit);
    if (!challenge.has_value() || !std::holds_alternative<RelayChallenge>(*challenge)) {
        // Prefers the relay's own error text, then names a message of the wrong type, then falls
        // back to the receive error.
        fail(challenge.has_value() && std::holds_alternative<RelayError>(*challenge)
                 ? std::get<RelayError>(*challenge).text
                 : challenge.has_value() ? std::string("unexpected message") : challenge.error());
        co_return false;
    }
    // Signing the relay's nonce together with the id shows that this endpoint holds the id's key
    // now; a signature made for another nonce would not match.
    Bytes signed_bytes = relay_register_signed_bytes(std::get<RelayChallenge>(*challenge).nonce, id);
    if (!co_await link->write_now(RelayRegister{key.sign(signed_bytes)})) {
        fail("connection lost");
        co_return false;
    }
    auto answer = co_await receive_within(link, relay_strand, answer_limit);
    if (!answer.has_value() || !std::holds_alternative<RelayRegistered>(*answer)) {
        fail(answer.has_value() && std::holds_alternative<RelayError>(*answer)
                 ? std::get<RelayError>(*answer).text
                 : answer.has_value() ? std::string("unexpected message") : answer.error());
        co_return false;
    }
    log().info("endpoint {} registered at relay {}", short_peer_id(id), relay->url.text());
    set_online(true);

    // Starts at the present moment so that silence is measured from the registration. It needs no
    // lock, as this loop and keep_alive both run on relay_strand.
    auto heard = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    asio::co_spawn(relay_strand, keep_alive(link, heard, relay_strand), asio::detached);
    auto self = shared_from_this();
    while (!closed.load()) {
        // Has no time limit of its own, since a quiet relay is normal here; keep_alive closes the
        // link when the quiet lasts too long.
        auto message = co_await link->receive();
        if (!message.has_value()) {
            log().debug("relay home connection ended: {}", message.error());
            break;
        }
        *heard = std::chrono::steady_clock::now();
        if (auto* ping = std::get_if<RelayPing>(&*message)) {
            link->send(RelayPong{ping->value});
        } else if (std::holds_alternative<RelayPong>(*message)) {
        } else if (auto* incoming = std::get_if<RelayIncoming>(&*message)) {
            // Each incoming connection gets its own strand and task, so its connect and handshakes
            // do not hold up the reading of pings and further announcements.
            Strand own = incoming_strand();
            asio::co_spawn(own, [self, token = incoming->token, own] { return self->accept_relayed(token, own); },
                           asio::detached);
        } else if (auto* error = std::get_if<RelayError>(&*message)) {
            log().warn("relay {} ended the registration of {}: {}", relay->url.text(), short_peer_id(id), error->text);
            break;
        } else {
            log().warn("relay {} sent an unexpected message; registering again", relay->url.text());
            break;
        }
    }
    link->close();
    if (home == link) home.reset();
    co_return true;
}

asio::awaitable<void> EndpointState::accept_relayed(RelayToken token, Strand own) {
    auto self = shared_from_this();
    // Over the limit, the announcement is dropped without a reply to the relay.
    if (closed.load() || pending_handshakes.load() >= config.max_pending_handshakes) co_return;
    ++pending_handshakes;
    // Gives the slot back on every way out, exceptions included. Declared after `self`, it is
    // destroyed first, while the counter still exists.
    struct Release {
        std::atomic<std::size_t>& n;
        ~Release() { --n; }
    } release{pending_handshakes};
    // A separate link is opened for each splice, because it becomes the connection's transport;
    // the home link goes on carrying control messages.
    auto opened = co_await open_relay_link(relay, own, config.connect_timeout, config.handshake_timeout);
    if (!opened.has_value()) {
        log().debug("cannot reach the relay for an incoming connection: {}", opened.error());
        co_return;
    }
    auto link = *opened;
    if (!co_await link->write_now(RelayAccept{token})) co_return;
    auto answer = co_await receive_within(link, own, answer_limit);
    if (!answer.has_value() || !std::holds_alternative<RelaySpliced>(*answer)) {
        log().debug("relay did not join an incoming connection: {}",
                    answer.has_value() && std::holds_alternative<RelayError>(*answer)
                        ? std::get<RelayError>(*answer).text
                        : answer.has_value() ? std::string("unexpected message") : answer.error());
        link->close();
        co_return;
    }
    // A second TLS session runs inside the relay link, with this side as server. Bytes read beyond
    // the relay's answer already belong to the peer's handshake, so they are handed on or its
    // beginning would be lost.
    auto inner = std::make_shared<TlsPipe>(link->pipe(), tls->server, true, link->take_leftover());
    log().debug("relay joined an incoming connection; handshaking");
    auto conn = co_await handshake_incoming(std::move(inner), own);
    if (!conn) co_return;
    log().debug("relayed connection from {} admitted", short_peer_id(conn->remote_id()));
    // Copied under the lock but called outside it, so the sink can take its time or set a new sink
    // without deadlock.
    std::function<void(Connection)> sink;
    {
        std::lock_guard lock(mutex_);
        sink = relayed_sink_;
    }
    // The router may be gone, or the endpoint closed, by the time the handshake finishes; the
    // admitted peer is then told instead of being left waiting.
    if (!sink || closed.load()) {
        conn->close(0, "router shut down");
        co_return;
    }
    sink(std::move(*conn));
}

}  // namespace ve_collab::transport
