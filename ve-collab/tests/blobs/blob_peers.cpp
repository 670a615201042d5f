/*
 * Provides the peers and helpers for blob tests. Hosts and joiners are real endpoints on loopback,
 * each with a blob store and a roster, while the scripted peer answers blob streams with prepared
 * bytes and can break off midway. The stepped sleeper replaces timed waits, so a test decides when
 * a waiting loop goes on. Setup that fails throws std::runtime_error, which ends the test at the
 * point of failure.
 */
#include "blob_peers.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "ve_collab/session_code.hpp"
#include "ve_collab/transport/secret_key.hpp"

namespace ve_collab_test {

namespace fs = std::filesystem;

ve_core::paths::SystemLookup lookup_with_cache(const fs::path& cache, const fs::path& home) {
    ve_core::paths::SystemLookup lookup;
    // Answers for two variables only and reports all others as unset, so the environment of the
    // machine running the tests has no influence. The paths are captured by value, as the lookup
    // may outlive the arguments.
    lookup.env = [cache, home](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CACHE_HOME") return cache.string();
        if (name == "HOME") return home.string();
        return std::nullopt;
    };
    lookup.user_database_home = [] { return std::optional<std::string>(); };
    return lookup;
}

std::shared_ptr<ve_collab::BlobSync> blob_sync_in(const fs::path& cache) {
    auto sync = ve_collab::BlobSync::create(lookup_with_cache(cache));
    if (!sync.has_value()) throw std::runtime_error(sync.error().text());
    return *sync;
}

namespace {

BlobPeer make_blob_peer(ve_collab::CollabState state) {
    BlobPeer p;
    auto key = ve_collab::transport::SecretKey::generate();
    if (!key) throw std::runtime_error("no key");
    auto endpoint = run(ve_collab::create_endpoint(*key, loopback_config()));
    if (!endpoint.has_value()) throw std::runtime_error(endpoint.error().text());
    p.endpoint = *endpoint;
    p.blobs = blob_sync_in(p.cache->path());
    p.roster = std::make_shared<ve_collab::SessionRoster>(state);
    return p;
}

}  // namespace

BlobPeer::~BlobPeer() {
    // A peer has no endpoint when `make_blob_peer` throws before setting one, and is still
    // destroyed.
    if (endpoint) run(endpoint->shutdown_router());
}

ve_collab::SessionTicket BlobPeer::ticket() const {
    return ve_collab::make_ticket(endpoint->id(), std::nullopt, {endpoint->endpoint().local_address()}, "p");
}

BlobPeer make_blob_host() {
    BlobPeer host = make_blob_peer(ve_collab::CollabState::Waiting);
    // The accept loop is spawned before the host is returned, so a joiner may dial it straight
    // away. The null service leaves this peer with blobs only.
    ve_core::runtime::engine_runtime().spawn(
        ve_collab::run_accept_loop(host.endpoint, host.roster, ve_collab::PeerServices{nullptr, host.blobs}));
    return host;
}

// Dials the host and runs no accept loop of its own, so the host must already exist and stay alive
// during the call.
BlobPeer make_blob_joiner(const BlobPeer& host) {
    BlobPeer joiner = make_blob_peer(ve_collab::CollabState::Connecting);
    auto connected = run(ve_collab::connect_to_host(*joiner.endpoint, host.ticket()));
    if (!connected.has_value()) throw std::runtime_error(connected.error().text());
    joiner.roster->add_peer(connected->id);
    ve_collab::admit_peer(ve_collab::PeerServices{nullptr, joiner.blobs}, *connected);
    return joiner;
}

// Ignores the duration and waits for one value from the gate. Counting comes first, so a raised
// `waits()` shows that the caller has arrived at its sleep.
asio::awaitable<void> SteppedSleeper::sleep(std::chrono::milliseconds) {
    waits_.fetch_add(1);
    (void)co_await gate_.pop();
}

void SteppedSleeper::step() { run(gate_.push(0)); }

// Polls every 2 ms and gives false when no sleep has begun within `limit`.
bool SteppedSleeper::wait_for_first(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (waits() == 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Releases one sleep and waits for the next to begin, which shows that the work between them is
// done: from 3 waits, it returns true at 4. A sleep must already be under way, or the first one
// would be taken for a finished round, so call `wait_for_first` before the first round.
bool SteppedSleeper::run_round(std::chrono::milliseconds limit) {
    // Read before the step; afterwards the released code might already be back in its next sleep
    // and the change would be missed.
    const int before = waits();
    step();
    const auto until = std::chrono::steady_clock::now() + limit;
    while (waits() <= before) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ScriptedBlobPeer::ScriptedBlobPeer() : server_(make_peer()) {}

ScriptedBlobPeer::~ScriptedBlobPeer() = default;

void ScriptedBlobPeer::set_script(BlobScript script) {
    // The answering coroutines read the script on the runtime while the test thread may be
    // replacing it.
    std::lock_guard lock(*mutex_);
    script_ = std::move(script);
}

void ScriptedBlobPeer::connect(Peer& client, ve_collab::BlobSync& puller) {
    auto connection = run(client.endpoint->connect(server_.address(), collab_alpn));
    if (!connection.has_value()) throw std::runtime_error(connection.error().text());
    // Picks the server's side of the connection by its running number, so connections have to be
    // made one after another through this method.
    auto accepted = server_.recorder->connection(served_connections_++);
    if (!accepted) throw std::runtime_error("the scripted peer admitted nothing");
    // Serving starts before the puller learns of the peer, so its first request has someone to
    // answer it.
    ve_core::runtime::engine_runtime().spawn(serve(*accepted));
    puller.add_peer(id(), *connection);
}

asio::awaitable<void> ScriptedBlobPeer::serve(Connection connection) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto streams = co_await connection.accept_bi();
        if (!streams.has_value()) co_return;
        // Each stream gets its own coroutine, so a long reply does not hold up the others. The
        // connection is passed along because a scripted break closes it.
        asio::co_spawn(executor, answer(std::move(streams->first), std::move(streams->second), connection),
                       asio::detached);
    }
}

asio::awaitable<void> ScriptedBlobPeer::answer(SendStream send, RecvStream recv, Connection connection) {
    auto type = co_await recv.read_exact(1);
    if (!type.has_value()) co_return;
    ScriptedReply reply;
    if ((*type)[0] == ve_collab::BLOB_STREAM_MANIFEST) {
        std::lock_guard lock(*mutex_);
        // With no manifest in the script the reply stays empty, and the stream finishes without a
        // byte.
        if (script_.manifest) reply.bytes = *script_.manifest;
    } else if ((*type)[0] == ve_collab::BLOB_STREAM_BLOB) {
        auto raw = co_await recv.read_exact(32);
        if (!raw.has_value()) co_return;
        // Counted before the lookup, so requests for blobs the script does not hold count as well.
        blob_requests_.fetch_add(1);
        ve_collab::BlobHash hash{};
        std::copy(raw->begin(), raw->end(), hash.begin());
        // Ends with this block, before the writes below: a mutex must not be held while a
        // coroutine is suspended, as it may resume on another thread.
        std::lock_guard lock(*mutex_);
        if (auto it = script_.blobs.find(hash); it != script_.blobs.end()) reply = it->second;
    }
    std::span<const std::uint8_t> body(reply.bytes);
    // With `close_after` 100, a 5,000-byte reply sends 100 bytes and then closes the connection. A
    // value beyond the body's size sends all of it before closing.
    if (reply.close_after) body = body.first(std::min(*reply.close_after, body.size()));
    // Sends pieces of at most 1 MiB, so 2.5 MiB goes out as 1, 1 and 0.5.
    for (std::size_t at = 0; at < body.size(); at += 1 << 20) {
        auto piece = body.subspan(at, std::min<std::size_t>(1 << 20, body.size() - at));
        if (!(co_await send.write_all(piece)).has_value()) co_return;
    }
    if (reply.close_after) {
        connection.close(0, "scripted break");
        co_return;
    }
    (void)co_await send.finish();
    (void)co_await send.stopped();
}

// The same seed gives the same bytes, so a test can rebuild the content it expects.
ve_collab::Bytes noise(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 gen(seed);
    ve_collab::Bytes out(n);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(out.data() + i, &v, 8);
    }
    // Fills what is left after the 8-byte steps: for 11 bytes, the last three take one draw each.
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(gen());
    return out;
}

// A file that cannot be opened reads as empty, the same as a file without content.
ve_collab::Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const ve_collab::Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::size_t hidden_files(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    // With the error code given, a missing folder yields an empty walk and a count of 0 instead of
    // an exception. Subfolders are not entered.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().native().starts_with(".")) ++n;
    }
    return n;
}

}  // namespace ve_collab_test
