// The relay on loopback: one large stream through it against the same stream
// sent directly, the relay's CPU time per GiB, and what registrations cost
// (time each, relay memory per idle registered endpoint).
#include <benchmark/benchmark.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "relay_server.hpp"
#include "relay_support.hpp"
#include "ve_collab/transport/endpoint.hpp"
#include "ve_collab/transport/router.hpp"
#include "ve_core/runtime.hpp"

namespace {

using namespace ve_collab::transport;
using namespace asio::experimental::awaitable_operators;
using ve_collab::Bytes;

// One transfer is exactly 1 GiB, so the CPU seconds spent on it are already seconds per GiB and
// need no division. It is also a whole number of 1 MiB pieces, 1024 of them, so the write loop
// sends exactly this many bytes.
constexpr std::size_t bulk_size = std::size_t{1} << 30;
// KESTROVA_RELAY_BENCH_ENDPOINTS runs fewer, for a quick look.
std::size_t registration_count() {
    const char* value = std::getenv("KESTROVA_RELAY_BENCH_ENDPOINTS");
    // Text that does not start with a number reads as 0. The benchmark then registers nothing, and
    // its averages are reported as 0 through the checks for an empty list.
    return value ? std::strtoul(value, nullptr, 10) : 10'000;
}
const std::string alpn = "kestrova-collab/1";

// Blocks the calling thread until the coroutine has finished on the engine runtime, then moves its
// value out of block_on's result. For void there is no value, and if constexpr leaves the
// dereference out of that instantiation.
template <typename T>
T run(asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Hands the accepting side of a connection from the runtime to the benchmark thread. accept runs
// as a coroutine and fills the slot, take empties it from outside, and the mutex covers both.
// There is one slot, so a second connection accepted before take replaces the first; each connect
// whose other side is wanted is therefore followed by its own take.
class Holder : public ProtocolHandler {
public:
    asio::awaitable<void> accept(Connection c) override {
        {
            // The lock has its own scope so that it is gone before the co_await below. A coroutine
            // may resume on another thread, and a mutex must be released by the thread that locked
            // it.
            std::lock_guard lock(mutex);
            last = c;
        }
        // Keeps the handler suspended for the life of the connection instead of returning as soon
        // as it has been handed over.
        co_await c.closed();
    }
    // Polls once a millisecond, up to 10,000 times, so it gives up after at least ten seconds and
    // returns nullopt.
    std::optional<Connection> take() {
        for (int i = 0; i < 10'000; ++i) {
            {
                std::lock_guard lock(mutex);
                // The exchange leaves the slot empty, so the next take waits for a new connection
                // and does not return this one again.
                if (last) return std::exchange(last, std::nullopt);
            }
            // Sleeps outside the lock so that accept can get in between two polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    std::mutex mutex;
    std::optional<Connection> last;
};

// Reads the CPU clock of another thread, which must not have been joined yet. 2 s and 500,000,000
// ns give 2.5; a failed call gives 0.
double thread_cpu_seconds(pthread_t thread) {
    clockid_t clock{};
    timespec ts{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Sends one bulk stream from `from` to `to`; MB/s.
double bulk(Connection& from, Connection& to) {
    const Bytes piece(1024 * 1024, 0x42);
    auto start = std::chrono::steady_clock::now();
    // The lambda's captures live in the closure, not in the coroutine. The closure lasts until the
    // end of this full expression, and run returns only after the coroutine is done, so the
    // references stay valid throughout.
    run([&]() -> asio::awaitable<void> {
        auto writer = [&]() -> asio::awaitable<void> {
            auto s = co_await from.open_uni();
            for (std::size_t sent = 0; sent < bulk_size; sent += piece.size()) co_await s->write_all(piece);
            co_await s->finish();
        };
        auto reader = [&]() -> asio::awaitable<void> {
            auto r = co_await to.accept_uni();
            for (;;) {
                // Stops on a failed read as well as on the empty result that marks the end of the
                // stream, which the writer's finish brings about.
                auto chunk = co_await r->read_chunk(1024 * 1024);
                if (!chunk.has_value() || !chunk->has_value()) break;
            }
        };
        // Both sides have to run together: a writer left alone would have nobody draining the
        // stream while it pushes 1 GiB.
        co_await (writer() && reader());
    }());
    // The clock stops once the reader has seen the end, not when the last write returns. 1073.74
    // MB in 2 s gives about 537 MB/s.
    return static_cast<double>(bulk_size) / 1e6 /
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RelayBulk(benchmark::State& state) {
    ve_collab_test::TempDir dir;
    auto certs = ve_collab_test::make_test_certificates(dir.path());
    // One thread runs this context, so that thread's CPU clock covers the relay's work and leaves
    // out the endpoints, which run on the engine runtime.
    asio::io_context relay_io(1);
    ve_collab::relay::RelayOptions options;
    options.listen = *ve_collab::SocketAddress::parse("127.0.0.1:0");
    options.cert_file = certs.cert_file.string();
    options.key_file = certs.key_file.string();
    auto server = *ve_collab::relay::RelayServer::start(relay_io, options);
    // The server is started before this thread because io_context::run returns at once when the
    // context has no work.
    std::thread relay_thread([&] { relay_io.run(); });
    std::string url = "https://127.0.0.1:" + std::to_string(server.local_address().port()) + "/";

    EndpointConfig c;
    c.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
    c.relay_url = url;
    c.relay_ca_file = certs.ca_file.string();
    auto a = *Endpoint::bind(*SecretKey::generate(), c);
    auto b = *Endpoint::bind(*SecretKey::generate(), c);
    auto holder = std::make_shared<Holder>();
    auto router = Router::spawn(a, {{alpn, holder}});
    (void)run(a.online());

    double direct = 0, relayed = 0, cpu_per_gib = 0;
    for (auto _ : state) {
        // Only a direct address is given here and no relay URL; the second connect below does the
        // reverse, with the URL and an empty address list.
        auto from_b = *run(b.connect({a.id(), std::nullopt, {a.local_address()}}, alpn));
        auto at_a = *holder->take();
        direct = bulk(from_b, at_a);
        from_b.close(0, "done");

        auto via = *run(b.connect({a.id(), url, {}}, alpn));
        auto via_at_a = *holder->take();
        // Read after the connection is up, so connecting and the handshake stay out of the relay's
        // CPU figure.
        double cpu_before = thread_cpu_seconds(relay_thread.native_handle());
        relayed = bulk(via, via_at_a);
        cpu_per_gib = thread_cpu_seconds(relay_thread.native_handle()) - cpu_before;
        via.close(0, "done");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bulk_size));
    state.counters["relay_MBps"] = relayed;
    state.counters["direct_MBps"] = direct;
    state.counters["ratio"] = direct > 0 ? relayed / direct : 0;
    state.counters["relay_cpu_s_per_GiB"] = cpu_per_gib;

    run(router.shutdown());
    a.close();
    b.close();
    server.stop();
    // Makes run return in the relay thread. The join must follow, because destroying a std::thread
    // that is still joinable ends the program.
    relay_io.stop();
    relay_thread.join();
}
BENCHMARK(BM_RelayBulk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Takes resident memory in KiB from Linux's /proc. For a line such as "VmRSS:   5120 kB" the
// label's six characters are cut off, stol skips the blanks and stops at the unit, giving 5120. A
// process that is gone gives 0.
long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// One idle registration held open by a plain TLS client with small buffers.
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

bool write_message(TlsStream& s, const RelayMessage& m) {
    Bytes framed = frame_relay_message(m);
    asio::error_code ec;
    asio::write(s, asio::buffer(framed), ec);
    return !ec;
}

// Returns nullopt alike for a failed read, a bad length and a body that does not decode; the
// caller counts them all as a failed registration.
std::optional<RelayMessage> read_message(TlsStream& s) {
    std::array<std::uint8_t, 4> head{};
    asio::error_code ec;
    asio::read(s, asio::buffer(head), ec);
    if (ec) return std::nullopt;
    // The length is four bytes, most significant first: 0, 0, 1, 2 means 256 + 2 = 258. It is
    // checked before the body is allocated, so a wrong prefix cannot ask for up to 4 GiB.
    std::size_t n = (std::size_t{head[0]} << 24) | (std::size_t{head[1]} << 16) | (std::size_t{head[2]} << 8) | head[3];
    if (n == 0 || n > max_relay_message) return std::nullopt;
    Bytes body(n);
    asio::read(s, asio::buffer(body), ec);
    if (ec) return std::nullopt;
    auto m = decode_relay_message(body);
    if (!m.has_value()) return std::nullopt;
    return *m;
}

void BM_RelayRegistrations(benchmark::State& state) {
    // Every held registration costs a descriptor here. The soft limit is raised to the hard one
    // before the relay is started, since child processes inherit their limits.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ve_collab_test::TempDir dir;
    auto certs = ve_collab_test::make_test_certificates(dir.path());
    // The default of 10,000 registrations stays under the 20,000 passed here; a larger count set
    // through the environment has to be weighed against it.
    ve_collab_test::RelayProcess relay(certs.cert_file, certs.key_file, 0,
                                       {"--max-connections-per-second", "1000000", "--max-endpoints", "20000"});
    if (!relay.start()) {
        state.SkipWithError("the relay did not start");
        return;
    }
    const auto port = relay.port();
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // Lets OpenSSL free the buffers of idle connections, which keeps thousands of held clients
    // small in this process.
    SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
    tls.load_verify_file(certs.ca_file.string());
    tls.set_verify_mode(asio::ssl::verify_peer);
    // ALPN's wire format puts a length byte before each name: 0x10 is 16, the length of the text
    // after it. The terminating zero is not part of the list, hence the size minus one.
    const unsigned char alpn_wire[] = "\x10kestrova-relay/1";
    SSL_CTX_set_alpn_protos(tls.native_handle(), alpn_wire, sizeof alpn_wire - 1);
    asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), port);

    const std::size_t registrations = registration_count();
    std::vector<std::unique_ptr<TlsStream>> held;
    std::vector<SecretKey> keys;
    // Keys are made ahead of the loop so that generating them is not timed.
    for (std::size_t i = 0; i < registrations; ++i) keys.push_back(*SecretKey::generate());
    long before = resident_kib(relay.pid());
    double total_ms = 0;
    std::size_t failed = 0;
    for (auto _ : state) {
        // Each step runs only if the one before it succeeded: connect, TLS handshake, hello,
        // challenge, signed answer, confirmation. All of it counts as one registration's time.
        for (std::size_t i = 0; i < registrations; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto s = std::make_unique<TlsStream>(io, tls);
            asio::error_code ec;
            s->lowest_layer().connect(where, ec);
            if (!ec) s->lowest_layer().set_option(asio::ip::tcp::no_delay(true), ec);
            if (!ec) s->handshake(asio::ssl::stream_base::client, ec);
            bool ok = !ec && write_message(*s, RelayHello{keys[i].public_id()});
            auto challenge = ok ? read_message(*s) : std::nullopt;
            // The signature covers the nonce from this connection's challenge together with the
            // public id, so it can only be made after the challenge has been read.
            ok = challenge && std::holds_alternative<RelayChallenge>(*challenge) &&
                 write_message(*s, RelayRegister{keys[i].sign(relay_register_signed_bytes(
                                       std::get<RelayChallenge>(*challenge).nonce, keys[i].public_id()))});
            auto answer = ok ? read_message(*s) : std::nullopt;
            if (!answer || !std::holds_alternative<RelayRegistered>(*answer)) {
                // A failed attempt adds no time, and its stream closes at the end of this round,
                // so the averages cover successful registrations only.
                ++failed;
                continue;
            }
            total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // Keeping the stream keeps the connection open, so the relay's memory is read with the
            // registrations still in place.
            held.push_back(std::move(s));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long after = resident_kib(relay.pid());
    state.counters["registered"] = static_cast<double>(held.size());
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["registration_ms"] = held.empty() ? 0 : total_ms / static_cast<double>(held.size());
    // Growth shared among the held connections: from 20,000 to 120,000 KiB with 10,000 held is 10
    // KiB each.
    state.counters["relay_KiB_per_endpoint"] =
        held.empty() ? 0 : static_cast<double>(after - before) / static_cast<double>(held.size());
    relay.kill();
}
BENCHMARK(BM_RelayRegistrations)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
