// Edit sync on loopback: how long one small edit takes from broadcast to the end
// of the peer's import (its durable write included), idle and beside a bulk
// stream; what an import costs; and what a peer sends per minute.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"
#include "session_link.hpp"
#include "ve_collab/endpoint.hpp"
#include "ve_collab/session_code.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_core/runtime.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ve_collab::Bytes;
using ve_collab_test::SessionLink;

// Blocks the calling thread until the coroutine has finished on the shared engine runtime, and
// aborts the process if block_on itself reports failure. A T that is itself a result, as
// create_endpoint gives, comes back unopened for the caller to dereference. For void there is no
// value to move out, hence the if constexpr.
template <typename T>
T run(asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
    if (!r.has_value()) std::abort();
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Adds up the per-peer counters of the version vector: entries of 3 and 5 for two peers give 8.
std::uint64_t operation_count(const vesk::VersionVector& v) {
    std::uint64_t n = 0;
    for (const auto& [peer, counter] : v.entries()) n += counter;
    return n;
}

// Binary mode keeps the bytes as they lie on disk. A file that can't be opened gives an empty
// string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// project.vesk of a document of at least `ops` operations, made once per size.
const std::string& seed_file(std::uint64_t ops) {
    // Cached for the life of the process, so the several benchmarks that ask for the same size
    // build it once. References into a std::map stay valid as further sizes are added, which lets
    // callers hold the returned one.
    static std::map<std::uint64_t, std::string> made;
    auto it = made.find(ops);
    if (it != made.end()) return it->second;
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("seed");
    SessionLink link(folder);
    int clip = 0;
    // The count is checked between edits of 50 clips, so the document may end somewhat above `ops`
    // but not below it.
    while (operation_count(link.version()) < ops) {
        link.edit([&](ve_core::Project& p) {
            for (int i = 0; i < 50; ++i) p.sequences[0].push_video_clip(ve_core::VideoClip::make("m", 0, clip++, 1.0));
        });
    }
    // The file is read into the map before `link` and `tmp` are destroyed, so the temporary folder
    // may go afterwards.
    return made.emplace(ops, read_file(folder / "project.vesk")).first->second;
}

// Folders of one size start from identical bytes, so two peers share the same history and an
// update holding just the new operations can be merged. The stream is a temporary that closes at
// the end of its statement, so the file is complete when the folder is returned.
fs::path seeded_folder(const ve_test::TempDir& tmp, const std::string& name, std::uint64_t ops) {
    const fs::path folder = tmp.mkdir(name);
    std::ofstream(folder / "project.vesk", std::ios::binary) << seed_file(ops);
    return folder;
}

// A sends, B imports: B hosts and runs its receiver, A joined it.
struct Pair {
    // Declared first and so destroyed last: the folders outlive the links that work in them.
    ve_test::TempDir tmp;
    std::shared_ptr<SessionLink> a, b;
    std::shared_ptr<ve_collab::CollabEndpoint> a_endpoint, b_endpoint;
    std::shared_ptr<ve_collab::EditSync> a_sync, b_sync;
    ve_collab::UpdateTaskHandles b_handles;
    ve_collab::transport::Connection a_to_b;
    // Steady clock ticks since its epoch, held as a plain integer so that the importing side can
    // hand the time over atomically.
    std::atomic<std::int64_t> imported_at{0};
    std::atomic<std::uint64_t> imports{0};

    // Builds both ends in dependency order: the import callback is set before the receiver starts,
    // and B accepts before A connects. The constructor returns once B lists A as a peer, so the
    // first broadcast has a receiver.
    explicit Pair(std::uint64_t ops) {
        a = std::make_shared<SessionLink>(seeded_folder(tmp, "a", ops));
        b = std::make_shared<SessionLink>(seeded_folder(tmp, "b", ops));
        a->export_update(false);  // the shared seed counts as sent
        // The time is stored before the count is raised. one_edit waits for the count to change
        // and then reads the time, so the other order could give it the previous edit's time.
        b->set_after_import([this] {
            imported_at.store(Clock::now().time_since_epoch().count());
            imports.fetch_add(1);
        });
        using ve_collab::transport::SecretKey;
        b_endpoint = *run(ve_collab::create_endpoint(*SecretKey::generate(), ve_collab_test::loopback_config()));
        a_endpoint = *run(ve_collab::create_endpoint(*SecretKey::generate(), ve_collab_test::loopback_config()));
        a_sync = ve_collab::EditSync::create(a_endpoint->id());
        b_sync = ve_collab::EditSync::create(b_endpoint->id());
        auto& rt = ve_core::runtime::engine_runtime();
        rt.spawn(ve_collab::run_accept_loop(
            b_endpoint, std::make_shared<ve_collab::SessionRoster>(ve_collab::CollabState::Waiting), {b_sync}));
        // Both handles must exist before run_update_receiver gets its copy of b_handles. The
        // destructor clears the same running flag through the shared pointer.
        b_handles.running = std::make_shared<std::atomic<bool>>(true);
        b_handles.revision = std::make_shared<std::atomic<std::uint64_t>>(0);
        rt.spawn(ve_collab::run_update_receiver(b, b_handles, b_sync));
        // The ticket carries B's own local address, which lets A dial it directly on loopback.
        auto ticket =
            ve_collab::make_ticket(b_endpoint->id(), std::nullopt, {b_endpoint->endpoint().local_address()}, "bench");
        auto joined = *run(ve_collab::connect_to_host(*a_endpoint, ticket));
        // Adds the connection to A's sync, whose peers broadcast_edit sends to.
        ve_collab::admit_peer({a_sync}, joined);
        // Kept so that BulkLoad can load the very connection the edits travel on, not a second one
        // beside it.
        a_to_b = joined.connection;
        while (b_sync->peers().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The running flag handed to the receiver is cleared first, then both routers are shut down.
    // Each shutdown blocks until done, so this happens while the links, syncs and folders still
    // exist.
    ~Pair() {
        b_handles.running->store(false);
        run(b_endpoint->shutdown_router());
        run(a_endpoint->shutdown_router());
    }

    // Where the time of one edit went, in milliseconds: until the receiver asked
    // for the import (streams, channel, hand-over to the blocking pool), waiting
    // for the session lock, the merge and snapshot, the durable write.
    struct Phases {
        // The last four are consecutive spans between the times in ImportTimes, starting at the
        // broadcast. The total is taken separately, from the callback's time, so it need not equal
        // their sum exactly.
        double total, delivery, lock_wait, merge, write;
    };

    // One edit of one operation, sent and imported.
    Phases one_edit(int i) {
        // The number makes each name differ from the one before, so there is a real change to
        // export. Edit, export and payload are done before the clock starts and stay out of the
        // total.
        a->edit([i](ve_core::Project& p) { p.name = "take " + std::to_string(i); });
        Bytes payload = ve_collab::make_edit_payload(ve_collab::EditPayloadKind::Update, *a->export_update(false));
        // Must be read before the broadcast. Read later, it could already include this import, and
        // the loop below would wait for one that isn't coming.
        const std::uint64_t before = imports.load();
        const auto start = Clock::now();
        run(ve_collab::broadcast_edit(a_sync, std::move(payload)));
        while (imports.load() == before) std::this_thread::sleep_for(std::chrono::microseconds(20));
        // One edit is in flight at a time, so once the count has moved the last import is this
        // edit's.
        const ve_collab_test::ImportTimes t = b->last_import();
        auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        // imported_at is turned back into a clock duration and compared with the start on the same
        // steady clock. The other phases subtract neighbouring time points.
        return {ms(Clock::duration(imported_at.load()) - start.time_since_epoch()), ms(t.called - start),
                ms(t.locked - t.called), ms(t.merged - t.locked), ms(t.written - t.merged)};
    }
};

// Streams gigabytes from A to B on a bidirectional stream B reads and drops,
// until stopped.
struct BulkLoad {
    // Shared because the spawned coroutines hold their own copies and may still run after this
    // object is gone.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(2);

    // Static, with its arguments taken by value, so the coroutine frame owns what it uses and
    // doesn't depend on the BulkLoad object.
    static asio::awaitable<void> send(ve_collab::transport::Connection c, std::shared_ptr<std::atomic<bool>> stop,
                                      std::shared_ptr<std::atomic<int>> running) {
        static const Bytes chunk(1 << 20, 0x33);
        while (!stop->load()) {
            auto pair = co_await c.open_bi();
            if (!pair.has_value()) break;
            // 1024 chunks of 1 MiB make up to 1 GiB per stream. The flag is tested before each
            // chunk, so stopping doesn't wait for the whole stream. A failed write leaves just
            // this loop; a failing open_bi ends the outer one.
            for (int i = 0; i < 1024 && !stop->load(); ++i) {
                if (!(co_await pair->first.write_all(chunk)).has_value()) break;
            }
            (void)co_await pair->first.finish();
        }
        running->fetch_sub(1);
    }
    // Reads into one reused buffer and discards the data, so the load isn't held back by storage.
    // The flag is looked at between streams; within a stream the loop ends on a read error or on
    // zero bytes, the end of the stream, and so depends on the sender finishing or the connection
    // closing.
    static asio::awaitable<void> drop(ve_collab::transport::Connection c, std::shared_ptr<std::atomic<bool>> stop,
                                      std::shared_ptr<std::atomic<int>> running) {
        std::vector<std::uint8_t> buffer(1 << 20);
        while (!stop->load()) {
            auto pair = co_await c.accept_bi();
            if (!pair.has_value()) break;
            for (;;) {
                auto n = co_await pair->second.read_into(buffer);
                if (!n.has_value() || *n == 0) break;
            }
        }
        running->fetch_sub(1);
    }

    BulkLoad(Pair& pair) {
        auto& rt = ve_core::runtime::engine_runtime();
        // Pair connects a single peer, so connection 0 is the one from A. The reader is started
        // before the sender.
        rt.spawn(drop(pair.b_endpoint->connections().at(0).connection, stop, running));
        rt.spawn(send(pair.a_to_b, stop, running));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it reach full speed
    }
    // Raises the flag without waiting for the coroutines to end.
    ~BulkLoad() { stop->store(true); }
};

// Sorts its own copy and picks the element at index q times n, held to the last one. With 200
// samples p50 is element 100, p99 element 198 and the maximum element 199; with 100 samples p99 is
// already the maximum. No samples, no counters. The maximum is reported just for the unprefixed
// series.
void report_percentiles(benchmark::State& state, std::vector<double> ms, const std::string& prefix = "") {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    state.counters[prefix + "p50_ms"] = at(0.50);
    state.counters[prefix + "p99_ms"] = at(0.99);
    if (prefix.empty()) state.counters["max_ms"] = ms.back();
}

// Args: document operations, bulk stream beside (0 or 1).
void BM_EditLatency(benchmark::State& state) {
    Pair pair(static_cast<std::uint64_t>(state.range(0)));
    // Declared after `pair` and so destroyed before it: the bulk stream is told to stop before the
    // endpoints shut down.
    std::unique_ptr<BulkLoad> load;
    if (state.range(1) != 0) load = std::make_unique<BulkLoad>(pair);
    std::vector<double> ms, delivery, lock_wait, merge, write;
    int i = 0;
    for (auto _ : state) {
        const Pair::Phases took = pair.one_edit(i++);
        // Manual time is given in seconds, so 2.5 ms is passed as 0.0025.
        state.SetIterationTime(took.total / 1000);
        ms.push_back(took.total);
        delivery.push_back(took.delivery);
        lock_wait.push_back(took.lock_wait);
        merge.push_back(took.merge);
        write.push_back(took.write);
    }
    report_percentiles(state, ms);
    report_percentiles(state, delivery, "delivery_");
    report_percentiles(state, lock_wait, "lock_");
    report_percentiles(state, merge, "merge_");
    report_percentiles(state, write, "write_");
}
// Manual time keeps the making of the edit, which happens inside the loop, out of the result. The
// fixed 200 iterations also fix the number of samples behind the percentiles.
BENCHMARK(BM_EditLatency)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->ArgNames({"ops", "bulk"})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A burst of edits sent back to back, as a host forwarding several peers' edits
// sends them: the time until the last is imported and on disk. Args: document
// operations, one file write per received batch (1) or per update (0).
void BM_BurstLatency(benchmark::State& state) {
    constexpr int burst = 4;
    Pair pair(static_cast<std::uint64_t>(state.range(0)));
    pair.b->set_write_once_per_batch(state.range(1) != 0);
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        // The payloads are all made before the clock starts. Exporting after each edit keeps them
        // as four separate updates; one export at the end would merge the burst into one.
        std::vector<Bytes> payloads;
        for (int k = 0; k < burst; ++k, ++i) {
            pair.a->edit([i](ve_core::Project& p) { p.name = "take " + std::to_string(i); });
            payloads.push_back(
                ve_collab::make_edit_payload(ve_collab::EditPayloadKind::Update, *pair.a->export_update(false)));
        }
        // Taken before the first send, so imports that finish during the broadcasts count. With 8
        // finished so far, the burst is done at 12.
        const std::size_t target = pair.b->finished_imports() + burst;
        const auto start = Clock::now();
        for (Bytes& p : payloads) run(ve_collab::broadcast_edit(pair.a_sync, std::move(p)));
        while (pair.b->finished_imports() < target) std::this_thread::sleep_for(std::chrono::microseconds(20));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        ms.push_back(took * 1000);
    }
    report_percentiles(state, ms);
}
BENCHMARK(BM_BurstLatency)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"ops", "write_once"})
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Args: document operations, update kind (0: already held, 1: one new operation).
void BM_ImportRemote(benchmark::State& state) {
    const auto ops = static_cast<std::uint64_t>(state.range(0));
    const bool fresh = state.range(1) != 0;
    ve_test::TempDir tmp;
    SessionLink source(seeded_folder(tmp, "a", ops));
    const fs::path target_folder = seeded_folder(tmp, "b", ops);
    auto opened = ve_project::load_project_vesk(target_folder);
    auto& target = *opened->session;
    // Marks the seed as sent, so that later exports with `false` carry just the new operation.
    source.export_update(false);
    // A full export of the seed, which the target was opened from too, so importing it brings
    // nothing new.
    const Bytes held = *source.export_update(true);
    const fs::path file = target_folder / "project.vesk";
    const auto written_before = fs::last_write_time(file);
    double write_seconds = 0;
    double import_seconds = 0;
    int i = 0;
    for (auto _ : state) {
        // Stays the held update unless `fresh` replaces it with one renaming edit, made while
        // timing is paused.
        Bytes update = held;
        if (fresh) {
            state.PauseTiming();
            source.edit([i](ve_core::Project& p) { p.name = "take " + std::to_string(i); });
            update = *source.export_update(false);
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        auto r = target.import_remote(update);
        import_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        // The import reports whether it changed the document: false is expected for the held
        // update and true for a fresh one. Anything else means the run measured the wrong case.
        if (!r.has_value() || *r != fresh) state.SkipWithError("unexpected import result");
        if (fresh) {
            // What the import spends on the snapshot's durable write, timed apart.
            state.PauseTiming();
            // Writes the same kind of snapshot to a scratch folder, leaving the target's own file
            // and its modification time alone.
            auto snapshot = target.export_();
            const auto w = Clock::now();
            (void)ve_project::write_project_vesk_atomic(tmp.mkdir("scratch") / "project.vesk", *snapshot);
            write_seconds += std::chrono::duration<double>(Clock::now() - w).count();
            state.ResumeTiming();
        }
        ++i;
    }
    // Compares modification times from before and after the whole run: 0 means the imports left
    // the project file untouched.
    state.counters["file_rewritten"] = fs::last_write_time(file) != written_before ? 1 : 0;
    // A ratio of sums over the run: 0.3 s of writes against 0.4 s of imports gives 0.75.
    if (fresh && import_seconds > 0) state.counters["write_share"] = write_seconds / import_seconds;
}
BENCHMARK(BM_ImportRemote)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"ops", "fresh"})
    ->Unit(benchmark::kMillisecond);

