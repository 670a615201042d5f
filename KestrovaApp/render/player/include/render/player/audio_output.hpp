#pragma once
// The sound card as the player sees it: a sink that takes 48 kHz stereo from a ring
// the mixer fills, and says how much of what it took has been heard.
#include "render/player/audio_ring.hpp"

#include <cstdint>
#include <memory>

namespace kestrova::render {

class AudioOutput {
public:
    static constexpr int sampleRate = 48000;
    // About 100 ms of sound between the mixer and the card.
    static constexpr std::size_t ringFrames = 4800;

    virtual ~AudioOutput() = default;
    // Starts taking samples from the ring; false when nothing will play them.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Frames (one sample per channel) heard since the output was made: frames handed
    // to the device minus those it still buffers. Stalls and failures show as a
    // position that stops moving.
    virtual std::int64_t playedFrames() const = 0;
    // Frames taken from the ring since the output was made (silence padding not counted).
    virtual std::int64_t deliveredFrames() const = 0;
    // False once the device stopped with an error.
    virtual bool healthy() const = 0;
    // True when a sound device plays the samples; false for the stand-in that only
    // drains the ring in real time.
    virtual bool audible() const = 0;

    AudioRing& ring() { return ring_; }

private:
    AudioRing ring_{ringFrames};
};

// No sound device: KESTROVA_AUDIO_OUTPUT=none is set.
bool audioOutputDisabled();

// An output with no device: it drains the ring in real time while started, so the
// mixer keeps going, and is never audible.
std::unique_ptr<AudioOutput> makeSilentAudioOutput();

// The system's default output through Qt Multimedia, or the silent one when sound is
// switched off or the system lists no output.
std::unique_ptr<AudioOutput> makeSystemAudioOutput();

}  // namespace kestrova::render
