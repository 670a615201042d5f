// The collaboration operations as the application calls them, through the C
// entry points: the presence and info polls with 0, 5 and 50 peers listed, idle
// and while a 1 GiB blob travels between the copies; how long a start takes
// until the code is there; and how long a save on one copy takes to raise the
// revision on another.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay_support.hpp"
#include "ve_collab/edit_payload.hpp"
#include "ve_collab/presence.hpp"
#include "ve_collab/session.hpp"
#include "ve_collab/sync_blobs.hpp"
#include "ve_core/runtime.hpp"
#include "ve_ffi/collab_bodies.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/session_registry.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits for the coroutine on the engine runtime and aborts if block_on itself reports a failure. A
// result type returned by the coroutine is passed on as it is, so callers still check that inner
// layer themselves.
template <typename T>
T run(asio::awaitable<T> body) {
    auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
    if (!r.has_value()) std::abort();
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Builds an argument for the C entry points. Callers pass the buffer on and do not drop it
// afterwards, whereas buffers that come back from an entry point, error buffers included, go
// through drop.
ByteBuffer arg(const std::string& text) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(
        ByteSpan{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &unused);
}
void drop(ByteBuffer b) {
    CallStatus unused{};
    ve_ffi_bytebuffer_free(b, &unused);
}

// The code is copied into a string before its buffer is freed, and both buffers are released
// before the status is looked at. A failed start aborts, as nothing after it could be measured.
std::string start(const std::string& path) {
    CallStatus status{};
    ByteBuffer out = ve_ffi_fn_collab_start(arg(path), &status);
    std::string code(reinterpret_cast<const char*>(out.data), static_cast<std::size_t>(out.len));
    drop(out);
    drop(status.error_buf);
    if (status.code != 0) std::abort();
    return code;
}
void stop() {
    CallStatus status{};
    ve_ffi_fn_collab_stop(&status);
    drop(status.error_buf);
}

// Has to run before start, which takes no settings of its own. It fills a new settings object each
// time, so a clock or relay chosen by one benchmark is not carried into the next. An empty ca_file
// leaves the field at its default.
void use_loopback(std::shared_ptr<const ve_core::SteadyClock> clock = nullptr, std::string relay = "none",
                  std::string ca_file = "") {
    ve_collab::SessionSettings s;
    s.clock = std::move(clock);
    s.endpoint.listen = ve_collab::SocketAddress::parse("127.0.0.1:0");
    s.endpoint.relay_url = std::move(relay);
    if (!ca_file.empty()) s.endpoint.relay_ca_file = std::move(ca_file);
    ve_collab::set_session_settings(s);
}

// Sorts its own copy, so the caller's samples keep their order. With no samples it adds no
// counters.
void report(benchmark::State& state, std::vector<double> ms, const std::string& prefix) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // The index is q times the count, cut to a whole number and held below the size. With 20
    // samples p50 is index 10 and p99 is 19.8 cut to 19, the slowest one; with 2000 samples p99 is
    // index 1980.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    state.counters[prefix + "p50_ms"] = at(0.50);
    state.counters[prefix + "p99_ms"] = at(0.99);
}

// A joined copy made from the module's parts, pulling blobs from the host.
struct Joiner {
    ve_collab::CollabSession session;
    explicit Joiner(const std::string& code, const std::string& path) {
        // There are two layers of failure: run aborts if the runtime reports one, and the check
        // below covers a join that was carried out but refused or failed. The host must already be
        // started, since its code is needed here.
        auto joined = run(ve_collab::join_session(code, path));
        if (!joined.has_value()) std::abort();
        session = std::move(*joined);
    }
    // Blocks until the session is closed, so any thread still using the session has to be joined
    // before this runs.
    ~Joiner() { run(ve_collab::close_session(session)); }
};

