// Preview playback on two cores: a dissolve timeline played in real time, exact seeks
// in short and long files, the first frame after a build and a look change while
// paused. Inputs are written once per run.
#include "allocation_counter.hpp"
#include "media_fixtures.hpp"
#include "render/builder/composition_builder.hpp"
#include "render/builder/media_file_probe.hpp"
#include "render/composition/built_composition.hpp"
#include "render/player/composition_player.hpp"
#include "render/player/layer_reader.hpp"
#include "render/player/playback_mixer.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <cctype>
#include <fstream>
#include <sstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>


namespace {

using namespace kestrova::render;
using kestrova::editor_model::MediaItem;
using kestrova::editor_model::MediaKind;
using kestrova::editor_model::TimelineClip;
namespace fx = kestrova::mediakit::fixtures;

// The per-CPU busy and total jiffies of /proc/stat.
std::vector<std::pair<long long, long long>> cpuTimes() {
    // Each entry is a pair of busy and total time, in the order the CPUs are listed;
    // pinToTwoCores() uses the position in this list as the CPU number.
    std::vector<std::pair<long long, long long>> out;
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        // Keeps cpu0, cpu1 and so on. The summary line has a space after cpu and is dropped by the
        // digit test, and the length test makes sure there is a fourth character to look at.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
        std::istringstream fields(line.substr(line.find(' ')));
        long long v = 0, total = 0, idle = 0;
        for (int i = 0; fields >> v; ++i) {
            total += v;
            if (i == 3 || i == 4) idle += v;  // idle and iowait
        }
        // Fields of 100, 0, 50, 800 and 50 add up to 1000, of which 850 is idle, so the entry is
        // 150 busy out of 1000.
        out.emplace_back(total - idle, total);
    }
    return out;
}

// Two CPUs, the least busy over a short look when the machine is shared.
void pinToTwoCores() {
    // The counters run from boot, so a single reading would show the average since then; the
    // difference between two readings shows the load right now.
    const auto before = cpuTimes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after = cpuTimes();
    std::vector<std::pair<double, int>> load;
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        const double total = static_cast<double>(after[i].second - before[i].second);
        const double busy = static_cast<double>(after[i].first - before[i].first);
        // A CPU whose total did not move has no measurable load and is treated as fully busy,
        // which puts it last and also avoids dividing by zero.
        load.emplace_back(total > 0 ? busy / total : 1.0, static_cast<int>(i));
    }
    // Pairs sort by load and then by CPU number, so loads of 0.9, 0.1, 0.5 and 0.1 lead to CPUs 1
    // and 3.
    std::sort(load.begin(), load.end());
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t i = 0; i < std::min<std::size_t>(2, load.size()); ++i) CPU_SET(load[i].second, &set);
    // Without two usable readings, for example when /proc/stat cannot be opened, CPUs 0 and 1 are
    // taken.
    if (load.size() < 2) {
        CPU_SET(0, &set);
        CPU_SET(1, &set);
    }
    sched_setaffinity(0, sizeof(set), &set);
}

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "playback_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Set regardless of what the environment says, unlike the platform above, and before any
        // player exists.
        qputenv("KESTROVA_AUDIO_OUTPUT", "none");
        // Runs before QGuiApplication is created so that threads started from here on inherit the
        // two-core mask. The 300 ms look is paid once, on the first call to app().
        pinToTwoCores();
        return new QGuiApplication(argc, argv);
    }();
    return *instance;
}

QTemporaryDir& inputs() {
    static QTemporaryDir dir;
    return dir;
}

std::string writeClip(const char* name, int w, int h, double seconds, int keyEvery) {
    const std::string path = QDir(inputs().path()).filePath(QString::fromLatin1(name)).toStdString();
    // A file of that name is returned as it is, without comparing its settings, so each different
    // clip needs its own name.
    if (QFile::exists(QString::fromStdString(path))) return path;
    fx::Video v;
    v.width = w;
    v.height = h;
    v.fps = 30;
    v.seconds = seconds;
    v.key_frame_every = keyEvery;
    v.b_frames = 2;
    v.picture = fx::Picture::IndexSquares;
    const std::string error = fx::write_video(path, v);
    if (!error.empty()) fprintf(stderr, "fixture %s: %s\n", name, error.c_str());
    return path;
}

// Written on first use. At 30 fps, a key frame every 60 frames is one every 2 s here; longClip()
// below has one every 5 s over its 600 s.
const std::string& hdClip() {
    static const std::string p = writeClip("hd.mp4", 1920, 1080, 4, 60);
    return p;
}
const std::string& longClip() {
    static const std::string p = writeClip("long.mp4", 640, 360, 600, 150);
    return p;
}

