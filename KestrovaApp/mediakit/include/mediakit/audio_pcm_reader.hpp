#pragma once
// A file's first audio track as 32-bit float samples at a chosen rate, block by block:
// mono, the channels mixed down to their mean, or interleaved stereo by the mix's
// stereo rule (stereo_rule.hpp).
#include "mediakit/media_error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::mediakit {

enum class PcmStatus {
    Block,     // `block` holds the next samples (possibly none)
    Finished,  // the end of the file was reached with no read or decode error
    Failed,    // an error, or a stop request, came before the end
};

enum class PcmLayout {
    Mono,    // one sample a frame
    Stereo,  // left then right, each frame
};

class AudioPcmReader {
public:
    // One decoder thread.
    static MediaResult<AudioPcmReader> open(const std::string& path, int sample_rate,
                                            PcmLayout layout = PcmLayout::Mono);

    AudioPcmReader(AudioPcmReader&&) noexcept;
    AudioPcmReader& operator=(AudioPcmReader&&) noexcept;
    ~AudioPcmReader();

    // Replaces `block` with the next samples. After Finished or Failed every further
    // call repeats that status.
    PcmStatus read(std::vector<float>& block);

    // The audio track's own duration in seconds, when its container declares one.
    std::optional<double> declared_duration() const;
    // Frames (samples of each channel) delivered so far.
    std::int64_t samples_read() const;
    int sample_rate() const;

private:
    struct Impl;
    explicit AudioPcmReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::mediakit
