// Blob sync on loopback, with both blob folders on one disk: a pull of the
// largest blob a peer accepts (524,288,000 bytes; a 1 GiB file is refused by the
// reply limit) beside its three parts measured alone on the same bytes (the stream read
// into a reused buffer, BLAKE3 of the bytes, and a write with a final fsync into
// the blob folder), the growth of resident memory during the pull, adding local
// files of two sizes, and serving a manifest of 16,384 entries (its encoding
// and decoding alone are in the record codec's benchmarks).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loopback.hpp"
#include "noise_bytes.hpp"
#include "peak_memory.hpp"
#include "ve_collab/blob_file.hpp"
#include "ve_collab/endpoint.hpp"
#include "ve_collab/hex_text.hpp"
#include "ve_collab/manifest_entry.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_collab/session_roster.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_collab/transport/secret_key.hpp"
#include "ve_core/blake3.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ve_collab::Bytes;

constexpr std::size_t MiB = 1024 * 1024;

// Blocks the calling thread until the coroutine ends on the engine runtime. It aborts if the task
// itself failed; an error carried inside T is handed back, so callers still check their own
// result.
template <typename T>
T run(asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
    if (!r.has_value()) std::abort();
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Answers the cache variable alone and reports the rest as unset, so each store lands under the
// given temporary folder and not in the user's own cache. The path is captured by value because
// the lookup outlives the argument.
ve_core::paths::SystemLookup cache_at(const fs::path& cache) {
    ve_core::paths::SystemLookup lookup;
    lookup.env = [cache](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CACHE_HOME") return cache.string();
        return std::nullopt;
    };
    lookup.user_database_home = [] { return std::optional<std::string>(); };
    return lookup;
}

// A file of `size` bytes that does not compress, written in pieces.
void write_noise_file(const fs::path& path, std::size_t size) {
    std::vector<std::uint8_t> piece = kestrova_bench::noise_bytes(MiB);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0, n = 0; done < size; done += MiB, ++n) {
        // Stamps the piece number over the first bytes, so the one reused noise block differs from
        // piece to piece and the file is not a repeat of a single MiB.
        std::memcpy(piece.data(), &n, sizeof n);
        // The last piece is cut to what remains: for 1.5 MiB the second write is 512 KiB.
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(std::min(MiB, size - done)));
    }
}

// One side of the session: its network endpoint and the blob store it serves from or pulls into.
struct Copy {
    std::shared_ptr<ve_collab::CollabEndpoint> endpoint;
    std::shared_ptr<ve_collab::BlobSync> blobs;
};

Copy make_copy(const fs::path& cache) {
    auto key = ve_collab::transport::SecretKey::generate();
    auto endpoint = run(ve_collab::create_endpoint(*key, ve_collab_test::loopback_config()));
    auto blobs = ve_collab::BlobSync::create(cache_at(cache));
    if (!endpoint.has_value() || !blobs.has_value()) std::abort();
    return {*endpoint, *blobs};
}

// A offers, B pulls: A hosts and serves blobs, B joined it.
struct Pair {
    // Declared first so that it is destroyed last: the folder goes away after both copies that
    // keep their blobs in it.
    ve_test::TempDir tmp;
    Copy a, b;
    Pair() {
        a = make_copy(tmp.path() / "a");
        b = make_copy(tmp.path() / "b");
        auto roster = std::make_shared<ve_collab::SessionRoster>(ve_collab::CollabState::Waiting);
        // The accept loop has to be running before B connects, since A's side of the connection is
        // taken up there. It is spawned, not waited for, and goes on while the benchmark works.
        ve_core::runtime::engine_runtime().spawn(
            ve_collab::run_accept_loop(a.endpoint, roster, ve_collab::PeerServices{nullptr, a.blobs}));
        // The ticket carries A's own local address, so B can dial it directly on loopback.
        auto ticket =
            ve_collab::make_ticket(a.endpoint->id(), std::nullopt, {a.endpoint->endpoint().local_address()}, "p");
        auto connected = run(ve_collab::connect_to_host(*b.endpoint, ticket));
        if (!connected.has_value()) std::abort();
        // Enters the connection into B's peer table, where both to_a() and the pull by A's id look
        // for it.
        ve_collab::admit_peer(ve_collab::PeerServices{nullptr, b.blobs}, *connected);
    }
    // Both routers are shut down while the endpoints, the stores and the folder still exist, as
    // members are destroyed after this body.
    ~Pair() {
        run(a.endpoint->shutdown_router());
        run(b.endpoint->shutdown_router());
    }
    // Dereferenced without a check: it relies on the constructor having admitted the connection to
    // A, so call it on a complete Pair.
    ve_collab::transport::Connection to_a() const { return *b.blobs->peer_table(a.endpoint->id()); }
};

