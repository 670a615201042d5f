/*
 * Extracts the waveform of a file, or takes it from the cache. The first caller for a path claims
 * it in WaveInflight, reads PCM blocks into a WaveBucketer and saves the result; a caller that
 * arrives meanwhile waits and reads the cache instead. Partial waveforms are posted to the main
 * thread during the read.
 */
#include "editor_media/waveform_extraction.hpp"

#include "editor_media/media_pool.hpp"
#include "editor_media/media_probes.hpp"
#include "editor_media/wave_inflight.hpp"
#include "editor_media/wave_plan.hpp"
#include "mediakit/audio_pcm_reader.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::editor_model {
namespace {

namespace mk = kestrova::mediakit;
using kestrova::timeline::ThumbCache;

// Sound that stops this much short of the length its track declares was cut off.
constexpr double shortReadMargin = 0.5;

// Holds a reference, so the path string must outlive it.
struct Release {
    const std::string& path;
    ~Release() { WaveInflight::end(path); }
};

std::vector<float> cachedOrEmpty(const std::string& path) {
    auto cached = ThumbCache::loadWave(path);
    return cached ? std::move(*cached) : std::vector<float>{};
}

}  // namespace

std::vector<float> waveform(const QUrl& url, double duration, const std::function<void(std::vector<float>)>& onPartial) {
    const std::string path = localPath(url);
    if (auto cached = ThumbCache::loadWave(path)) return std::move(*cached);

    if (!WaveInflight::begin(path)) {
        // Another extraction of this path runs: wait for it, then take what it cached.
        WaveInflight::waitReleased(path);
        // Empty if the wait ran out or the other extraction cached nothing.
        return cachedOrEmpty(path);
    }
    std::vector<float> values;
    {
        // Declared first in the block, so it is destroyed last: the path is released after
        // saveWave, and woken waiters find the cached values. The early returns release it too.
        Release release{path};
        // Looked up again because another extraction may have finished between the first lookup
        // and begin().
        if (auto cached = ThumbCache::loadWave(path)) return std::move(*cached);
        auto reader = mk::AudioPcmReader::open(path, waveSampleRate);
        if (!reader.has_value()) return {};

        const WavePlan plan = wavePlan(duration);
        const auto expected = static_cast<std::size_t>(std::min<std::int64_t>(plan.expectedLength, maxWaveValues));
        WaveBucketer bucketer(plan.samplesPerBucket, maxWaveValues, expected);
        std::size_t lastPartial = 0;
        int partials = 0;
        std::vector<float> block;
        mk::PcmStatus status;
        while ((status = reader->read(block)) == mk::PcmStatus::Block) {
            if (!bucketer.feed(block)) break;
            const std::size_t have = bucketer.values().size();
            if (onPartial && partials < maxWavePartials &&
                have - lastPartial >= static_cast<std::size_t>(plan.partialStep)) {
                lastPartial = have;
                ++partials;
                std::vector<float> padded = bucketer.values();
                // Zeros fill the part not yet read, so a partial already has the expected full
                // length.
                if (padded.size() < expected) padded.resize(expected, 0.0f);
                postToMain([onPartial, padded = std::move(padded)]() mutable { onPartial(std::move(padded)); });
            }
        }
        bucketer.finish();
        // With 14 s declared, 13.6 s read passes the half-second margin and 13.4 s does not.
        // Without a declared length, a finished read is enough.
        const bool whole = status == mk::PcmStatus::Finished && !bucketer.overflowed() && [&] {
            auto declared = reader->declared_duration();
            if (!declared) return true;
            const double read = static_cast<double>(reader->samples_read()) / waveSampleRate;
            return read + shortReadMargin >= *declared;
        }();
        values = bucketer.take();
        // Only a complete read is cached: a cut or failed read is analysed again next time.
        if (whole && !values.empty()) ThumbCache::saveWave(path, values);
    }
    return values;
}

}  // namespace kestrova::editor_model
