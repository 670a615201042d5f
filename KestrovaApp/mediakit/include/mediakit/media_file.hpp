#pragma once
// One opened media file: what its container says about it.
#include "mediakit/media_error.hpp"

#include <memory>
#include <optional>
#include <string>

struct AVFormatContext;

namespace kestrova::mediakit {

struct VideoTrackInfo {
    int width = 0;               // coded picture size in pixels
    int height = 0;
    double display_aspect = 0;   // width / height once the sample aspect is applied
    int rotation_cw = 0;         // 0, 90, 180 or 270: turn the picture this far clockwise to show it
    bool mirrored = false;       // flip left to right before turning
};

class MediaFile {
public:
    // Opens `path` (absolute, a regular file) with only the file protocol and the
    // demuxers of the media kinds the editor knows.
    static MediaResult<MediaFile> open(const std::string& path);

    MediaFile(MediaFile&&) noexcept;
    MediaFile& operator=(MediaFile&&) noexcept;
    ~MediaFile();

    // Seconds; 0 when the file gives none or one that is not a finite positive number.
    double duration() const;
    int audio_track_count() const;
    // Attached pictures (cover art) are not video tracks.
    int video_track_count() const;
    // The first video track, when there is one.
    std::optional<VideoTrackInfo> video_track() const;

    // For the kit's decoders.
    AVFormatContext* context() const;
    int first_video_stream() const;  // -1 when none
    int first_audio_stream() const;  // -1 when none

private:
    struct Impl;
    explicit MediaFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::mediakit