// Args: presence entries listed, a 1 GiB blob pulled meanwhile (0 or 1).
void BM_PresenceAndInfoPolls(benchmark::State& state) {
    ve_test::TempDir tmp;
    // The clock stands still, so the listed entries stay fresh.
    use_loopback(std::make_shared<ve_core::ManualSteadyClock>());
    const std::string host_path = tmp.mkdir("host").string();
    const std::string code = start(host_path);
    {
        // Holds the lock on the active session while the entries are fed in. The block ends before
        // the polls start, so they do not find it taken.
        auto active = ve_collab::active_collab().lock();
        for (int i = 0; i < state.range(0); ++i) {
            ve_collab::EndpointId from{};
            // Fills the whole id with i + 1, which gives ids of 1 to 50 for the largest case: all
            // different, so every entry is listed separately, and none all zero.
            from.fill(static_cast<std::uint8_t>(i + 1));
            const std::string text =
                ve_collab::write_presence_message({ve_collab::presence_id(from), "Peer", 1.0, "clip", -1.0});
            (*active)->presence->receive(from, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
    }
    std::unique_ptr<Joiner> joiner;
    std::atomic<bool> pulling{false};
    std::thread puller;
    if (state.range(1) != 0) {
        const fs::path big = tmp.path() / "big.bin";
        {
            // The stream is closed at the end of this block, which flushes the file before
            // add_file reads it.
            std::ofstream out(big, std::ios::binary);
            std::vector<char> chunk(1 << 20, 'b');
            // 1024 chunks of 1 MiB make 1 GiB. The first byte follows the counter's low eight
            // bits, so neighbouring chunks differ and the pattern repeats after 256.
            for (int i = 0; i < 1024; ++i) {
                chunk[0] = static_cast<char>(i);
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            }
        }
        // The pointer is copied out under the lock and used after it is released, so adding a 1
        // GiB file does not keep the active session locked.
        std::shared_ptr<ve_collab::BlobSync> host_blobs;
        {
            auto active = ve_collab::active_collab().lock();
            host_blobs = (*active)->session.blob_sync;
        }
        if (!run(ve_collab::add_file(host_blobs, big)).has_value()) std::abort();
        joiner = std::make_unique<Joiner>(code, tmp.mkdir("joiner").string());
        // Set before the thread exists. Set afterwards, it could overwrite the false that a
        // quickly finished pull had already stored.
        pulling = true;
        puller = std::thread([&] {
            (void)run(ve_collab::sync_from_peer(joiner->session.blob_sync, *joiner->session.host_id));
            pulling = false;
        });
        // Gives the pull time to get under way, so the first polls already compete with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::vector<double> presence_ms, info_ms;
    for (auto _ : state) {
        // The first interval covers publishing one's own presence and fetching the list, the
        // second only the info call. Freeing the returned buffers is part of both, as an
        // application has to do that too.
        auto t0 = Clock::now();
        CallStatus status{};
        ve_ffi_fn_collab_set_presence(arg("Me"), 1.0, arg("clip"), -1.0, &status);
        drop(status.error_buf);
        drop(ve_ffi_fn_collab_presence(&status));
        drop(status.error_buf);
        auto t1 = Clock::now();
        drop(ve_ffi_fn_collab_info(&status));
        drop(status.error_buf);
        auto t2 = Clock::now();
        presence_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        info_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // Read before anything is stopped. A 1 in a blob case means the pull lasted through the final
    // poll; a 0 means some samples may have been taken without it.
    state.counters["pulling_at_end"] = pulling.load() ? 1 : 0;
    report(state, presence_ms, "presence_");
    report(state, info_ms, "info_");
    stop();
    // The thread works on the joiner's session, so it must end before the joiner is destroyed.
    if (puller.joinable()) puller.join();
    joiner.reset();
    {
        ve_ffi::drop_sessions(host_path);
    }
}
// The fixed 2000 rounds give every combination the same number of samples, so their percentiles
// can be compared.
BENCHMARK(BM_PresenceAndInfoPolls)
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({50, 0})
    ->Args({0, 1})
    ->Args({5, 1})
    ->Args({50, 1})
    ->ArgNames({"entries", "blob"})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Arg: with a relay on loopback (1) or none (0).
void BM_StartUntilCode(benchmark::State& state) {
    ve_test::TempDir tmp;
    std::unique_ptr<ve_collab_test::RelayProcess> relay;
    ve_collab_test::TempDir cert_dir;
    if (state.range(0) != 0) {
        auto certs = ve_collab_test::make_test_certificates(cert_dir.path());
        relay = std::make_unique<ve_collab_test::RelayProcess>(certs.cert_file, certs.key_file, 0);
        if (!relay->start()) std::abort();
        use_loopback(nullptr, relay->url(), certs.ca_file.string());
    } else {
        use_loopback();
    }
    const std::string path = tmp.mkdir("host").string();
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(start(path));
        auto t1 = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Only the start is reported as the iteration's time. The stop that has to follow, so that
        // the next round can start again, stays outside the measurement.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        stop();
    }
    report(state, ms, "");
    ve_ffi::drop_sessions(path);
}
BENCHMARK(BM_StartUntilCode)->Arg(0)->Arg(1)->ArgName("relay")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// From a save on a joined copy to the host's revision rising.
void BM_SaveToRevision(benchmark::State& state) {
    ve_test::TempDir tmp;
    use_loopback();
    const std::string host_path = tmp.mkdir("host").string();
    const std::string joiner_path = tmp.mkdir("joiner").string();
    std::shared_ptr<ve_project::ProjectSession> joiner_project;
    {
        // Saving first makes sure there is a project file to copy. The copy in turn comes before
        // the joiner's session is opened, so both sides begin from the same project.
        auto host = ve_ffi::ensure_session(host_path);
        (void)(*host)->save_project(*(*host)->project());
    }
    fs::copy_file(fs::path(host_path) / "project.vesk", fs::path(joiner_path) / "project.vesk");
    {
        joiner_project = *ve_ffi::ensure_session(joiner_path);
    }
    const std::string code = start(host_path);
    Joiner joiner(code, joiner_path);
    // Shared with the update tasks and cleared at the end, before the sessions they work on are
    // dropped.
    auto running = std::make_shared<std::atomic<bool>>(true);
    ve_collab::spawn_update_tasks(joiner.session.edit_sync, std::make_shared<ve_ffi::RegistryProjectLink>(joiner_path),
                                  std::make_shared<std::atomic<std::uint64_t>>(0), running, nullptr);
    // Reads the counter of the active session, the one begun by start, so this is the host's
    // revision and not the joiner's. The lock is released on every return, which leaves the
    // session free between two polls.
    auto revision = [] {
        auto active = ve_collab::active_collab().lock();
        return (*active)->revision->load();
    };
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        // Taken before the save. Read afterwards, it could already include the rise, and the loop
        // below would wait for another one. That loop has no time limit, and its 200 µs sleep
        // bounds how finely the delay is resolved.
        const std::uint64_t before = revision();
        auto t0 = Clock::now();
        {
            auto project = *joiner_project->project();
            // A new name each round, "take 0", "take 1" and so on, makes every save a real change
            // to the project.
            project.name = "take " + std::to_string(i++);
            (void)joiner_project->save_project(project);
        }
        while (revision() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto t1 = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    report(state, ms, "");
    running->store(false);
    stop();
    ve_ffi::drop_sessions(host_path);
    ve_ffi::drop_sessions(joiner_path);
}
BENCHMARK(BM_SaveToRevision)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
