/*
 * Tells playback time by the frames the sound output has played, and moves for good to the
 * fallback clock once that output fails or stalls. Reading the time and changing the running state
 * both go through step, which adds only what passed since the last look, so time neither runs back
 * nor jumps at the change.
 */
#include "render/player/playback_clock.hpp"

#include "render/player/audio_output.hpp"
#include "ve_core/log.hpp"

namespace kestrova::render {

AudioClock::AudioClock(std::shared_ptr<AudioOutput> output, std::shared_ptr<PlaybackClock> fallback)
    : output_(std::move(output)), fallback_(fallback ? std::move(fallback) : std::make_shared<MonotonicClock>()) {
    lastFrames_ = output_ ? output_->playedFrames() : 0;
    lastFallback_ = lastMove_ = fallback_->now();
    fellBack_ = output_ == nullptr;
}

// Changes the clock's state although const, so the caller must hold `mutex_`.
void AudioClock::step() const {
    const double wall = fallback_->now();
    const double wallStep = std::max(wall - lastFallback_, 0.0);
    lastFallback_ = wall;
    if (fellBack_) {
        seconds_ += wallStep;
        return;
    }
    const std::int64_t frames = output_->playedFrames();
    if (!output_->healthy()) {
        // The card stopped: what passed since the last look is counted by the wall.
        fellBack_ = true;
        seconds_ += wallStep;
        ve_core::log::logger("kestrova::render::audio").warn("[preview] sound output failed; playing on the system clock");
        return;
    }
    if (frames > lastFrames_) {
        seconds_ += static_cast<double>(frames - lastFrames_) / AudioOutput::sampleRate;
        lastFrames_ = frames;
        lastMove_ = wall;
        return;
    }
    // The stalled time is not added; wall time counts from this look on. A paused output plays
    // nothing, so it is not judged.
    if (running_ && wall - lastMove_ >= stallLimit) {
        fellBack_ = true;
        ve_core::log::logger("kestrova::render::audio").warn("[preview] sound output stalled; playing on the system clock");
    }
}

double AudioClock::now() const {
    std::lock_guard lock(mutex_);
    step();
    return seconds_;
}

void AudioClock::setRunning(bool running) {
    std::lock_guard lock(mutex_);
    // Time up to now is booked first, before the frame count is moved below.
    step();
    running_ = running;
    // Frames the card dropped or played while paused are not playback time.
    if (output_) lastFrames_ = output_->playedFrames();
    lastMove_ = lastFallback_;
}

bool AudioClock::fellBack() const {
    std::lock_guard lock(mutex_);
    return fellBack_;
}

}  // namespace kestrova::render
