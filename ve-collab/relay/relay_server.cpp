/*
 * Accepts TLS connections and lets the first message on each decide its role. A RelayHello must
 * prove its endpoint id and then stays as that endpoint's home link. A RelayConnect asks for an
 * endpoint: the relay sends a fresh token down the home link and waits until another connection
 * brings it back in a RelayAccept, then copies bytes between the two connections. The coroutines
 * share RelayServerState, whose maps have no lock: they rely on one thread running the io_context,
 * and RelayServer posts its changes there.
 */
#include "relay_server.hpp"

// g++ 12 pairs the coroutine frame's sized delete with the wrong new in long
// coroutines below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <map>

#include "asio_address.hpp"
#include "deadline.hpp"
#include "relay_link.hpp"
#include "tls_pipe.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_core/log.hpp"

namespace ve_collab::relay {

using ve_collab::Bytes;
using transport::Deadline;
using transport::RelayLink;
using transport::RelayMessage;
using transport::TlsPipe;
using Clock = std::chrono::steady_clock;

namespace {

spdlog::logger& log() { return ve_core::log::logger("kestrova_relay"); }

// Covers the TLS handshake and the first message together, not each in turn.
constexpr std::chrono::seconds first_message_limit{10};
constexpr std::chrono::seconds register_limit{10};
constexpr std::chrono::seconds accept_limit{10};
// Restarted by each message on a home link, so a peer that pings every 30 seconds stays
// registered.
constexpr std::chrono::seconds silent_limit{45};
// Small buffers per connection: most are idle home connections.
constexpr std::size_t relay_read_size = 16 * 1024;

// Walks the client's protocol list, where each name follows its length byte: after a 2-byte name
// at position 0 the next length is at 3. A zero length or one reaching past the end stops the
// walk. The result points into the client's own list, which OpenSSL permits. A list without the
// relay's protocol fails the handshake.
int select_relay_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                      unsigned int inlen, void*) {
    unsigned int pos = 0;
    while (pos < inlen) {
        unsigned int len = in[pos];
        if (len == 0 || pos + 1 + len > inlen) break;
        if (len == transport::relay_alpn.size() &&
            std::memcmp(in + pos + 1, transport::relay_alpn.data(), len) == 0) {
            *out = in + pos + 1;
            *outlen = static_cast<unsigned char>(len);
            return SSL_TLSEXT_ERR_OK;
        }
        pos += 1 + len;
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// Adds the oldest queued OpenSSL error to `what`, or returns `what` alone when none is queued. The
// rest of the queue is emptied so that a later failure does not report a stale cause.
std::string ssl_problem(const std::string& what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    return code != 0 ? what + ": " + text : what;
}

// Checks that the sender holds the private key of `id`, which is itself the Ed25519 public key.
// The signed bytes cover both nonce and id, so a signature made for another nonce or id does not
// fit. The digest argument is null because Ed25519 does its own hashing. The error queue is
// cleared since leftovers could be mistaken for a failure of a later TLS call on this thread.
bool signature_holds(const EndpointId& id, const transport::RelayNonce& nonce,
                     const transport::RelaySignature& signature) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, id.data(), id.size());
    if (key == nullptr) {
        ERR_clear_error();
        return false;
    }
    Bytes message = transport::relay_register_signed_bytes(nonce, id);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return ok;
}

// The exception travels through serve_home or serve_dial to the catch in serve, which closes the
// link.
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
    std::array<std::uint8_t, N> out{};
    if (RAND_bytes(out.data(), static_cast<int>(N)) != 1) {
        // Never hand out a guessable token: a failed generator closes the request.
        throw std::runtime_error("the random generator failed");
    }
    return out;
}

}  // namespace

// An endpoint's current registration. The link also tells which connection the entry belongs to
// when an id registers twice.
struct Home {
    std::shared_ptr<RelayLink> link;
};

// A dial waiting for its target to connect back. The timer serves as both time limit and wake-up:
// serve_accept cancels it to resume the waiting coroutine early.
struct PendingSplice {
    explicit PendingSplice(asio::io_context& io) : timer(io) {}
    EndpointId target{};
    asio::steady_timer timer;
    // Null until a connection brings the token; it then keeps that link alive after the
    // connection's own coroutine has ended.
    std::shared_ptr<RelayLink> accepted;
};

