/*
 * Mixes the audio tracks of a composition into interleaved stereo, one block at a time. setMix
 * sizes the buffers and makes the track readers; mix then reads each input into its own part of
 * the sample buffer, sums them through mix_block and interleaves the result. Both use the same
 * buffers without a lock, so they must not run at the same time.
 */
#include "render/player/playback_mixer.hpp"

#include "render/player/audio_output.hpp"

#include <algorithm>

namespace kestrova::render {

void mix_block(const AudioMix& mix, std::span<const MixSourceBlock> sources, double t0, std::size_t frames,
               float* outL, float* outR) {
    std::fill(outL, outL + frames, 0.0f);
    std::fill(outR, outR + frames, 0.0f);
    // An input without a source block, or with null samples, adds nothing.
    const std::size_t n = std::min(mix.inputs.size(), sources.size());
    for (std::size_t i = 0; i < n; ++i) {
        const MixSourceBlock& s = sources[i];
        if (s.left == nullptr || s.right == nullptr) continue;
        mixInto(mix.inputs[i], t0, AudioOutput::sampleRate, frames, s.left, s.right, outL, outR);
    }
}

PlaybackMixer::PlaybackMixer(std::shared_ptr<const BuiltComposition> built, AudioTrackReader::FailureReport report)
    : built_(std::move(built)), report_(std::move(report)), outL_(blockFrames), outR_(blockFrames) {
    setMix(built_ && built_->look ? built_->look->audio : nullptr);
}

void PlaybackMixer::setMix(std::shared_ptr<const AudioMix> mix) {
    mix_ = std::move(mix);
    const std::size_t inputs = mix_ ? mix_->inputs.size() : 0;
    // Each input has a left run followed by a right run: input 1 starts at 2 * blockFrames, its
    // right channel at 3 * blockFrames.
    sourceSamples_.assign(inputs * 2 * blockFrames, 0.0f);
    sources_.assign(inputs, MixSourceBlock{});
    if (!mix_ || !built_ || !built_->composition) return;
    for (const AudioMixInput& input : mix_->inputs) {
        // Readers outlive a change of mix, so a track that stays keeps its reader.
        if (!readers_.contains(input.track)) readers_[input.track] = std::make_unique<AudioTrackReader>(report_);
    }
}

void PlaybackMixer::mix(double t0, std::size_t frames, float* interleaved) {
    // A longer request gets only its first blockFrames frames written.
    frames = std::min(frames, blockFrames);
    // Silence goes in first, so the early returns below leave a valid block.
    std::fill(interleaved, interleaved + frames * 2, 0.0f);
    if (!mix_ || !built_ || !built_->composition) return;
    const Composition& composition = *built_->composition;
    const double end = composition.duration.seconds();
    if (t0 >= end) return;
    for (std::size_t i = 0; i < mix_->inputs.size(); ++i) {
        const AudioMixInput& input = mix_->inputs[i];
        const Track* track = composition.track(input.track);
        auto reader = readers_.find(input.track);
        if (track == nullptr || track->type != MediaType::audio || reader == readers_.end()) {
            // Without this, the pointers of an earlier block would bring its old samples back into
            // the mix.
            sources_[i] = {};
            continue;
        }
        float* l = sourceSamples_.data() + i * 2 * blockFrames;
        float* r = l + blockFrames;
        reader->second->read(*track, t0, frames, l, r);
        sources_[i] = {l, r};
    }
    mix_block(*mix_, sources_, t0, frames, outL_.data(), outR_.data());
    // Samples past the end stay silent.
    const auto audible = static_cast<std::size_t>(std::clamp((end - t0) * AudioOutput::sampleRate, 0.0,
                                                             static_cast<double>(frames)));
    // At 48000 Hz, a block starting 1/128 s before the end has at most 375 audible frames.
    for (std::size_t k = 0; k < audible; ++k) {
        interleaved[k * 2] = outL_[k];
        interleaved[k * 2 + 1] = outR_[k];
    }
}

}  // namespace kestrova::render
