/*
 * Opens a checked media path and answers questions about its streams. Opening scans the streams
 * once and records the first video and first audio index with a count of each; the accessors read
 * those records, while duration and the video track's shape are worked out from the demuxer's
 * context on each call. The context is owned here, so the pointer that context() hands out is
 * valid only while this object, or the one it was moved into, lives.
 */
#include "mediakit/media_file.hpp"

#include "ffmpeg_support.hpp"
#include "mediakit/media_path.hpp"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>

namespace kestrova::mediakit {

struct MediaFile::Impl {
    detail::FormatPtr format;
    int video_stream = -1;
    int audio_stream = -1;
    int video_count = 0;
    int audio_count = 0;
};

MediaFile::MediaFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaFile::MediaFile(MediaFile&&) noexcept = default;
MediaFile& MediaFile::operator=(MediaFile&&) noexcept = default;
MediaFile::~MediaFile() = default;

MediaResult<MediaFile> MediaFile::open(const std::string& path) {
    auto checked = check_media_path(path);
    if (!checked.has_value()) return ve_core::unexpected(checked.error());
    auto format = detail::open_format(path);
    if (!format.has_value()) return ve_core::unexpected(format.error());
    auto impl = std::make_unique<Impl>();
    impl->format = std::move(*format);
    AVFormatContext* c = impl->format.get();
    for (unsigned i = 0; i < c->nb_streams; ++i) {
        const AVStream* s = c->streams[i];
        // A cover image is stored as a video stream, so without the second test a music file with
        // artwork would seem to have a video track.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !detail::is_attached_picture(s)) {
            if (impl->video_stream < 0) impl->video_stream = static_cast<int>(i);
            ++impl->video_count;
        } else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (impl->audio_stream < 0) impl->audio_stream = static_cast<int>(i);
            ++impl->audio_count;
        }
    }
    return MediaFile(std::move(impl));
}

// The container's own length is preferred; without one the longest stream counts, and 0 means
// unknown.
double MediaFile::duration() const {
    const AVFormatContext* c = impl_->format.get();
    double seconds = 0;
    if (c->duration != AV_NOPTS_VALUE && c->duration > 0) {
        seconds = static_cast<double>(c->duration) / AV_TIME_BASE;
    } else {
        for (unsigned i = 0; i < c->nb_streams; ++i) {
            const AVStream* s = c->streams[i];
            if (s->duration == AV_NOPTS_VALUE || s->duration <= 0 || s->time_base.den == 0) continue;
            seconds = std::max(seconds, static_cast<double>(s->duration) * av_q2d(s->time_base));
        }
    }
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

int MediaFile::audio_track_count() const { return impl_->audio_count; }
int MediaFile::video_track_count() const { return impl_->video_count; }
AVFormatContext* MediaFile::context() const { return impl_->format.get(); }
int MediaFile::first_video_stream() const { return impl_->video_stream; }
int MediaFile::first_audio_stream() const { return impl_->audio_stream; }

std::optional<VideoTrackInfo> MediaFile::video_track() const {
    if (impl_->video_stream < 0) return std::nullopt;
    const AVStream* s = impl_->format->streams[impl_->video_stream];
    const AVCodecParameters* p = s->codecpar;
    VideoTrackInfo info;
    // These are the stored dimensions, before any turn, while display_aspect takes in the pixel
    // shape: 720x576 with 16:15 pixels gives 1.333.
    info.width = p->width;
    info.height = p->height;
    AVRational sar = p->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = s->sample_aspect_ratio;
    double sample_aspect = (sar.num > 0 && sar.den > 0) ? av_q2d(sar) : 1.0;
    if (!std::isfinite(sample_aspect) || sample_aspect <= 0) sample_aspect = 1.0;
    info.display_aspect = p->height > 0 ? p->width * sample_aspect / p->height : 0;
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit values; shorter side data is ignored.
    if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
        const auto* m = reinterpret_cast<const int32_t*>(matrix);
        double ccw = av_display_rotation_get(m);
        if (std::isfinite(ccw)) {
            // FFmpeg reports the angle counterclockwise, so it is negated and rounded to a quarter
            // turn: 90 becomes -90, then 270 clockwise.
            int cw = static_cast<int>(std::lround(-ccw / 90.0)) * 90;
            cw %= 360;
            if (cw < 0) cw += 360;
            info.rotation_cw = cw;
        }
        // A negative determinant means the matrix also mirrors the picture.
        double det = static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3];
        info.mirrored = det < 0;
    }
    return info;
}

}  // namespace kestrova::mediakit