// A token bucket for one source address: each admitted connection costs one token, and tokens grow
// back with time, in fractions, up to one second's worth.
struct SourceBudget {
    double tokens = 0;
    Clock::time_point refreshed;
};

// The state behind the RelayServer handle. Its long-running coroutines each hold a `self` pointer,
// so the state outlives the handle while they are suspended.
class RelayServerState : public std::enable_shared_from_this<RelayServerState> {
public:
    RelayServerState(asio::io_context& io, RelayOptions options)
        : io(io), acceptor(io), tls(asio::ssl::context::tls_server), options(std::move(options)) {}

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    asio::awaitable<void> serve_home(std::shared_ptr<RelayLink> link, EndpointId id, SocketAddress observed);
    asio::awaitable<void> serve_dial(std::shared_ptr<RelayLink> link, EndpointId target);
    void serve_accept(const std::shared_ptr<RelayLink>& link, const transport::RelayToken& token);
    asio::awaitable<void> forward(std::shared_ptr<RelayLink> from, std::shared_ptr<RelayLink> to);
    bool admit_source(const SocketAddress& source);
    void stop();

    asio::io_context& io;
    asio::ip::tcp::acceptor acceptor;
    asio::ssl::context tls;
    RelayOptions options;
    // When set, sees each block before it is written on, in both directions of a splice.
    std::function<void(std::span<const std::uint8_t>)> forward_hook;
    std::map<EndpointId, Home> homes;
    // Dials in progress and joined connections, counted per target; an entry is erased when its
    // count returns to zero.
    std::map<EndpointId, std::size_t> splices;
    std::map<transport::RelayToken, std::shared_ptr<PendingSplice>> pending;
    // Keyed by the raw address without the port; the four bytes of an IPv4 address are followed by
    // zeros.
    std::map<std::array<std::uint8_t, 16>, SourceBudget> sources;
    Clock::time_point sources_pruned = Clock::now();
    // Set once and not reset. Coroutines look at it again after a suspension, because stop may
    // have run meanwhile.
    bool stopped = false;
};

// Decides whether one more connection from this address fits its budget. With a rate of 20, a new
// source may open 20 at once and the 21st is refused; a tenth of a second later 2 tokens are back.
// Idle entries are pruned here, at most about every ten seconds, so the map does not keep every
// address ever seen.
bool RelayServerState::admit_source(const SocketAddress& source) {
    auto now = Clock::now();
    const double rate = static_cast<double>(options.max_connections_per_second);
    if (now - sources_pruned > std::chrono::seconds(10)) {
        // A source idle for a second has its full budget again: forget it.
        std::erase_if(sources, [&](const auto& entry) { return now - entry.second.refreshed > std::chrono::seconds(1); });
        sources_pruned = now;
    }
    std::array<std::uint8_t, 16> key{};
    std::memcpy(key.data(), source.octets().data(), source.is_v4() ? 4 : 16);
    auto [it, fresh] = sources.try_emplace(key);
    SourceBudget& budget = it->second;
    if (fresh) {
        budget.tokens = rate;
    } else {
        double elapsed = std::chrono::duration<double>(now - budget.refreshed).count();
        budget.tokens = std::min(rate, budget.tokens + elapsed * rate);
    }
    // Moved forward on a refusal as well; the fraction earned so far is already in `tokens`, so
    // nothing is lost or counted twice.
    budget.refreshed = now;
    if (budget.tokens < 1.0) return false;
    budget.tokens -= 1.0;
    return true;
}

