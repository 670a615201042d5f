// The upload copy made for indexing: 60 s of 1080p30 H.264 with AAC sound, fitted
// into 640 x 480 at the proxy's quality on two threads, beside the ffmpeg program
// doing the same job in the same run. Reports "x_realtime" (source seconds per
// second of work) for each. Then the highlight cut's stream copy: 60 s out of the
// middle of a 60 min file and out of a 60 s file of the same stream, which should
// cost about the same (a seek, not a scan).
#include "media_fixtures.hpp"
#include "mediakit/proxy_transcoder.hpp"
#include "mediakit/range_remuxer.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrova::mediakit::ProxyRequest;
using kestrova::mediakit::ProxyTranscoder;
namespace fixtures = kestrova::mediakit::fixtures;

constexpr double sourceSeconds = 60;

// A folder of this run's files, removed when the run ends.
struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-proxy-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder() {
    static const Folder dir;
    return dir.path;
}

// Made once per run: 60 s of 1080p30 with sound, a key frame every 2 s.
const std::string& source() {
    static const std::string path = [] {
        const std::string p = (folder() / "source-1080p30.mp4").string();
        fixtures::Video video;
        video.width = 1920;
        video.height = 1080;
        video.fps = 30;
        video.seconds = sourceSeconds;
        video.key_frame_every = 60;
        video.sound = fixtures::Tone{};
        video.encoder_threads = 4;
        if (!fixtures::write_video(p, video).empty()) std::abort();
        return p;
    }();
    return path;
}

void BM_ProxyTranscode(benchmark::State& state) {
    const std::string src = source();
    double seconds = 0;
    for (auto _ : state) {
        ProxyRequest request;
        request.source = src;
        request.output = (folder() / "ours.mp4").string();
        request.start = 0;
        request.duration = sourceSeconds;
        request.threads = 2;
        const auto t0 = std::chrono::steady_clock::now();
        if (!ProxyTranscoder::transcode(request).has_value()) state.SkipWithError("transcode failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fs::remove(request.output);
    }
    state.counters["x_realtime"] = sourceSeconds * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_ProxyTranscode)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The ffmpeg program with the same scale, quality, preset, sound and thread count.
void BM_FfmpegProgram(benchmark::State& state) {
    const std::string src = source();
    const std::string out = (folder() / "program.mp4").string();
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-threads", "2", "-i", src,
                                     "-vf", "scale=640:360", "-c:v", "libx264", "-crf", "26", "-preset", "veryfast",
                                     "-threads", "2", "-c:a", "aac", "-b:a", "128k", "-ac", "2",
                                     "-movflags", "+faststart", out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("the ffmpeg program is not installed");
            break;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the ffmpeg program failed");
        fs::remove(out);
    }
    if (seconds > 0) state.counters["x_realtime"] = sourceSeconds * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_FfmpegProgram)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same stream, 60 s or 60 min long: small pictures of noise, so each minute
// carries a good deal of data to copy while the hour stays quick to make.
const std::string& stream(double seconds) {
    static std::map<double, std::string> made;
    auto it = made.find(seconds);
    if (it != made.end()) return it->second;
    const std::string p = (folder() / ("stream-" + std::to_string(static_cast<int>(seconds)) + ".mp4")).string();
    fixtures::Video video;
    video.width = 320;
    video.height = 180;
    video.fps = 10;
    video.seconds = seconds;
    video.key_frame_every = 20;
    video.picture = fixtures::Picture::BlockNoise;
    video.sound = fixtures::Tone{};
    video.encoder_threads = 4;
    if (!fixtures::write_video(p, video).empty()) std::abort();
    return made.emplace(seconds, p).first->second;
}

void remuxMinute(benchmark::State& state, double fileSeconds, double start) {
    const std::string src = stream(fileSeconds);
    for (auto _ : state) {
        kestrova::mediakit::RemuxRequest request;
        request.source = src;
        request.output = (folder() / "cut.mp4").string();
        request.start = start;
        request.duration = 60;
        if (!kestrova::mediakit::RangeRemuxer::remux(request).has_value()) state.SkipWithError("remux failed");
        fs::remove(request.output);
    }
}

void BM_RemuxMinuteOfHourFile(benchmark::State& state) { remuxMinute(state, 3600, 1800); }
BENCHMARK(BM_RemuxMinuteOfHourFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemuxMinuteOfMinuteFile(benchmark::State& state) { remuxMinute(state, 60, 0); }
BENCHMARK(BM_RemuxMinuteOfMinuteFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
