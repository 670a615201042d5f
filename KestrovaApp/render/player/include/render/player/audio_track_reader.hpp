#pragma once
// Decodes the sound of one composition audio track as 48 kHz stereo floats, one file
// at a time, opened with the media kit's rules. Reads on from where the last block
// ended and seeks when asked for another time; a file that cannot be opened or
// decoded plays as silence.
#include "render/composition/track.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kestrova::render {

class AudioTrackReader {
public:
    // Told once per file that cannot be played: its path and why.
    using FailureReport = std::function<void(const std::string& path, const std::string& reason)>;

    explicit AudioTrackReader(FailureReport report = {});
    ~AudioTrackReader();
    AudioTrackReader(const AudioTrackReader&) = delete;
    AudioTrackReader& operator=(const AudioTrackReader&) = delete;

    // Fills `frames` samples per channel of `track` from composition time t0 seconds;
    // gaps, other kinds of source and unreadable files give silence.
    void read(const Track& track, double t0, std::size_t frames, float* left, float* right);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::render
