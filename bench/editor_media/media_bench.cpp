// Thumbnails, posters and waveforms on written clips, with the ffmpeg program doing
// the same thumbnails side by side as the reference. Inputs are written once per run.
#include "editor_media/media_analyzer.hpp"
#include "editor_media/media_pool.hpp"
#include "editor_media/media_probes.hpp"
#include "editor_media/waveform_extraction.hpp"
#include "media_fixtures.hpp"
#include "peak_memory.hpp"
#include "mediakit/frame_grabber.hpp"
#include "mediakit/media_file.hpp"
#include "temp_dir.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace kestrova;
namespace fx = kestrova::mediakit::fixtures;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Inputs and a private cache, made on first use and kept for the run.
struct Inputs {
    fx::TempDir dir;
    std::map<std::string, std::string> files;

    // Points the cache into the temporary folder, replacing any value already set, so that
    // clearCache() does not delete the user's own cache. It must happen before anything looks up
    // the cache folder, hence in the constructor.
    Inputs() { ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1); }

    // The name chooses what is written: two fixed video clips, otherwise a tone whose length and
    // format are read from the name. The returned reference stays good when more files are added,
    // since a map does not move its entries.
    const std::string& get(const std::string& name) {
        auto it = files.find(name);
        if (it != files.end()) return it->second;
        const std::string path = dir.file(name);
        std::string error;
        if (name == "hd60.mp4") {
            fx::Video v;
            v.width = 1920;
            v.height = 1080;
            v.fps = 30;
            v.seconds = 60;
            // At 30 frames a second this puts a key frame every two seconds. The 700 s clip below
            // has the same spacing, with 20 frames at 10 a second.
            v.key_frame_every = 60;
            v.sound = fx::Tone{};
            v.encoder_threads = 3;
            error = fx::write_video(path, v);
        } else if (name == "sd700.mp4") {
            fx::Video v;
            v.width = 640;
            v.height = 360;
            v.fps = 10;
            v.seconds = 700;
            v.key_frame_every = 20;
            v.encoder_threads = 3;
            error = fx::write_video(path, v);
        } else {
            fx::Sound s;
            // So tone600.wav is ten minutes of WAV, and tone60.mp4 is one minute of AAC.
            s.seconds = name.find("600") != std::string::npos ? 600 : 60;
            s.file = name.ends_with(".wav") ? fx::SoundFile::Wav : fx::SoundFile::Mp4Aac;
            error = fx::write_sound(path, s);
        }
        // A failure is only printed. The path is remembered either way, so the write is not tried
        // again.
        if (!error.empty()) std::fprintf(stderr, "fixture %s: %s\n", name.c_str(), error.c_str());
        return files.emplace(name, path).first->second;
    }

    // Called before a measurement so that the work is done anew and not answered from the cache.
    // The error code keeps a failed removal from throwing.
    void clearCache() {
        std::error_code ignored;
        std::filesystem::remove_all(dir.file("cache"), ignored);
    }
};

Inputs& inputs() {
    static Inputs instance;
    return instance;
}

