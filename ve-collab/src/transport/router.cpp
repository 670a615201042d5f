/*
 * Accepts connections for an endpoint and hands each to the protocol handler registered for its
 * ALPN name. A direct connection goes from accept_loop() to admit_incoming() for the handshake on
 * its own strand, then to dispatch() on the router's strand and to run_handler() beside the
 * connection; relayed ones enter at dispatch(). The counters and lists stay on the router's
 * strand, so tasks running elsewhere hop back to it to change them. shutdown() stops new work
 * first and then waits for the running handlers.
 */
#include "ve_collab/transport/router.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <map>

#include "endpoint_state.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"

namespace ve_collab::transport {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_collab::endpoint"); }

// How long one shutdown() call waits for handlers once they have been told to stop.
constexpr auto handler_grace = std::chrono::seconds(10);
constexpr auto accept_retry = std::chrono::milliseconds(50);

}  // namespace

// Running tasks hold this object by shared_ptr, so it can outlive the Router that started it.
class RouterState : public std::enable_shared_from_this<RouterState> {
public:
    RouterState(std::shared_ptr<EndpointState> endpoint, Router::Handlers handlers)
        : ep(std::move(endpoint)), strand(ep->acceptor_strand) {
        // The parameter hides the member, hence this->. If a name occurs twice, the first handler
        // stays.
        for (auto& [name, handler] : handlers) this->handlers.emplace(name, std::move(handler));
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> admit_incoming(std::shared_ptr<TlsPipe> pipe, Strand conn_strand, std::uint64_t ticket);
    // Makes room for one more handshake: when the limit is reached, the one that
    // has waited longest is given up, so idle connections cannot lock joins out.
    void make_room_for_handshake();
    void handshake_ended(std::uint64_t ticket);
    asio::awaitable<void> dispatch(Connection conn);
    asio::awaitable<void> run_handler(std::shared_ptr<ProtocolHandler> handler, Connection conn);
    asio::awaitable<void> handler_ended();
    asio::awaitable<ve_core::expected<void, std::string>> shutdown();

    // Not the endpoint's handle: the router's own tasks must not keep it open.
    std::shared_ptr<EndpointState> ep;
    Strand strand;  // the acceptor's; every member below is touched on it
    std::map<std::string, std::shared_ptr<ProtocolHandler>> handlers;
    // Wakes shutdown() to look again at active and accepting.
    Signal idle;
    // Weak, so that the list does not keep finished connections alive; dispatch() drops the
    // expired entries.
    std::vector<std::weak_ptr<ConnectionState>> admitted;
    // Incoming handshakes under way, oldest first.
    struct PendingHandshake {
        std::uint64_t ticket = 0;
        std::weak_ptr<TlsPipe> pipe;
        Strand strand;
    };
    std::deque<PendingHandshake> handshaking;
    std::uint64_t next_ticket = 0;
    // Handlers dispatched and not yet ended.
    std::size_t active = 0;
    bool accepting = true;
    // Set by the first shutdown() call, while done waits until the handlers have ended. Between
    // the two, another call can go on waiting.
    bool stopping = false;
    bool done = false;
};

asio::awaitable<void> RouterState::accept_loop() {
    auto self = shared_from_this();
    while (!stopping) {
        auto conn_strand = EndpointState::incoming_strand();
        asio::error_code ec;
        asio::ip::tcp::socket socket =
            co_await ep->acceptor.async_accept(conn_strand, asio::redirect_error(asio::use_awaitable, ec));
        // Must come before the error check: closing the acceptor also ends the accept with an
        // error, which would otherwise be taken for a passing failure and retried.
        if (stopping || !ep->acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors and the like: wait a little instead of spinning.
            asio::steady_timer pause(strand);
            pause.expires_after(accept_retry);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        make_room_for_handshake();
        asio::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        auto pipe = std::make_shared<TlsPipe>(std::move(socket), ep->tls->server, true);
        const std::uint64_t ticket = ++next_ticket;
        // Added at the back, so the front is the oldest. This has to happen before pipe is moved
        // into the task below.
        handshaking.push_back(PendingHandshake{ticket, pipe, conn_strand});
        // Each task holds the router from before it starts: a member coroutine's
        // own hold is taken only once it runs.
        asio::co_spawn(
            conn_strand,
            [self, pipe = std::move(pipe), conn_strand, ticket]() mutable {
                return self->admit_incoming(std::move(pipe), conn_strand, ticket);
            },
            asio::detached);
    }
    // From here on this loop starts no more handshakes, which shutdown() waits for.
    accepting = false;
    idle.notify();
}

void RouterState::make_room_for_handshake() {
    // Leaves one place free: with a limit of 3 and 3 waiting, one is dropped and the newcomer
    // makes it 3 again.
    while (!handshaking.empty() && handshaking.size() >= ep->config.max_pending_handshakes) {
        PendingHandshake oldest = std::move(handshaking.front());
        handshaking.pop_front();
        auto pipe = oldest.pipe.lock();
        if (!pipe) continue;
        log().debug("gave up the longest waiting incoming handshake to make room");
        // The handshake uses the socket on its own strand, so the socket is closed there too. Its
        // later handshake_ended() finds no entry and changes nothing.
        asio::post(oldest.strand, [pipe] {
            asio::error_code ignored;
            pipe->socket().close(ignored);
        });
    }
}

void RouterState::handshake_ended(std::uint64_t ticket) {
    std::erase_if(handshaking, [ticket](const PendingHandshake& h) { return h.ticket == ticket; });
}

asio::awaitable<void> RouterState::admit_incoming(std::shared_ptr<TlsPipe> pipe, Strand conn_strand,
                                                  std::uint64_t ticket) {
    auto self = shared_from_this();
    auto conn = co_await ep->handshake_incoming(std::move(pipe), conn_strand);
    // Posted before the result is looked at, so failed handshakes also leave the list.
    asio::post(strand, [self, ticket] { self->handshake_ended(ticket); });
    if (!conn) co_return;
    co_await asio::co_spawn(strand, dispatch(std::move(*conn)), asio::use_awaitable);
}

asio::awaitable<void> RouterState::dispatch(Connection conn) {
    auto self = shared_from_this();
    auto it = handlers.find(conn.alpn());
    // A connection can finish its handshake after shutdown() has begun, so stopping is tested here
    // as well as in the accept loop.
    if (stopping || it == handlers.end()) {
        conn.close(0, "router shut down");
        co_return;
    }
    std::erase_if(admitted, [](const std::weak_ptr<ConnectionState>& w) { return w.expired(); });
    // The state is taken here because conn is moved into the task below. The count goes up before
    // the spawn, so shutdown() cannot miss a handler that has yet to start.
    admitted.push_back(conn.state());
    ++active;
    // Beside its connection: the handler's stream calls then wake no other thread.
    auto beside = conn.state()->strand().get_inner_executor();
    asio::co_spawn(
        beside,
        [self, handler = it->second, conn = std::move(conn)]() mutable {
            return self->run_handler(std::move(handler), std::move(conn));
        },
        asio::detached);
}

// Keeps the connection in its own frame while the handler works. A handler that throws a
// std::exception is logged and still counted down.
asio::awaitable<void> RouterState::run_handler(std::shared_ptr<ProtocolHandler> handler, Connection conn) {
    auto self = shared_from_this();
    try {
        co_await handler->accept(conn);
    } catch (const std::exception& e) {
        log().warn("protocol handler for {} failed: {}", short_peer_id(conn.remote_id()), e.what());
    }
    co_await asio::co_spawn(strand, handler_ended(), asio::use_awaitable);
}

// A coroutine although it never waits, so that run_handler() can run it on the router's strand and
// resume afterwards.
asio::awaitable<void> RouterState::handler_ended() {
    auto self = shared_from_this();
    --active;
    idle.notify();
    co_return;
}

asio::awaitable<ve_core::expected<void, std::string>> RouterState::shutdown() {
    auto self = shared_from_this();
    if (done) co_return ve_core::expected<void, std::string>{};
    if (!stopping) {
        // Set before anything is closed or awaited, so that connections arriving in the meantime
        // are turned away.
        stopping = true;
        asio::error_code ignored;
        ep->acceptor.close(ignored);
        for (auto& w : admitted) {
            if (auto c = w.lock()) Connection(c).close(0, "router shut down");
        }
        for (auto& [name, handler] : handlers) co_await handler->shutdown();
    }
    // Starts after the handlers' own shutdown() calls, so their time is not counted, and afresh
    // for each call.
    auto deadline = std::chrono::steady_clock::now() + handler_grace;
    asio::steady_timer tick(strand);
    while ((active > 0 || accepting) && std::chrono::steady_clock::now() < deadline) {
        tick.expires_after(std::chrono::milliseconds(100));
        // Without this tick a handler that never ends would leave the wait below asleep past the
        // deadline. An extra notify only repeats the test.
        tick.async_wait([self](const asio::error_code&) { self->idle.notify(); });
        co_await idle.wait();
        tick.cancel();
    }
    // Handlers stay registered and done stays false, so the caller may try again.
    if (active > 0 || accepting) co_return ve_core::unexpected(std::string("a protocol handler did not end"));
    handlers.clear();
    done = true;
    co_return ve_core::expected<void, std::string>{};
}

Router Router::spawn(Endpoint endpoint, Handlers handlers) {
    auto state = std::make_shared<RouterState>(endpoint.state(), std::move(handlers));
    // Names must be in place before accept_loop() starts, since the TLS callback picks from this
    // list during handshakes.
    for (auto& [name, handler] : state->handlers) state->ep->tls->alpn_names.push_back(name);
    // Connections the relay joins to this endpoint arrive handshaken, like direct ones.
    std::weak_ptr<RouterState> weak = state;
    // The endpoint state keeps this callback and the router state owns the endpoint state, so a
    // strong pointer here would make a cycle that keeps both alive.
    state->ep->set_relayed_sink([weak](Connection conn) {
        auto router = weak.lock();
        if (!router) {
            conn.close(0, "router shut down");
            return;
        }
        asio::co_spawn(
            router->strand, [router, conn = std::move(conn)]() mutable { return router->dispatch(std::move(conn)); },
            asio::detached);
    });
    asio::co_spawn(state->strand, [state] { return state->accept_loop(); }, asio::detached);
    return Router(std::move(endpoint), std::move(state));
}

// running_ holds no object, only a deleter, which a shared_ptr runs even for null. When the last
// copy goes, shutdown starts in the background and the captured state lives until it ends.
Router::Router(Endpoint endpoint, std::shared_ptr<RouterState> state)
    : endpoint_(std::move(endpoint)),
      state_(std::move(state)),
      running_(static_cast<void*>(nullptr), [state = state_](void*) {
          asio::co_spawn(
              state->strand,
              [state]() -> asio::awaitable<void> { (void)co_await state->shutdown(); },
              asio::detached);
      }) {}

asio::awaitable<ve_core::expected<void, std::string>> Router::shutdown() {
    // Runs on the router's strand, whichever executor the caller is on.
    co_return co_await asio::co_spawn(state_->strand, state_->shutdown(), asio::use_awaitable);
}

const Endpoint& Router::endpoint() const noexcept { return endpoint_; }

}  // namespace ve_collab::transport
