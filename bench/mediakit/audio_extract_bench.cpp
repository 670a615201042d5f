// A media file's sound made ready for a speech service: 60 min of 48 kHz stereo AAC
// copied out of an MP4, and 60 min of 48 kHz stereo PCM decoded to 16 kHz mono WAV,
// as multiples of real time, with the resident memory each run adds at its peak.
#include "mediakit/audio_extractor.hpp"

#include "media_fixtures.hpp"
#include "peak_memory.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using namespace kestrova;
namespace fx = mediakit::fixtures;

constexpr double sourceSeconds = 60 * 60;

// The two hour-long sources, written once per run.
struct Sources {
    fx::TempDir dir;
    std::string aac;
    std::string pcm;
    std::string error;
    Sources() {
        fx::Sound sound;
        sound.tone = fx::Tone{220, 0.5, 48000, 2};
        sound.seconds = sourceSeconds;
        sound.file = fx::SoundFile::Mp4Aac;
        aac = dir.file("hour.m4a");
        error = fx::write_sound(aac, sound);
        if (!error.empty()) return;
        sound.file = fx::SoundFile::Wav;
        pcm = dir.file("hour.wav");
        error = fx::write_sound(pcm, sound);
    }
    static Sources& get() {
        static Sources s;
        return s;
    }
};

void extract(benchmark::State& state, bool copy) {
    Sources& src = Sources::get();
    if (!src.error.empty()) {
        state.SkipWithError(src.error.c_str());
        return;
    }
    fx::TempDir out;
    double seconds = 0;
    std::size_t growth = 0;
    for (auto _ : state) {
        const std::size_t base = kestrova_bench::reset_peak();
        const auto started = std::chrono::steady_clock::now();
        auto made = mediakit::AudioExtractor::extract(copy ? src.aac : src.pcm, out.path().string());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::size_t peak = kestrova_bench::peak_kib();
        if (!made.has_value()) {
            state.SkipWithError(std::string(made.error().text()).c_str());
            return;
        }
        if (made->mime_type != (copy ? "audio/m4a" : "audio/wav")) {
            state.SkipWithError("the sound took the other road");
            return;
        }
        growth = peak > base ? peak - base : 0;
        state.counters["output_MiB"] = static_cast<double>(std::filesystem::file_size(made->path)) / (1 << 20);
        std::filesystem::remove(made->path);
    }
    state.counters["x_real_time"] = seconds > 0 ? sourceSeconds / seconds : 0;
    state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}

void aac_copy(benchmark::State& state) { extract(state, true); }
void pcm_to_wav(benchmark::State& state) { extract(state, false); }

BENCHMARK(aac_copy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pcm_to_wav)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