// The file A offers, hashed once.
struct Offered {
    fs::path path;
    ve_collab::BlobHash hash{};
};

Offered offer(Pair& pair, std::size_t size) {
    Offered o{pair.tmp.path() / "media.mov", {}};
    write_noise_file(o.path, size);
    // Adding the file to A's store makes it available to B and yields the hash that names it in
    // requests and in B's blob folder.
    auto added = run(ve_collab::add_file(pair.a.blobs, o.path));
    if (!added.has_value()) std::abort();
    o.hash = *added;
    return o;
}

// Reads a blob's reply into one reused buffer and drops the bytes.
asio::awaitable<std::uint64_t> stream_only(ve_collab::transport::Connection connection, ve_collab::BlobHash hash) {
    auto streams = co_await connection.open_bi();
    // A blob request is one byte for the kind of stream followed by the raw hash.
    Bytes request(1 + hash.size());
    request[0] = ve_collab::BLOB_STREAM_BLOB;
    std::copy(hash.begin(), hash.end(), request.begin() + 1);
    (void)co_await streams->first.write_all(request);
    (void)co_await streams->first.finish();
    std::vector<std::uint8_t> buffer(ve_collab::BLOB_CHUNK_BYTES);
    std::uint64_t total = 0;
    for (;;) {
        auto n = co_await streams->second.read_into(buffer);
        // Zero bytes is the end of the stream. A read error ends the loop as well, and the caller
        // notices it because the total then falls short of the blob's size.
        if (!n.has_value() || *n == 0) break;
        total += *n;
    }
    co_return total;
}

void BM_PullLargestBlob(benchmark::State& state) {
    constexpr std::size_t size = ve_collab::MAX_BLOB_REPLY;
    Pair pair;
    const Offered offered = offer(pair, size);
    const fs::path landed = ve_collab::blob_path(pair.b.blobs->blob_dir(), offered.hash);
    // Overwritten each round, so the counters at the end describe the last round and are not
    // averages.
    double pull = 0, stream = 0, hash = 0, write = 0;
    std::size_t rss_growth_kib = 0;
    for (auto _ : state) {
        // The three parts alone, on the same bytes.
        auto t = Clock::now();
        // The total is checked so that a cut-off stream cannot pass for a fast one.
        if (run(stream_only(pair.to_a(), offered.hash)) != size) std::abort();
        stream = seconds_since(t);

        t = Clock::now();
        {
            const int fd = ::open(offered.path.c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<std::uint8_t> buffer(MiB);
            ve_core::Blake3 hasher;
            // The last read may fill just part of the buffer, so the hasher is given the n bytes
            // read and no stale tail. The time covers reading the file as well as hashing it.
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
                hasher.update(std::span(buffer).first(static_cast<std::size_t>(n)));
            }
            ::close(fd);
            benchmark::DoNotOptimize(hasher.finalize());
        }
        hash = seconds_since(t);

        t = Clock::now();
        {
            // Written into B's blob folder so that it hits the same file system as the pull. The
            // fsync comes before the clock stops, so the figure includes getting the data to the
            // disk and not just into the page cache.
            const fs::path aside = pair.b.blobs->blob_dir() / ".write-alone";
            const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            std::vector<std::uint8_t> buffer = kestrova_bench::noise_bytes(MiB);
            for (std::size_t done = 0; done < size; done += MiB) {
                const std::size_t n = std::min(MiB, size - done);
                if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) std::abort();
            }
            ::fsync(fd);
            ::close(fd);
            fs::remove(aside);
        }
        write = seconds_since(t);

        // Drops the blob landed by the round before, so the size check below can be met only by
        // this round's pull. In the first round there is nothing to remove, which is not an error.
        fs::remove(landed);
        // Reset right before the pull, so that the peaks of the three parts above do not count
        // towards its growth.
        const std::size_t start_kib = kestrova_bench::reset_peak();
        t = Clock::now();
        auto pulled = run(ve_collab::sync_from_peer(pair.b.blobs, pair.a.endpoint->id()));
        pull = seconds_since(t);
        rss_growth_kib = kestrova_bench::peak_kib() - start_kib;
        if (!pulled.has_value() || fs::file_size(landed) != size) std::abort();
        // Only the pull is reported as the benchmark's time; the parts appear as counters.
        state.SetIterationTime(pull);
    }
    const double mb = static_cast<double>(size) / 1e6;
    state.counters["pull_MBps"] = mb / pull;
    state.counters["stream_s"] = stream;
    state.counters["blake3_s"] = hash;
    state.counters["write_fsync_s"] = write;
    state.counters["pull_s"] = pull;
    // At 1 the pull costs as much as its parts run one after another; less means they overlap. A
    // pull of 2 s against parts of 1, 0.5 and 1 s gives 0.8.
    state.counters["pull_over_parts"] = pull / (stream + hash + write);
    state.counters["rss_growth_MiB"] = static_cast<double>(rss_growth_kib) / 1024.0;
}
// Manual time, because each round also runs the three parts, which must not count as the pull.
BENCHMARK(BM_PullLargestBlob)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

