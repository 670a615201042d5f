#pragma once
// The sound card as the player sees it: a sink that takes stereo float samples at
// 48 kHz and says how much of what it took has been heard.
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrova::render {

class AudioOutput {
public:
    static constexpr int sampleRate = 48000;

    virtual ~AudioOutput() = default;
    // Starts taking samples; false when no device plays them.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Frames (one sample per channel) heard since start(); stalls and failures show as
    // a position that stops moving.
    virtual std::int64_t playedFrames() const = 0;
    // False once the device stopped with an error.
    virtual bool healthy() const = 0;
};

// No sound device: set KESTROVA_AUDIO_OUTPUT=none, or the system lists no output.
bool audioOutputDisabled();

// The system's default output through Qt Multimedia, or none when it has no output
// or sound is switched off. `pull` fills interleaved stereo floats for the sink.
std::unique_ptr<AudioOutput> makeSystemAudioOutput(std::function<void(float*, int frames)> pull);

}  // namespace kestrova::render
