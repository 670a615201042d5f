// Streams a 100 MB proxy to one and to three viewers in this process over WebRTC data
// channels, inside a private network of its own (needs root; ICE offers no loopback
// addresses). Reports MB/s to each viewer, CPU seconds per viewer and per 10 MB,
// the sender's peak buffered amount and the growth of resident memory.
#include "stream_test_network.hpp"
#include "test_viewer.hpp"
#include "versions/review/streaming/viewer_peer.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using kestrova::versions::PeerConfig;
using kestrova::versions::ProxyFile;
using kestrova::versions::ViewerPeer;
using kestrova::versions::testing::TestViewer;

// Measures a proxy file going from ViewerPeer hosts to TestViewer readers that share one process
// and one Qt event loop. main first enters the private network and records the outcome in
// networkReady, then runs the benchmarks. BM_StreamProxy builds the file once, warms the framework
// up, and wraps a call to stream() in clock, CPU and resident memory readings. stream() opens one
// host per reader, spins the event loop until the readers have ended, and returns the peak
// buffered amount with a completeness flag.
constexpr std::size_t fileSize = 100u * 1000 * 1000;
bool networkReady = false;

// User plus system time of the whole process, so the work of the receiving viewers counts as well
// as the sender's.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads /proc/self/status word by word until the VmRSS label; the next word is a figure in kB,
// hence the division by 1024. Gives 0 when the label is not found.
double residentMb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
    }
    return 0;
}

// The static initialiser writes the file on the first call, and later calls return the same path.
// The static directory must outlive the runs, because its destructor removes the file.
const std::string& proxyFile() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = dir.filePath(QStringLiteral("review-proxy-bench.mp4")).toStdString();
        std::ofstream out(p, std::ios::binary);
        const std::string block = kestrova::versions::testing::noiseBytes(1 << 20);
        for (std::size_t written = 0; written < fileSize; written += block.size()) {
            // The last block is cut to fit: 95 blocks of 1,048,576 bytes make 99,614,720, so the
            // 96th write adds 385,280.
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), fileSize - written)));
        }
        return p;
    }();
    return path;
}

// Streams `path` to `viewers` in-process viewers; false when one did not get it all.
struct StreamRun {
    std::uint64_t peak = 0;
    bool complete = true;
};

StreamRun stream(const std::string& path, std::size_t size, int viewers, QObject* context) {
    StreamRun run;
    std::vector<std::unique_ptr<TestViewer>> readers;
    std::vector<std::unique_ptr<ViewerPeer>> hosts;
    for (int i = 0; i < viewers; ++i) {
        readers.push_back(std::make_unique<TestViewer>(std::chrono::microseconds(0), false));
        hosts.push_back(ViewerPeer::open(PeerConfig{}, ProxyFile{path, 60}, readers.back()->eventsForHost(), context));
        if (!hosts.back()) return StreamRun{0, false};
        readers.back()->attach(hosts.back().get());
    }
    // qWaitFor keeps processing events while it polls, which a plain sleep would not do. It gives
    // up after 600,000 ms, ten minutes, and then returns false.
    run.complete = QTest::qWaitFor(
        [&] {
            for (const auto& r : readers) {
                if (!r->ended()) return false;
            }
            return true;
        },
        600'000);
    for (const auto& h : hosts) run.peak = std::max(run.peak, h->peakBufferedAmount());
    // An ended stream may still be short, so the byte count of each reader is compared with the
    // file size too.
    for (const auto& r : readers) run.complete = run.complete && r->receivedCount() == size;
    // The hosts were opened with event sinks taken from the readers, so they are closed and
    // destroyed before the readers go.
    for (auto& h : hosts) h->close();
    hosts.clear();
    readers.clear();
    QCoreApplication::processEvents();
    return run;
}

// The framework's one-time costs (plugins, certificates) stay out of the figures.
void warmUp(QObject* context) {
    static bool done = false;
    if (done) return;
    done = true;
    static QTemporaryDir dir;
    const std::string small = dir.filePath(QStringLiteral("warm.mp4")).toStdString();
    std::ofstream(small, std::ios::binary) << std::string(1 << 20, 'w');
    stream(small, 1 << 20, 1, context);
}

void BM_StreamProxy(benchmark::State& state) {
    if (!networkReady) {
        state.SkipWithError("needs root for a private test network");
        return;
    }
    const int viewers = static_cast<int>(state.range(0));
    const std::string& path = proxyFile();
    QObject context;
    double cpu = 0, seconds = 0, growth = 0;
    std::uint64_t peak = 0;
    warmUp(&context);
    for (auto _ : state) {
        const double rssBefore = residentMb();
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const StreamRun run = stream(path, fileSize, viewers, &context);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpuSeconds() - cpuBefore;
        // Sampled after stream() has destroyed its peers, so this is memory still resident after
        // the run, not the peak during it.
        growth = std::max(growth, residentMb() - rssBefore);
        peak = std::max(peak, run.peak);
        if (!run.complete) state.SkipWithError("a viewer did not receive the whole file");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["MB_per_s_per_viewer"] = static_cast<double>(fileSize) / 1e6 / (seconds / iterations);
    state.counters["cpu_s_per_viewer"] = cpu / iterations / viewers;
    state.counters["cpu_s_per_10MB"] = cpu / iterations / viewers / (static_cast<double>(fileSize) / 1e7);
    state.counters["peak_buffered_bytes"] = static_cast<double>(peak);
    state.counters["rss_growth_MB_per_viewer"] = growth / viewers;
}
BENCHMARK(BM_StreamProxy)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("KESTROVA_STUN_URL", "none", 1);
    networkReady = kestrova::versions::testing::enterPrivateTestNetwork();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