// Places copies of the same clip in a row, each starting before the previous one ends by the
// length of the dissolve. The total is clips * each - (clips - 1) * dissolve. A failed build comes
// back as nullptr.
std::shared_ptr<const BuiltComposition> timeline(int clips, double each, double dissolve, int w, int h) {
    ModelSnapshot snap;
    snap.width = w;
    snap.height = h;
    MediaItem item;
    item.id = QUuid::createUuid();
    item.url = QUrl::fromLocalFile(QString::fromStdString(hdClip()));
    item.kind = MediaKind::video;
    item.duration = 4;
    snap.media.append(item);
    for (int i = 0; i < clips; ++i) {
        // With 5 s clips and 1 s dissolves the starts are 0, 4, 8, 12 and 16, and the last clip
        // ends at 21.
        const double start = i * (each - dissolve);
        TimelineClip c = TimelineClip::placed(item, 0, start, each, std::nullopt);
        // The first clip has nothing before it to dissolve from.
        if (i > 0 && dissolve > 0) {
            c.edit().transInKind = QStringLiteral("dissolve");
            c.edit().transInDur = dissolve;
        }
        snap.clips.append(c);
    }
    auto built = buildComposition(snap, BuildOptions{false},
                                  BuildServices{std::make_shared<MediaFileProbe>(), nullptr, nullptr});
    return built.has_value() ? *built : nullptr;
}

// Runs the event loop while it waits, because callbacks queued to this thread would otherwise
// never arrive and done() could not change. The condition is tested before the clock, so one that
// already holds returns true at once. Given a condition that is never true, it serves as a pause
// during which events still run.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

// Takes the samples by value so that sorting leaves the caller's order alone. The index is p times
// the count, rounded down and capped at the last one: 50 samples give index 25 for 0.5 and 47 for
// 0.95, and 1.0 gives the maximum.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number starts after the six characters of the label; stol skips the blanks before it
        // and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void play_dissolve_1080p(benchmark::State& state) {
    app();
    auto built = timeline(5, 5, 1, 1920, 1080);  // five clips, 1 s dissolves: 21 s
    for (auto _ : state) {
        // A new player per iteration, so the presented and dropped counts start afresh.
        CompositionPlayer player;
        player.replaceCurrentItem(built);
        bool sought = false;
        player.seek(0, [&](bool) { sought = true; });
        waitFor([&] { return sought; }, std::chrono::seconds(20));
        // Play is pressed some time after the timeline shows, never with the first frame.
        waitFor([] { return false; }, std::chrono::seconds(1));
        const long before = residentKb();
        // Zero means not sampled yet; the wait below fills it in once, at its first check after
        // five seconds of playing.
        long after5 = 0;
        const auto start = std::chrono::steady_clock::now();
        player.play();
        waitFor(
            [&] {
                if (after5 == 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) after5 = residentKb();
                // Stops a second before the 21 s timeline ends, so reaching the end plays no part
                // in the figures. The 40 s limit leaves twice the playing time for a machine that
                // cannot keep up.
                return player.currentTime() >= 20.0;
            },
            std::chrono::seconds(40));
        player.pause();
        state.counters["presented"] = static_cast<double>(player.presentedFrames());
        state.counters["dropped"] = static_cast<double>(player.droppedFrames());
        // Read together with the figure after 5 s: memory taken while starting up appears in both,
        // whereas a steady climb makes this one clearly larger.
        state.counters["rss_growth_mb"] = static_cast<double>(residentKb() - before) / 1024.0;
        state.counters["rss_after_5s_mb"] = static_cast<double>(after5 - before) / 1024.0;
    }
}
BENCHMARK(play_dissolve_1080p)->Iterations(1)->Unit(benchmark::kSecond);

