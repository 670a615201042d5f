#pragma once
// A media file's sound as a file of its own, for a speech service. AAC is copied
// as it is into an MPEG-4 audio file (no quality lost, no encoder run); any other
// sound is decoded to 16 kHz mono 16-bit PCM in a WAV file, which is all speech
// needs. The file is private to the user (mode 0600) and named by a fresh UUID; the
// caller removes it when done.
#include "mediakit/media_error.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace kestrova::mediakit {

struct ExtractedAudio {
    std::string path;       // "<folder>/<UUID>.m4a" or "<folder>/<UUID>.wav"
    std::string mime_type;  // "audio/m4a" or "audio/wav"
};

class AudioExtractor {
public:
    // Longer sound is refused: six hours of the WAV form is about 691 MB, well
    // inside what a speech service takes.
    static constexpr double max_seconds = 6 * 3600;
    static constexpr int wav_sample_rate = 16000;

    // Works packet by packet or block by block with bounded memory; meant for a
    // worker thread. On any failure (the gate, no sound track, damage, a stop
    // through `cancel`, sound over `longest` seconds) nothing is left in `temp_folder`.
    // A length the file states is checked first; sound whose length is not stated,
    // or only guessed from its bit rate, is decoded and counted as it is read.
    static MediaResult<ExtractedAudio> extract(const std::string& source, const std::string& temp_folder,
                                               std::shared_ptr<const std::atomic<bool>> cancel = {},
                                               double longest = max_seconds);
};

}  // namespace kestrova::mediakit
