#pragma once
// The player's sound: each audio track of a composition decoded and mixed with the
// look's gains, ramps and pan, block by block, into interleaved stereo at 48 kHz.
#include "render/composition/audio_mix.hpp"
#include "render/composition/built_composition.hpp"
#include "render/player/audio_track_reader.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace kestrova::render {

// One input's samples for a block; null channels are silence.
struct MixSourceBlock {
    const float* left = nullptr;
    const float* right = nullptr;
};

// Writes the sum of the inputs into `outL` / `outR` (replacing what they held): input
// i of `mix` takes `sources[i]`, and the block starts at t0 seconds of the
// composition. Inputs without a source block are left out. Allocates nothing and
// takes no lock; the sum is not limited.
void mix_block(const AudioMix& mix, std::span<const MixSourceBlock> sources, double t0, std::size_t frames,
               float* outL, float* outR);

class PlaybackMixer {
public:
    static constexpr std::size_t blockFrames = 512;

    // Reports files that cannot be played, once each.
    explicit PlaybackMixer(std::shared_ptr<const BuiltComposition> built,
                           AudioTrackReader::FailureReport report = {});

    // Another look for the same tracks: the next block mixes with it.
    void setMix(std::shared_ptr<const AudioMix> mix);

    // Mixes up to blockFrames frames from composition time t0 into `interleaved`
    // (left, right, left, ...). After the end, and without any audio, silence.
    void mix(double t0, std::size_t frames, float* interleaved);

private:
    std::shared_ptr<const BuiltComposition> built_;
    std::shared_ptr<const AudioMix> mix_;
    AudioTrackReader::FailureReport report_;
    std::map<TrackId, std::unique_ptr<AudioTrackReader>> readers_;
    std::vector<float> sourceSamples_;  // two channels of blockFrames per input
    std::vector<MixSourceBlock> sources_;
    std::vector<float> outL_, outR_;
};

}  // namespace kestrova::render