void exactSeeks(benchmark::State& state, const std::string& path, double from, double to) {
    app();
    // The fixed seed repeats the same sequence of positions on every run, so results from two
    // builds can be compared.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(from, to);
    std::vector<double> costs;
    for (auto _ : state) {
        LayerReader reader;
        // An untimed first read, so what it costs to begin with a file stays out of the seek
        // samples.
        reader.frameAt(path, 0);
        for (int i = 0; i < 50; ++i) {
            const double t = at(random);
            const auto begin = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(reader.frameAt(path, t));
            costs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    state.counters["p50_ms"] = percentile(costs, 0.5);
    state.counters["p95_ms"] = percentile(costs, 0.95);
}

// The range stays half a second clear of both ends of the 4 s clip.
void exact_seek_1080p(benchmark::State& state) { exactSeeks(state, hdClip(), 0.5, 3.5); }
void exact_seek_long_start(benchmark::State& state) { exactSeeks(state, longClip(), 10, 60); }
// The same 50 s width as the start case, in the same file and with the same seed, so a difference
// between the two shows what the position in a long file costs.
void exact_seek_long_end(benchmark::State& state) { exactSeeks(state, longClip(), 540, 590); }
BENCHMARK(exact_seek_1080p)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(exact_seek_long_start)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(exact_seek_long_end)->Iterations(1)->Unit(benchmark::kMillisecond);

void first_frame(benchmark::State& state) {
    app();
    const int clips = static_cast<int>(state.range(0));
    std::vector<double> costs;
    for (auto _ : state) {
        // The clock starts before the timeline is built, so a sample covers building, creating the
        // player, seeking and the arrival of the first frame.
        const auto begin = std::chrono::steady_clock::now();
        auto built = timeline(clips, 2, 0, 1920, 1080);
        CompositionPlayer player;
        player.replaceCurrentItem(built);
        bool done = false;
        player.seek(600, [&](bool) { done = true; });
        // Both are required, because the seek's callback alone does not say that there is a frame
        // to show.
        waitFor([&] { return done && player.latestFrame(); }, std::chrono::seconds(20));
        costs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    // With three iterations this is the middle sample, so one slow run, such as a first one that
    // also has to write the clip, does not set the result.
    state.counters["ms"] = percentile(costs, 0.5);
}
BENCHMARK(first_frame)->Arg(20)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond);

void look_refresh(benchmark::State& state) {
    app();
    auto plain = timeline(2, 4, 0, 1920, 1080);
    std::vector<double> costs;
    // One player serves all iterations, with the opening and the first seek done before the loop,
    // so the samples hold look changes alone.
    CompositionPlayer player;
    player.replaceCurrentItem(plain);
    bool done = false;
    player.seek(1200, [&](bool) { done = true; });
    waitFor([&] { return done && player.latestFrame(); }, std::chrono::seconds(20));
    // A look is changed by hand some time after the seek, never within the same frame.
    waitFor([] { return false; }, std::chrono::milliseconds(500));
    for (auto _ : state) {
        // The same tracks with another look: the player swaps it in place.
        auto other = std::make_shared<BuiltComposition>(plain->composition, plain->look);
        // Taken before setLook() so that the wait below can recognise the new frame by its being
        // different from this one. The new object reuses the same look, so the samples measure the
        // swap and redraw and not a costlier look.
        const auto shown = player.latestFrame();
        const auto begin = std::chrono::steady_clock::now();
        player.setLook(other);
        waitFor([&] { return player.latestFrame() != shown; }, std::chrono::seconds(5));
        costs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    state.counters["p50_ms"] = percentile(costs, 0.5);
    // 1.0 would index one past the end; percentile() caps it at the last sorted sample, the
    // slowest of the 20.
    state.counters["max_ms"] = percentile(costs, 1.0);
    if (std::getenv("KESTROVA_BENCH_VERBOSE")) for (double c : costs) fprintf(stderr, "%.2f ", c);
}
BENCHMARK(look_refresh)->Iterations(20)->Unit(benchmark::kMillisecond);

void mix_block_16(benchmark::State& state) {
    constexpr std::size_t frames = PlaybackMixer::blockFrames;
    AudioMix mix;
    std::vector<std::vector<float>> samples;
    std::vector<MixSourceBlock> sources;
    for (int i = 0; i < 16; ++i) {
        AudioMixInput input;
        input.track = i + 1;
        input.gain = 0.8f;
        // A fade in and a fade out around every clip, and each panned its own way.
        input.ramps.push_back(VolumeRamp{TimeRange{MediaTime::fromSeconds(i * 0.5), MediaTime::fromSeconds(1)}, 0, 1});
        // Fades start half a second apart from one input to the next. The last input fades in from
        // 7.5 and out from 10.5 to 11.5, so all of them fall inside the 12 s that the loop below
        // repeats.
        input.ramps.push_back(VolumeRamp{TimeRange{MediaTime::fromSeconds(i * 0.5 + 3), MediaTime::fromSeconds(1)}, 1, 0});
        // Spreads the inputs evenly from -1 for the first to 1 for the sixteenth, since 15 / 7.5
        // is 2.
        input.pan = panGains(-1.0 + i / 7.5);
        mix.inputs.push_back(input);
        // Holds both channels one after the other: the first half is the left and the second half
        // the right, which is how the pointers below split it.
        std::vector<float> s(frames * 2);
        for (std::size_t k = 0; k < s.size(); ++k) s[k] = std::sin(0.01f * static_cast<float>(k + i));
        samples.push_back(std::move(s));
    }
    // These are bare pointers into samples, so those vectors must stay alive and unresized while
    // the mixer runs.
    for (auto& s : samples) sources.push_back({s.data(), s.data() + frames});
    std::vector<float> left(frames), right(frames);
    double t = 0;
    long blocks = 0;
    // Read after all buffers exist, so the difference taken later covers the loop alone. It is a
    // total over all blocks and not a figure per block.
    const auto before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        mix_block(mix, sources, t, frames, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        // Moves on by one block at 48 kHz and wraps at 12 s, so the loop keeps passing through
        // fades, steady parts and silence however many blocks are run.
        t = std::fmod(t + static_cast<double>(frames) / 48000, 12.0);
        ++blocks;
    }
    state.counters["allocations_in_blocks"] = static_cast<double>(kestrova::bench::allocation_count() - before);
    // Inverting the rate of blocks in millionths gives microseconds per block: 1000 blocks in 0.05
    // s are 0.001 / 0.05 = 0.02, and 1 / 0.02 is 50.
    state.counters["us_per_block"] =
        benchmark::Counter(static_cast<double>(blocks) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(mix_block_16)->Unit(benchmark::kMicrosecond);

}  // namespace