void BM_AddFileForSync(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * MiB;
    ve_test::TempDir tmp;
    auto blobs = ve_collab::BlobSync::create(cache_at(tmp.path() / "cache"));
    const fs::path source = tmp.path() / "media.mov";
    write_noise_file(source, size);
    double seconds = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        auto added = run(ve_collab::add_file(*blobs, source));
        const double s = seconds_since(t);
        if (!added.has_value()) std::abort();
        seconds += s;
        state.SetIterationTime(s);
    }
    // All bytes over all seconds, not the mean of the rates: three rounds of 100 MiB are 314.6 MB
    // divided by their summed time.
    state.counters["MBps"] = static_cast<double>(size) * static_cast<double>(state.iterations()) / 1e6 / seconds;
}
BENCHMARK(BM_AddFileForSync)->Arg(100)->Arg(1024)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

std::vector<ve_collab::ManifestEntry> many_entries(std::size_t n) {
    std::vector<ve_collab::ManifestEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
        ve_collab::ManifestEntry e;
        // The index fills the first bytes of the hash, so no two entries share one and none
        // replaces another in a table keyed by hash.
        std::memcpy(e.hash.data(), &i, sizeof i);
        // Sizes step by 4096 from one million, so entry 2 has 1,008,192 bytes.
        e.size = 1'000'000 + i * 4096;
        e.name = "clip " + std::to_string(i) + ".mov";
        out.push_back(std::move(e));
    }
    return out;
}

// A manifest request answered by a peer whose table holds 16,384 entries.
void BM_ManifestServe(benchmark::State& state) {
    Pair pair;
    // The entries go straight into A's table; the files they name are never written, so setup
    // costs no disk work.
    for (auto& e : many_entries(16'384)) pair.a.blobs->insert_file({pair.tmp.path() / e.name, e.name, e.hash, e.size});
    for (auto _ : state) {
        // The connection is a parameter and not a capture, because parameters are kept in the
        // coroutine's frame while captures stay in the lambda object. Each round opens a new
        // stream on the one connection, so the time covers the whole exchange.
        auto reply = run([](ve_collab::transport::Connection c) -> asio::awaitable<std::size_t> {
            auto streams = co_await c.open_bi();
            // A manifest request is the kind byte alone, with no hash after it.
            const Bytes request{ve_collab::BLOB_STREAM_MANIFEST};
            (void)co_await streams->first.write_all(request);
            (void)co_await streams->first.finish();
            auto body = co_await streams->second.read_to_end(ve_collab::MAX_MANIFEST_REPLY);
            // A failed or oversized read becomes 0, the value on which the caller aborts, so a
            // broken exchange never counts as a round.
            co_return body.has_value() ? body->size() : 0;
        }(pair.to_a()));
        if (reply == 0) std::abort();
    }
}
BENCHMARK(BM_ManifestServe)->Unit(benchmark::kMicrosecond);

}  // namespace