// A minute of broadcaster ticks against one peer: bytes sent, idle and while one
// user drags a clip (one save per 600 ms). Arg: dragging (0 or 1).
void BM_BytesPerMinute(benchmark::State& state) {
    const bool dragging = state.range(0) != 0;
    std::uint64_t sent = 0;
    std::uint64_t between_full = 0;
    for (auto _ : state) {
        ve_test::TempDir tmp;
        SessionLink link(seeded_folder(tmp, "a", 1000));
        link.export_update(false);
        sent = 0;
        between_full = 0;
        // Time is simulated, without sleeping: 150 ticks of 400 ms make the minute.
        const int ticks = 60'000 / 400;
        int next_save_ms = 600;
        for (int tick = 1; tick <= ticks; ++tick) {
            const int now_ms = tick * 400;
            // Makes the saves that have fallen due by this tick. The save at 600 ms goes out with
            // the tick at 800, the one at 1200 with the tick at 1200, and the tick at 1600 has
            // none. That is 100 saves over the minute.
            while (dragging && next_save_ms <= now_ms) {
                link.edit([next_save_ms](ve_core::Project& p) {
                    p.sequences[0].video_clips[0].timeline_start = next_save_ms / 1000.0;
                });
                next_save_ms += 600;
            }
            // Full resends are counted in the total but kept out of between_full, which shows the
            // cost of the incremental updates by themselves.
            const bool full = tick % ve_collab::FULL_RESEND_TICKS == 0;
            auto update = link.export_update(full);
            if (!update) continue;
            const std::uint64_t bytes = 2 + update->size();  // stream type and payload kind
            sent += bytes;
            if (!full) between_full += bytes;
        }
    }
    state.counters["bytes_per_minute"] = static_cast<double>(sent);
    state.counters["bytes_between_full_ticks"] = static_cast<double>(between_full);
}
BENCHMARK(BM_BytesPerMinute)->Arg(0)->Arg(1)->ArgNames({"dragging"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
