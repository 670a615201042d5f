// The peer transport on loopback: bulk throughput against plain TLS 1.3 on a socket,
// small-stream latency, stream churn and handshake time.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../../ve-collab/src/transport/tls_identity.hpp"
#include "ve_collab/transport/endpoint.hpp"
#include "ve_collab/transport/router.hpp"
#include "ve_core/runtime.hpp"

namespace {

using namespace ve_collab::transport;
using namespace asio::experimental::awaitable_operators;
using ve_collab::Bytes;

// 1 GiB divides evenly both by the transport's 1 MiB pieces and by the baseline's 256 KiB ones, so
// both loops send exactly the same number of bytes.
constexpr std::size_t bulk_size = std::size_t{1} << 30;
const std::string alpn = "kestrova-collab/1";

// Blocks the benchmark thread until the coroutine has finished on the engine runtime and returns
// its value, if it has one. A result type comes back still wrapped, so callers unwrap or test it.
template <typename T>
T run(asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A one-place handover: the router's accept stores the incoming connection, and take on the
// benchmark thread removes it, both under the mutex. A newer connection replaces one that has not
// been taken.
class Holder : public ProtocolHandler {
public:
    asio::awaitable<void> accept(Connection c) override {
        {
            // Released before the co_await below, because the coroutine may resume on a different
            // thread from the one that locked the mutex.
            std::lock_guard lock(mutex);
            last = c;
        }
        co_await c.closed();
    }
    // Checks every millisecond, at most 1000 times, and returns nullopt when nothing has arrived
    // by then. The slot is emptied on success, so one connection is returned only once.
    std::optional<Connection> take() {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (last) return std::exchange(last, std::nullopt);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }
    std::mutex mutex;
    std::optional<Connection> last;
};

// Two endpoints on loopback joined by one connection, ready when the constructor returns. from_b
// and at_a are the two ends of that same connection: what is opened on from_b is accepted on at_a.
struct Link {
    // Optional because the endpoints come out of bind in the constructor's body, after the members
    // have been initialised.
    std::optional<Endpoint> a, b;
    std::optional<Router> router;
    std::shared_ptr<Holder> holder = std::make_shared<Holder>();
    Connection from_b, at_a;

    Link() {
        EndpointConfig c;
        c.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
        // With no relay configured, the direct loopback address passed to connect is the only way
        // to the other endpoint.
        c.relay_url = "none";
        a = *Endpoint::bind(*SecretKey::generate(), c);
        b = *Endpoint::bind(*SecretKey::generate(), c);
        // The router must be listening for this ALPN name before b connects, as it is the router
        // that passes the connection to the holder.
        router = Router::spawn(*a, {{alpn, holder}});
        from_b = *run(b->connect({a->id(), std::nullopt, {a->local_address()}}, alpn));
        at_a = *holder->take();
    }
    ~Link() {
        // Waits for the router to finish before either endpoint is closed, so its handlers are not
        // left running on a closed endpoint.
        run(router->shutdown());
        b->close();
        a->close();
    }
};

// The baseline's figures, for the transport's ratios; it runs first.
double plain_megabytes_per_second = 0;
// Written by the baseline and read by the bulk benchmark that follows it; both stay 0 when the
// baseline has not run.
double plain_cpu_seconds = 0;

// CPU time of the whole process (every thread of both sides): on a shared
// machine it shows the cost per byte more steadily than the wall clock.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both bulk figures are taken after a first transfer of `warm_up_size` made the
// same way, so neither pays for the process's first use of its memory.
constexpr std::size_t warm_up_size = std::size_t{256} << 20;

// Plain TLS 1.3 with the same contexts, one socket, no framing.
void BM_PlainTlsBulk(benchmark::State& state) {
    std::string problem;
    auto server_key = SecretKey::generate();
    auto client_key = SecretKey::generate();
    auto server_tls = make_tls_contexts(*server_key, problem);
    auto client_tls = make_tls_contexts(*client_key, problem);
    // Has to be in place before the handshake, where the client offers this same name.
    server_tls->alpn_names.push_back(alpn);
    // Each call makes a new connection, so a measured transfer also contains one connect and
    // handshake, small beside 1 GiB. It returns only when the server thread has read everything.
    auto transfer = [&](std::size_t size) {
        asio::io_context server_io, client_io;
        // Port 0 lets the system pick a free port, which is read back below. The acceptor listens
        // from here on, so the client's connect can be queued even if the server thread has not
        // reached accept yet.
        asio::ip::tcp::acceptor acceptor(server_io, {asio::ip::make_address("127.0.0.1"), 0});
        auto port = acceptor.local_endpoint().port();
        std::thread server([&] {
            asio::ssl::stream<asio::ip::tcp::socket> s(server_io, server_tls->server);
            acceptor.accept(s.lowest_layer());
            // The check is attached by pointer, so it has to stay alive and in place through the
            // handshake. The client's one, further down, also carries the key it expects the
            // server to have.
            HandshakeCheck check;
            attach_check(s.native_handle(), &check);
            s.handshake(asio::ssl::stream_base::server);
            // One buffer is reused for the whole transfer, so the loop measures reading rather
            // than allocating. It counts bytes against the size agreed beforehand and needs no end
            // marker from the client.
            std::vector<std::uint8_t> buf(1024 * 1024);
            std::size_t got = 0;
            asio::error_code ec;
            while (got < size && !ec) got += s.read_some(asio::buffer(buf), ec);
        });
        asio::ssl::stream<asio::ip::tcp::socket> c(client_io, client_tls->client);
        HandshakeCheck check;
        check.expected = server_key->public_id();
        attach_check(c.native_handle(), &check);
        offer_alpn(c.native_handle(), alpn);
        c.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        c.handshake(asio::ssl::stream_base::client);
        const Bytes piece(256 * 1024, 0x42);
        for (std::size_t sent = 0; sent < size; sent += piece.size()) asio::write(c, asio::buffer(piece));
        // Waits for the last byte to be received, not merely written, and keeps the contexts and
        // captured locals alive until the thread is done with them.
        server.join();
    };
    // Outside the timed loop, so its cost appears in neither the wall clock nor the CPU figure.
    transfer(warm_up_size);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double cpu_start = process_cpu_seconds();
        transfer(bulk_size);
        plain_cpu_seconds = process_cpu_seconds() - cpu_start;
        state.counters["cpu_s"] = plain_cpu_seconds;
        plain_megabytes_per_second = static_cast<double>(bulk_size) / 1e6 /
                                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bulk_size));
}
BENCHMARK(BM_PlainTlsBulk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_TransportBulk(benchmark::State& state) {
    // Set up once, before the warm-up, so the connection's handshake is not timed and both
    // transfers share one connection.
    Link link;
    const Bytes piece(1024 * 1024, 0x42);
    double megabytes_per_second = 0;
    double cpu_seconds = 0;
    auto transfer = [&](std::size_t size) {
        // The closure holding these captures lives until the end of the full expression, and run
        // blocks until the coroutine has ended, so the references outlast their use.
        run([&]() -> asio::awaitable<void> {
            auto writer = [&]() -> asio::awaitable<void> {
                auto s = co_await link.from_b.open_uni();
                for (std::size_t sent = 0; sent < size; sent += piece.size()) co_await s->write_all(piece);
                // Ends the stream, which is what lets the reader's loop stop; without it the
                // reader would keep waiting after the last piece.
                co_await s->finish();
            };
            // Into one reused buffer, as the baseline reads.
            auto reader = [&]() -> asio::awaitable<void> {
                auto r = co_await link.at_a.accept_uni();
                Bytes into(1024 * 1024);
                for (;;) {
                    auto got = co_await r->read_into(into);
                    // A failed read and a read of zero bytes, the end of the stream, both end the
                    // loop.
                    if (!got.has_value() || *got == 0) break;
                }
            };
            // Runs writer and reader at the same time and waits for both, since a stream this long
            // needs its other end drained while it is being written.
            co_await (writer() && reader());
        }());
    };
    transfer(warm_up_size);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        double cpu_start = process_cpu_seconds();
        transfer(bulk_size);
        megabytes_per_second = static_cast<double>(bulk_size) / 1e6 /
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu_seconds = process_cpu_seconds() - cpu_start;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bulk_size));
    state.counters["MBps"] = megabytes_per_second;
    state.counters["cpu_s"] = cpu_seconds;
    // Skipped when the baseline did not run, for instance because a filter left it out, as there
    // is then nothing to compare with.
    if (plain_megabytes_per_second > 0) {
        state.counters["plain_MBps"] = plain_megabytes_per_second;
        state.counters["ratio"] = megabytes_per_second / plain_megabytes_per_second;
        // Turned the other way round from the speed ratio, so that higher is better in both: 2 s
        // for plain TLS against 4 s here gives 0.5.
        state.counters["cpu_ratio"] = plain_cpu_seconds / cpu_seconds;
    }
}
BENCHMARK(BM_TransportBulk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();


// Sorts a copy and takes the sample at p times the last index, rounded down: with 2000 samples
// 0.99 picks index 1979 and 1.0 the largest. The list must not be empty, since size minus one
// would wrap around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// One 1 KiB uni stream from b to a (open, write, finish, accept, read to end), in µs.
asio::awaitable<double> kib_round(Link& link, const Bytes& kib) {
    // The clock runs from before the open until the other side has read the end. The steps follow
    // one another in a single coroutine, so the 1 KiB is written before anyone accepts it.
    // accept_uni takes whichever uni stream comes next, so no other uni stream may be in use on
    // this connection.
    const auto start = std::chrono::steady_clock::now();
    auto s = co_await link.from_b.open_uni();
    co_await s->write_all(kib);
    co_await s->finish();
    auto r = co_await link.at_a.accept_uni();
    co_await r->read_to_end(kib.size());
    co_return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Every round runs inside one task on the runtime, so what is timed is the
// stream itself rather than a thread entering and leaving the runtime.
void BM_SmallStreamLatency(benchmark::State& state) {
    Link link;
    const Bytes kib(1024, 0x11);
    // The first 100 of the 2100 rounds are run but not recorded.
    constexpr int warm_up = 100;
    constexpr int rounds = 2000;
    std::vector<double> micros;
    // Reserved up front so that the vector does not reallocate between timed rounds.
    micros.reserve(rounds);
    for (auto _ : state) {
        run([&]() -> asio::awaitable<void> {
            for (int i = 0; i < warm_up + rounds; ++i) {
                const double us = co_await kib_round(link, kib);
                if (i >= warm_up) micros.push_back(us);
            }
        }());
    }
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
}
BENCHMARK(BM_SmallStreamLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Small streams while one bulk stream fills the connection: each 1 KiB stream is
// opened, written, finished and read to its end on the other side, one every
// few milliseconds, for as long as the bulk transfer runs.
void BM_SmallStreamLatencyDuringBulk(benchmark::State& state) {
    Link link;
    // The argument is in MiB: 256 becomes 268,435,456 bytes.
    const auto bulk_bytes = static_cast<std::size_t>(state.range(0)) << 20;
    const Bytes piece(1024 * 1024, 0x42);
    const Bytes kib(1024, 0x11);
    std::vector<double> micros;
    double bulk_seconds = 0;
    for (auto _ : state) {
        // Set by the bulk reader and watched by the small-stream loop, which has no other end
        // condition.
        std::atomic<bool> bulk_done{false};
        auto bulk_start = std::chrono::steady_clock::now();
        run([&]() -> asio::awaitable<void> {
            auto writer = [&]() -> asio::awaitable<void> {
                // The bulk data uses a bidirectional stream so that the accept_uni in kib_round
                // cannot pick it up in place of a small stream.
                auto s = co_await link.from_b.open_bi();
                for (std::size_t sent = 0; sent < bulk_bytes; sent += piece.size()) co_await s->first.write_all(piece);
                co_await s->first.finish();
            };
            auto reader = [&]() -> asio::awaitable<void> {
                auto r = co_await link.at_a.accept_bi();
                Bytes into(1024 * 1024);
                for (;;) {
                    auto got = co_await r->second.read_into(into);
                    if (!got.has_value() || *got == 0) break;
                }
                // Taken when the reader reaches the end, before the small-stream loop has noticed,
                // so its last round and pause do not lengthen the bulk time.
                bulk_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bulk_start).count();
                bulk_done = true;
            };
            auto small = [&]() -> asio::awaitable<void> {
                // The timer runs on the coroutine's own executor, so waiting suspends this
                // coroutine and does not block a runtime thread.
                asio::steady_timer pause(co_await asio::this_coro::executor);
                while (!bulk_done) {
                    const double us = co_await kib_round(link, kib);
                    // Tested again after the round: one that was still going when the bulk
                    // transfer ended ran partly on a quiet connection and is left out.
                    if (!bulk_done) micros.push_back(us);
                    pause.expires_after(std::chrono::milliseconds(2));
                    co_await pause.async_wait(asio::use_awaitable);
                }
            };
            co_await (writer() && reader() && small());
        }());
    }
    // The percentiles need at least one value, and a short bulk transfer may end before any round
    // is recorded.
    if (micros.empty()) micros.push_back(0);
    state.counters["samples"] = static_cast<double>(micros.size());
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    // 256 MiB is 268.4 MB, so half a second gives about 537 MB/s.
    state.counters["bulk_MBps"] = static_cast<double>(bulk_bytes) / 1e6 / bulk_seconds;
}
BENCHMARK(BM_SmallStreamLatencyDuringBulk)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_StreamChurn(benchmark::State& state) {
    Link link;
    const auto batch = static_cast<int>(state.range(0));
    const Bytes body(100, 0x22);
    for (auto _ : state) {
        run([&]() -> asio::awaitable<void> {
            // Holds the sending ends until the whole batch has been read, so none is destroyed
            // while its data may still be on the way.
            std::vector<SendStream> sends;
            for (int i = 0; i < batch; ++i) {
                auto s = co_await link.from_b.open_uni();
                co_await s->write_all(body);
                co_await s->finish();
                sends.push_back(std::move(*s));
            }
            // Reading starts only after every stream of the batch has been opened, written and
            // finished. A batch of 64 therefore has 6,400 bytes waiting at this point, and a
            // larger one has to fit what the connection accepts unread.
            for (int i = 0; i < batch; ++i) {
                auto r = co_await link.at_a.accept_uni();
                co_await r->read_to_end(body.size());
            }
        }());
    }
    // A rate counter is divided by the elapsed time: 1000 iterations of 64 streams in 2 s show as
    // 32,000 per second.
    state.counters["streams_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * batch, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamChurn)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Handshake(benchmark::State& state) {
    EndpointConfig c;
    c.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
    c.relay_url = "none";
    auto a = *Endpoint::bind(*SecretKey::generate(), c);
    auto b = *Endpoint::bind(*SecretKey::generate(), c);
    // Nothing takes the connections from this holder. It only keeps the accepting side occupied,
    // and each new connection replaces the one before.
    auto holder = std::make_shared<Holder>();
    auto router = Router::spawn(a, {{alpn, holder}});
    std::vector<double> millis;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Both endpoints are already bound, so the time covers connecting alone. The close comes
        // after the clock is read and is not part of it.
        auto conn = run(b.connect({a.id(), std::nullopt, {a.local_address()}}, alpn));
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (conn.has_value()) conn->close(0, "done");
    }
    state.counters["p50_ms"] = percentile(millis, 0.5);
    run(router.shutdown());
}
// With 200 samples the median is index 99 of the sorted list, as 0.5 times 199 is rounded down.
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