asio::awaitable<void> RelayServerState::accept_loop() {
    auto self = shared_from_this();
    while (!stopped) {
        asio::error_code ec;
        asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // stop closes the acceptor, which ends the pending accept with an error. Testing this
        // first keeps that error from being taken for a passing one and retried.
        if (stopped || !acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors and the like: pause instead of spinning.
            asio::steady_timer pause(io);
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Fails when the peer has already gone. The budget is charged before any TLS work, so a
        // refused source costs only an accept and a close.
        auto peer = socket.remote_endpoint(ec);
        if (ec || !admit_source(transport::from_endpoint(peer))) {
            asio::error_code ignored;
            socket.close(ignored);
            continue;
        }
        // Each connection runs in its own coroutine, so a slow handshake does not hold up the next
        // accept.
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
}

// Carries one connection from TLS handshake to its role. For a home or a dial it stays suspended
// until that role ends; for an accept it returns at once and the waiting dial takes over the link.
asio::awaitable<void> RelayServerState::serve(asio::ip::tcp::socket socket) {
    auto self = shared_from_this();
    asio::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec) co_return;
    // Read before the socket is moved into the pipe; serve_home later reports it back to the
    // endpoint.
    SocketAddress observed = transport::from_endpoint(peer);
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto pipe = std::make_shared<TlsPipe>(std::move(socket), tls, true, relay_read_size);
    auto link = std::make_shared<RelayLink>(pipe);
    std::optional<ve_core::expected<RelayMessage, std::string>> first;
    {
        Deadline limit(io.get_executor(), pipe->socket(), first_message_limit);
        ec = co_await pipe->handshake();
        if (!ec && pipe->native_handle() != nullptr) first = co_await link->receive();
    }
    // `first` stays empty when the handshake fails, so it must be tested before it is read below.
    if (ec || !first || stopped) {
        link->close();
        co_return;
    }
    if (!first->has_value()) {
        log().debug("closing a connection: {}", first->error());
        link->send_and_close(transport::RelayError{"protocol violation"});
        co_return;
    }
    RelayMessage& message = **first;
    try {
        if (auto* hello = std::get_if<transport::RelayHello>(&message)) {
            co_await serve_home(link, hello->endpoint, observed);
        } else if (auto* connect = std::get_if<transport::RelayConnect>(&message)) {
            co_await serve_dial(link, connect->target);
        } else if (auto* accept = std::get_if<transport::RelayAccept>(&message)) {
            serve_accept(link, accept->token);
        } else {
            link->send_and_close(transport::RelayError{"protocol violation"});
        }
    } catch (const std::exception& e) {
        log().error("closing a connection: {}", e.what());
        link->close();
    }
}

// Registers an endpoint and then serves its home link until it closes, falls silent or breaks the
// protocol. The id from the hello is only a claim until the challenge is answered with a valid
// signature; `homes` is not touched before that.
asio::awaitable<void> RelayServerState::serve_home(std::shared_ptr<RelayLink> link, EndpointId id,
                                                   SocketAddress observed) {
    auto self = shared_from_this();
    const auto nonce = random_array<32>();
    if (!co_await link->write_now(transport::RelayChallenge{nonce})) {
        link->close();
        co_return;
    }
    std::optional<ve_core::expected<RelayMessage, std::string>> answer;
    {
        Deadline limit(io.get_executor(), link->pipe()->socket(), register_limit);
        answer = co_await link->receive();
    }
    if (!answer->has_value()) {
        link->send_and_close(transport::RelayError{"protocol violation"});
        co_return;
    }
    auto* reg = std::get_if<transport::RelayRegister>(&**answer);
    if (reg == nullptr) {
        link->send_and_close(transport::RelayError{"protocol violation"});
        co_return;
    }
    if (!signature_holds(id, nonce, reg->signature)) {
        log().info("refused a registration for {}: bad signature", short_peer_id(id));
        link->send_and_close(transport::RelayError{"bad registration"});
        co_return;
    }
    // stop clears `homes` only once, so an entry added after it would stay behind.
    if (stopped) co_return;
    auto existing = homes.find(id);
    // Only new ids are held to the limit: replacing a registration does not grow the map, so a
    // known endpoint can reconnect to a full relay.
    if (existing == homes.end() && homes.size() >= options.max_endpoints) {
        log().warn("refused a registration for {}: {} endpoints registered", short_peer_id(id), homes.size());
        link->send_and_close(transport::RelayError{"relay busy"});
        co_return;
    }
    if (existing != homes.end()) {
        // The newest connection wins. The entry is switched over here, before the older
        // connection's coroutine resumes and does its own cleanup.
        existing->second.link->send_and_close(transport::RelayError{"replaced by a newer registration"});
        existing->second.link = link;
        log().info("endpoint {} registered again", short_peer_id(id));
    } else {
        homes.emplace(id, Home{link});
        log().info("endpoint {} registered ({} online)", short_peer_id(id), homes.size());
    }
    link->send(transport::RelayRegistered{observed});

    for (;;) {
        std::optional<ve_core::expected<RelayMessage, std::string>> next;
        bool silent = false;
        {
            Deadline limit(io.get_executor(), link->pipe()->socket(), silent_limit);
            next = co_await link->receive();
            silent = limit.fired();
        }
        if (silent || !next->has_value()) {
            // An ordinary close gets no reply, nor does a link already closed on this side by a
            // replacement or by stop. Other receive errors are answered before the link goes.
            if (!silent && next->error() != "connection closed" && !link->closed()) {
                link->send_and_close(transport::RelayError{"protocol violation"});
            }
            break;
        }
        if (auto* ping = std::get_if<transport::RelayPing>(&**next)) {
            link->send(transport::RelayPong{ping->value});
        } else if (std::holds_alternative<transport::RelayPong>(**next)) {
        } else {
            // A home link carries only pings and pongs once registered. A pong needs no answer;
            // receiving it has already ended the silence.
            link->send_and_close(transport::RelayError{"protocol violation"});
            break;
        }
    }
    // After a replacement the entry holds the newer link, and erasing by id alone would take the
    // live registration offline. After stop there is no entry at all.
    auto it = homes.find(id);
    if (it != homes.end() && it->second.link == link) {
        homes.erase(it);
        log().info("endpoint {} went offline ({} online)", short_peer_id(id), homes.size());
    }
    if (!link->closed()) link->close();
}

// Joins a dialling connection to `target`: reserves a splice slot, announces a token on the home
// link, waits for it to come back, then forwards until either side ends.
asio::awaitable<void> RelayServerState::serve_dial(std::shared_ptr<RelayLink> link, EndpointId target) {
    auto self = shared_from_this();
    auto home = homes.find(target);
    if (home == homes.end()) {
        link->send_and_close(transport::RelayError{"endpoint not online"});
        co_return;
    }
    // Creates the entry at zero when absent. parse_relay_options refuses a limit of 0, so a fresh
    // entry passes the check and is not left behind at zero.
    std::size_t& count = splices[target];
    if (count >= options.max_splices_per_endpoint) {
        link->send_and_close(transport::RelayError{"relay busy"});
        co_return;
    }
    ++count;
    // Gives the slot back on each way out from here: timeout, failed write, an exception from
    // random_array or the end of forwarding. It is set up after the increment so that the refusals
    // above give back nothing.
    struct Release {
        RelayServerState& state;
        EndpointId target;
        ~Release() {
            auto it = state.splices.find(target);
            if (it != state.splices.end() && --it->second == 0) state.splices.erase(it);
        }
    } release{*this, target};

    auto token = random_array<16>();
    auto wait = std::make_shared<PendingSplice>(io);
    wait->target = target;
    wait->timer.expires_after(accept_limit);
    // Stored before the token is sent, so the answer finds it.
    pending[token] = wait;
    // `home` is still valid because nothing has suspended since the lookup; a co_await in between
    // could let the entry be erased.
    home->second.link->send(transport::RelayIncoming{token});
    asio::error_code ec;
    co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A token works for one wait only; from here on it is unknown.
    pending.erase(token);
    // `accepted` decides, not the timer's error code: stop cancels the timer too, and an accept
    // may arrive just after the timer expires but before this coroutine resumes.
    if (!wait->accepted) {
        link->send_and_close(transport::RelayError{stopped ? "relay busy" : "accept timed out"});
        co_return;
    }
    std::shared_ptr<RelayLink> other = wait->accepted;
    // Both ends are told before forwarding starts, so no forwarded byte can arrive ahead of
    // RelaySpliced.
    bool ok = co_await link->write_now(transport::RelaySpliced{});
    ok = ok && co_await other->write_now(transport::RelaySpliced{});
    if (!ok) {
        link->close();
        other->close();
        co_return;
    }
    log().debug("joined a connection to {}", short_peer_id(target));
    // One coroutine per direction. This one waits for its own direction, which keeps the slot
    // taken while the connection lasts.
    asio::co_spawn(io, forward(other, link), asio::detached);
    co_await forward(link, other);
}

void RelayServerState::serve_accept(const std::shared_ptr<RelayLink>& link, const transport::RelayToken& token) {
    auto it = pending.find(token);
    // The entry remains until the dial resumes, so a second connection with the same token can
    // still find it; the `accepted` test turns it away.
    if (it == pending.end() || it->second->accepted) {
        link->send_and_close(transport::RelayError{"unknown token"});
        return;
    }
    it->second->accepted = link;
    // Only schedules the dial's resumption, which then runs from the io_context rather than inside
    // this call.
    it->second->timer.cancel();
}

asio::awaitable<void> RelayServerState::forward(std::shared_ptr<RelayLink> from, std::shared_ptr<RelayLink> to) {
    auto self = shared_from_this();
    // Starts with what the link still holds, so those bytes go out ahead of anything read from the
    // pipe.
    Bytes buffer = from->take_leftover();
    for (;;) {
        if (!buffer.empty()) {
            if (forward_hook) forward_hook(buffer);
            // The next read waits for this write, so a slow receiver slows the sender and at most
            // one buffer per direction is held here.
            if (co_await to->pipe()->write(buffer)) break;
            buffer.clear();
        }
        if (co_await from->pipe()->read(buffer)) break;
    }
    // Closing both ends also makes the opposite direction's read or write fail, so the two loops
    // end together.
    from->close();
    to->close();
}

// Runs on the io_context. Home links are closed and forgotten at once; their coroutines then find
// no entry to erase.
void RelayServerState::stop() {
    if (stopped) return;
    stopped = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    for (auto& [id, home] : homes) home.link->close();
    homes.clear();
    // The woken dials see no accepted link, answer "relay busy" and erase their own entries, so
    // the map does not change during this loop.
    for (auto& [token, wait] : pending) wait->timer.cancel();
}

// Prepares TLS first and opens the port last, so a bad certificate or key is reported without ever
// having listened. Accepting begins when the io_context runs.
ve_core::expected<RelayServer, std::string> RelayServer::start(asio::io_context& io, const RelayOptions& options) {
    auto state = std::make_shared<RelayServerState>(io, options);
    SSL_CTX* ctx = state->tls.native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    // Tickets and the session cache are both turned off, so there is no resumption and each
    // connection makes a full handshake.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    // Idle connections give their record buffers back.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_alpn_select_cb(ctx, select_relay_alpn, nullptr);
    if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1) {
        return ve_core::unexpected(ssl_problem("cannot read the certificate " + options.cert_file));
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        return ve_core::unexpected(ssl_problem("cannot read the key " + options.key_file));
    }
    // Catches a certificate and key that each load but do not belong together, at start rather
    // than at the first handshake.
    if (SSL_CTX_check_private_key(ctx) != 1) {
        return ve_core::unexpected(ssl_problem("the key does not match the certificate"));
    }
    asio::error_code ec;
    auto where = transport::to_endpoint(options.listen);
    // Each step runs only if the one before succeeded, so `ec` holds the first failure for the
    // message below.
    state->acceptor.open(where.protocol(), ec);
    if (!ec) state->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) state->acceptor.bind(where, ec);
    if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return ve_core::unexpected("cannot listen on " + options.listen.to_string() + ": " + ec.message());
    asio::co_spawn(io, state->accept_loop(), asio::detached);
    return RelayServer(std::move(state));
}

// Tells the real port when port 0 was asked for. Once the acceptor is closed the lookup fails, the
// error is dropped and a default endpoint's address is returned.
SocketAddress RelayServer::local_address() const {
    asio::error_code ec;
    return transport::from_endpoint(state_->acceptor.local_endpoint(ec));
}

// Posted so that the hook is not swapped while forward is calling it. It takes effect when the
// io_context gets to it, so blocks forwarded before then miss it.
void RelayServer::set_forward_hook(std::function<void(std::span<const std::uint8_t>)> hook) {
    auto state = state_;
    asio::post(state->io, [state, hook = std::move(hook)]() mutable { state->forward_hook = std::move(hook); });
}

// Returns before anything has stopped; the posted handler keeps the state alive until it has run.
void RelayServer::stop() {
    auto state = state_;
    asio::post(state->io, [state] { state->stop(); });
}

}  // namespace ve_collab::relay
