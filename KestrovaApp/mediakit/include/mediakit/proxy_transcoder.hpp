#pragma once
// A re-encoded copy of a stretch of a media file, by default the small one made for
// upload: the picture fitted within
// 640 x 480 (aspect kept, even sides) as H.264, the sound as stereo AAC, in an
// MPEG-4 file with its index in front, written through the one video writer. The
// file appears only when the whole stretch is done; a failed or cancelled run
// leaves nothing at the output path.
#include "mediakit/media_error.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::mediakit {

struct ProxyRequest {
    std::string source;  // absolute path of the media file
    std::string output;  // absolute path of the proxy; its folder must exist
    double start = 0;    // seconds into the source; a negative or non-number start is 0
    double duration = 0; // seconds; at least 0.1
    int threads = 0;     // decoder and encoder threads, 0 lets them choose
    // The box the picture is fitted within (never enlarged).
    int max_width = 640;
    int max_height = 480;
    int crf = 26;
    std::string preset = "veryfast";
    std::int64_t audio_bit_rate = 128000;
    // The finished file's permissions (the proxy is private to the user by default);
    // none gives what a new file there gets.
    std::optional<unsigned> file_mode = 0600;
};

// The size a picture of `width` x `height` (display aspect `aspect`, 0 for square
// samples) gets within `max_width` x `max_height`: aspect kept, never enlarged,
// each side rounded down to even and at least 2.
struct ProxySize {
    int width = 0;
    int height = 0;
};
ProxySize proxy_size(int width, int height, double aspect, int max_width = 640, int max_height = 480);

class ProxyTranscoder {
public:
    // Transcodes the request's stretch. `progress` gets the share of the stretch
    // decoded so far (0 to 1), at most every 0.2 s and once with 1 at the end, on the
    // calling thread. `cancel`, when given, stops the work between frames.
    static MediaResult<void> transcode(const ProxyRequest& request,
                                       const std::function<void(float)>& progress = {},
                                       std::shared_ptr<const std::atomic<bool>> cancel = {});
};

}  // namespace kestrova::mediakit
