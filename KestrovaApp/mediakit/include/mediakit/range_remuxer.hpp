#pragma once
// Copies the coded packets of a file's first video and/or first audio track, over a
// time range, into an MPEG-4 file without decoding them. A range that starts inside a
// group of pictures starts at the key frame at or before `start`; the file's edit list
// then hides the frames (and sound) before `start`, so it plays from exactly `start`.
// The file appears at its path only when everything went well: until then it is a
// hidden temporary in the same folder, flushed to disk and renamed into place.
#include "mediakit/media_error.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::mediakit {

struct RemuxRequest {
    std::string source;  // absolute; passes the kit's gate
    std::string output;  // absolute; its folder must exist; replaced when present
    bool video = true;   // copy the first video track (cover art is not one)
    bool audio = true;   // copy the first audio track
    double start = 0;    // seconds of the source; negative counts as 0
    // Seconds from `start`; none copies to the end of the file.
    std::optional<double> duration;
    // The finished file's permissions; none gives what a file created at `output`
    // would get (or the mode of the file it replaces).
    std::optional<mode_t> mode;
};

struct RemuxSummary {
    std::int64_t video_packets = 0;
    std::int64_t audio_packets = 0;
    // Where the copied video begins in the source, seconds (the key frame at or before
    // `start`); `start` itself when no video was copied.
    double copied_from = 0;
};

class RangeRemuxer {
public:
    // Fails with NotAbsolutePath / NotRegularFile (the gate), CannotOpen, NoVideoTrack
    // or NoAudioTrack (none of the asked tracks is there), CannotDecode (damaged
    // timing or a range that is not a finite length), CannotWrite (the output cannot
    // hold the codec or cannot be written), or Cancelled once `cancel` holds true. A
    // wanted track the file lacks is left out when the other one is there.
    static MediaResult<RemuxSummary> remux(const RemuxRequest& request,
                                           std::shared_ptr<const std::atomic<bool>> cancel = {});
};

}  // namespace kestrova::mediakit