void ensureApplication() {
    // Static because QGuiApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "media_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app;
    // An application that already exists is kept, as Qt allows only one. The platform is set
    // without overwriting, so a value from outside wins.
    if (QCoreApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
}

// Starts a new peak measurement and gives the resident size it starts from.
long resetPeak() { return static_cast<long>(kestrova_bench::reset_peak()); }

// Both sizes are made signed before subtracting, so a peak below the base gives a small negative
// number and not a huge one.
double peakGrowthMb(long baseKb) { return static_cast<double>(static_cast<long>(kestrova_bench::peak_kib()) - baseKb) / 1024.0; }

// Used for our decoder and for the ffmpeg command alike, so that the comparison is even.
constexpr int decoderThreads = 4;

// Our strip: the probe's own steps (duration, one decoder forward, JPEG into the cache).
void ourStrip(const std::string& path, double& firstMs, double& totalMs) {
    inputs().clearCache();
    const auto start = Clock::now();
    // Stays at -1 if no frame could be decoded, which sets that case apart from a very fast first
    // frame.
    firstMs = -1;
    double duration = 0;
    if (auto file = mediakit::MediaFile::open(path); file.has_value()) duration = file->duration();
    std::vector<QImage> strip;
    if (auto grabber = mediakit::FrameGrabber::open(path, decoderThreads); grabber.has_value()) {
        // Frames arrive through the callback one by one. Those that failed are left out, so the
        // strip can be shorter than the list of times. The first good one sets firstMs, counted
        // from before the file was opened.
        grabber->grab_batch(editor_model::thumbnailTimes(duration), editor_model::thumbnailSize,
                            {editor_model::thumbnailTolerance, editor_model::thumbnailTolerance},
                            [&](mediakit::GrabbedFrame f) {
                                if (!f.image.has_value()) return;
                                if (firstMs < 0) firstMs = msSince(start);
                                strip.push_back(std::move(*f.image));
                            });
    }
    // Saving is part of the total, as ffmpeg also writes its pictures to disk.
    timeline::ThumbCache::save(path, strip);
    totalMs = msSince(start);
}

// Makes our strip first and then has ffmpeg do the same clip, one process for each second. The
// reference therefore includes 60 program starts and 60 openings of the file.
void BM_thumb_strip_vs_ffmpeg(benchmark::State& state) {
    const std::string& clip = inputs().get("hd60.mp4");
    const std::string out = inputs().dir.file("ffmpeg-thumbs");
    // ffmpeg does not create missing output folders.
    std::filesystem::create_directories(out);
    double ours = 0, first = 0, reference = 0;
    for (auto _ : state) {
        ourStrip(clip, first, ours);
        const auto start = Clock::now();
        for (int t = 0; t < 60; ++t) {
            // With -ss ahead of -i ffmpeg seeks in the input and does not decode everything up to
            // that point. -nostdin stops it from reading the terminal. The 1920 by 1080 clip fits
            // the 160 by 90 box exactly.
            const std::string command = "ffmpeg -nostdin -v error -threads " + std::to_string(decoderThreads) +
                                        " -ss " + std::to_string(t) + " -i '" + clip +
                                        "' -frames:v 1 -vf scale=160:90:force_original_aspect_ratio=decrease"
                                        " -q:v 5 -y '" + out + "/" + std::to_string(t) + ".jpg'";
            if (std::system(command.c_str()) != 0) state.SkipWithError("the ffmpeg program failed");
        }
        reference = msSince(start);
    }
    state.counters["ours_ms"] = ours;
    state.counters["ffmpeg_ms"] = reference;
    // Below 1 means our strip was faster: 2,000 ms against 8,000 ms gives 0.25.
    state.counters["ratio"] = ours / reference;
    state.counters["first_thumb_ms"] = first;
}
// Real time is needed because CPU time of the benchmark's thread would miss the decoder threads
// and the ffmpeg processes.
BENCHMARK(BM_thumb_strip_vs_ffmpeg)->Name("thumb_strip_vs_ffmpeg")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same strip on a long clip of 7,000 small frames, to show how the cost grows with length.
// There is no ffmpeg run beside it.
void BM_thumb_strip_700s(benchmark::State& state) {
    const std::string& clip = inputs().get("sd700.mp4");
    double total = 0, first = 0;
    for (auto _ : state) ourStrip(clip, first, total);
    state.counters["total_ms"] = total;
    state.counters["first_thumb_ms"] = first;
}
BENCHMARK(BM_thumb_strip_700s)->Name("thumb_strip_700s")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_poster(benchmark::State& state) {
    // The clip is written here if it does not exist yet, outside the timed loop.
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(inputs().get("hd60.mp4")));
    for (auto _ : state) benchmark::DoNotOptimize(editor_model::posterFrame(url));
}
BENCHMARK(BM_poster)->Name("poster")->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// `seconds` must match the length that the file name gives in Inputs::get, since the speed is
// worked out from it.
void BM_waveform_extract(benchmark::State& state, const char* name, double seconds) {
    const std::string& file = inputs().get(name);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file));
    double totalMs = 0;
    double peakMb = 0;
    std::size_t values = 0;
    for (auto _ : state) {
        inputs().clearCache();
        // Taken after the cache is cleared and just before the call, so the growth belongs to this
        // one extraction.
        const long base = resetPeak();
        const auto start = Clock::now();
        values = editor_model::waveform(url, seconds).size();
        totalMs += msSince(start);
        peakMb = std::max(peakMb, peakGrowthMb(base));
    }
    const double perRunMs = totalMs / static_cast<double>(state.iterations());
    // 60 s of sound read in 300 ms gives 200 times real time.
    state.counters["x_real_time"] = seconds * 1000.0 / perRunMs;
    state.counters["peak_growth_mb"] = peakMb;
    // Four bytes for each value plus a fixed 16 MiB, so 262,144 values give 17. It is reported
    // next to the measured growth for comparison; nothing here enforces it.
    state.counters["bound_mb"] = (4.0 * static_cast<double>(values) + 16.0 * 1024 * 1024) / (1024.0 * 1024.0);
    state.counters["values"] = static_cast<double>(values);
}
// The second argument names the variant and the rest go to the function. The ten-minute files run
// only once to keep the whole run short.
BENCHMARK_CAPTURE(BM_waveform_extract, aac_60s, "tone60.mp4", 60.0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_waveform_extract, wav_60s, "tone60.wav", 60.0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_waveform_extract, aac_600s, "tone600.mp4", 600.0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_waveform_extract, wav_600s, "tone600.wav", 600.0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Imports the same clip several times at once, 4 or 20 by the argument, and reports how far memory
// rises. Comparing the two shows whether the peak grows with the number of imports.
void BM_concurrent_imports(benchmark::State& state) {
    // The event processing below needs an application object.
    ensureApplication();
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(inputs().get("hd60.mp4")));
    double peakMb = 0;
    for (auto _ : state) {
        inputs().clearCache();
        auto model = std::make_unique<editor_model::EditorModel>();
        auto analyzer = std::make_shared<editor_model::MediaAnalyzer>();
        model->setMediaAnalysis(analyzer);
        // Taken once the model and the analyzer exist, so their own memory is not counted.
        const long base = resetPeak();
        QList<QUrl> urls;
        for (int i = 0; i < state.range(0); ++i) urls.append(url);
        analyzer->importFiles(*model, urls);
        // Work finished in the pool may hand results to the main thread, and handling those may
        // start more pool work. Each round waits for the pool first and then delivers the events,
        // so four rounds cover several such hand-overs.
        for (int round = 0; round < 4; ++round) {
            editor_model::waitForMediaPool();
            QCoreApplication::processEvents();
        }
        peakMb = peakGrowthMb(base);
    }
    state.counters["peak_growth_mb"] = peakMb;
}
BENCHMARK(BM_concurrent_imports)->Name("concurrent_imports")->Arg(4)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
