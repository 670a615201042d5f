/*
 * Turns a moment in a video into an upright picture that fits given bounds. Opening picks the
 * first video stream, discards the others and readies a decoder. A request first tries the picture
 * held from before, then decoding on from the present position, and only then a seek; the chosen
 * frame is scaled, mirrored and turned. Requests share one demuxer and decoder position, so what
 * an earlier one did decides how much work a later one needs. Request times count from the
 * stream's start, not from its raw timestamps.
 */
#include "mediakit/frame_grabber.hpp"

#include "ffmpeg_support.hpp"
#include "mediakit/decode_control.hpp"
#include "mediakit/media_file.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova::mediakit {
namespace {

// Packets one request may read: bounds the work a file with many undecodable or
// foreign packets can cause.
constexpr int max_packets_per_request = 20000;

struct SwsFreer {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

}  // namespace

// Scales by the tighter of the two ratios and never enlarges, since 1.0 caps the scale: 1920x1080
// into 640x640 gives min(0.333, 0.593, 1), so 640x360. A source or bounds without area gives an
// empty size, which callers must check for.
QSize fit_within(QSize source, QSize bounds) {
    if (source.width() <= 0 || source.height() <= 0 || bounds.width() <= 0 || bounds.height() <= 0) {
        return {};
    }
    double scale = std::min({static_cast<double>(bounds.width()) / source.width(),
                             static_cast<double>(bounds.height()) / source.height(), 1.0});
    int w = std::max(1, static_cast<int>(std::lround(source.width() * scale)));
    int h = std::max(1, static_cast<int>(std::lround(source.height() * scale)));
    return {std::min(w, std::max(bounds.width(), 1)), std::min(h, std::max(bounds.height(), 1))};
}

// Snaps to the nearest 1/600 second, so 0.3334 becomes 200/600; infinities and NaN pass through
// for request to refuse.
double round_to_600th(double t) {
    if (!std::isfinite(t)) return t;
    return std::round(t * 600.0) / 600.0;
}

namespace {

// YUV pictures are read with the matrix and range they are tagged with (untagged: BT.709
// from 720 lines up, BT.601 below), as the preview reads them.
void set_source_colours(SwsContext* sws, const AVFrame& f) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0) return;
    int colorspace = f.colorspace;
    if (colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RESERVED) {
        colorspace = f.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    int* inv = nullptr;
    int* table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast, &saturation) < 0) {
        return;
    }
    const int* coeffs = sws_getCoefficients(colorspace);
    // Only a full-range tag overrides the range the scaler already holds; the output is set to
    // full range by the 1 in the call below.
    const int range = f.color_range == AVCOL_RANGE_JPEG ? 1 : src_range;
    sws_setColorspaceDetails(sws, coeffs, range, coeffs, 1, brightness, contrast, saturation);
}

}  // namespace

struct FrameGrabber::Impl {
    MediaFile file;
    detail::CodecPtr codec;
    AVStream* stream = nullptr;
    int index = -1;
    VideoTrackInfo info;
    std::int64_t start_ts = 0;
    detail::PacketPtr packet{av_packet_alloc()};
    detail::FramePtr frame{av_frame_alloc()};
    detail::FramePtr held{av_frame_alloc()};
    bool have_held = false;
    double held_time = 0;
    bool positioned = false;          // decoding has started since the last seek
    // Time and stamp of the last decoded frame that had one; minus infinity and AV_NOPTS_VALUE
    // mean none since the last seek.
    double last_time = -std::numeric_limits<double>::infinity();
    std::int64_t last_ts = AV_NOPTS_VALUE;
    bool draining = false;
    std::unique_ptr<SwsContext, SwsFreer> sws;

    explicit Impl(MediaFile f) : file(std::move(f)) {}

    double seconds(std::int64_t ts) const { return static_cast<double>(ts - start_ts) * av_q2d(stream->time_base); }
    std::int64_t stamp(double t) const {
        double ticks = t / av_q2d(stream->time_base);
        if (!std::isfinite(ticks)) return start_ts;
        ticks = std::clamp(ticks, -9.0e15, 9.0e15);
        return start_ts + static_cast<std::int64_t>(std::llround(ticks));
    }

    // Drops the held picture and all position state before moving, so a failed seek leaves nothing
    // stale to be reused. When the wanted time cannot be reached it tries the stream's start.
    bool seek(double t) {
        have_held = false;
        positioned = false;
        draining = false;
        last_time = -std::numeric_limits<double>::infinity();
        last_ts = AV_NOPTS_VALUE;
        int rc = av_seek_frame(file.context(), index, stamp(std::max(t, 0.0)), AVSEEK_FLAG_BACKWARD);
        if (rc < 0) rc = av_seek_frame(file.context(), index, start_ts, AVSEEK_FLAG_BACKWARD);
        // The flush discards frames from the old position and lets a decoder that was drained take
        // packets again.
        avcodec_flush_buffers(codec.get());
        return rc >= 0;
    }

    // 1: a frame in `frame`; 0: no more frames; -1: stopped or over budget.
    int decode_next(int& packets) {
        for (;;) {
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) return 1;
            if (rc == AVERROR_EOF) return 0;
            // Outside draining, a decode error falls through to the next packet instead of ending
            // the request.
            if (rc != AVERROR(EAGAIN)) {
                if (draining) return 0;
            }
            if (draining) return 0;
            if (stop_requested() || ++packets > max_packets_per_request) return -1;
            rc = av_read_frame(file.context(), packet.get());
            if (rc < 0) {
                // Any read failure counts as the end of the file: a null packet makes the decoder
                // hand out the frames it still holds back.
                avcodec_send_packet(codec.get(), nullptr);
                draining = true;
                continue;
            }
            if (packet->stream_index == index) {
                // A damaged packet is skipped; the decoder resynchronises on later ones.
                avcodec_send_packet(codec.get(), packet.get());
            }
            av_packet_unref(packet.get());
        }
    }

    // The time that a seek for `t` would start decoding from, when the index knows it.
    std::optional<std::int64_t> key_frame_stamp(double t) const {
        int i = av_index_search_timestamp(stream, stamp(std::max(t, 0.0)), AVSEEK_FLAG_BACKWARD);
        if (i < 0) return std::nullopt;
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry == nullptr) return std::nullopt;
        return entry->timestamp;
    }

    MediaResult<QImage> request(double t, QSize bounds, Tolerance tolerance) {
        if (!std::isfinite(t)) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
        double lower = t - tolerance.before;
        double upper = t + tolerance.after;
        // A fresh seek lands on the key frame at or before t; decoding on from an
        // earlier position must give the same frame, so frames before it do not count.
        auto key = key_frame_stamp(t);
        // With t at 5.0, 0.5 allowed before it and a key frame at 4.8, the window opens at 4.8
        // rather than 4.5.
        double from = lower;
        if (key) from = std::max(lower, seconds(*key));
        if (have_held && held_time >= from && held_time <= upper) return convert(held.get(), bounds);
        // Decoding on is possible only when the last frame lies between the key frame and the
        // window: before the key frame a seek is the shorter way, and at or past the window the
        // wanted frame may already be gone. A drained decoder needs the flush that seek does.
        bool forward = positioned && !draining && key && last_ts != AV_NOPTS_VALUE && *key <= last_ts &&
                       last_time < from;
        // A failed seek is tolerated for a time at or before zero, where decoding goes on from the
        // demuxer's current place.
        if (!forward && !seek(t) && t > 0) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
        int packets = 0;
        for (int decoded = 0; decoded < max_frames_per_request; ++decoded) {
            int got = decode_next(packets);
            if (got <= 0) break;
            positioned = true;
            std::int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE) ts = frame->pts;
            // A frame without a timestamp counts as lying at the window's opening, so it is not
            // passed over.
            double time = ts == AV_NOPTS_VALUE ? from : seconds(ts);
            if (ts != AV_NOPTS_VALUE) {
                last_ts = ts;
                last_time = time;
            }
            if (time >= from || std::isinf(from)) {
                // The first frame from the window's opening on settles the request. With a window
                // of 1.01 to 1.03 and frames at 1.00 and 1.04, the request fails, but 1.04 stays
                // held for the next one.
                av_frame_unref(held.get());
                av_frame_move_ref(held.get(), frame.get());
                have_held = true;
                held_time = time;
                if (time <= upper) return convert(held.get(), bounds);
                return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
            }
            av_frame_unref(frame.get());
        }
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    }

    // Scales to display shape first and turns last, so the bounds are swapped for a quarter turn:
    // 1920x1080 turned by 90 within 360x640 is fitted to 640x360 and comes out as 360x640.
    MediaResult<QImage> convert(const AVFrame* f, QSize bounds) {
        if (f->width <= 0 || f->height <= 0) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
        AVRational sar = f->sample_aspect_ratio;
        double sample_aspect = (sar.num > 0 && sar.den > 0) ? av_q2d(sar) : 1.0;
        if (!std::isfinite(sample_aspect) || sample_aspect <= 0 || sample_aspect > 100) sample_aspect = 1.0;
        // Height stays as stored and only the width takes the pixel shape: 720x576 with 16:15
        // pixels is shown as 768x576.
        double display_width = std::clamp(f->width * sample_aspect, 1.0, 1.0e6);
        bool quarter_turn = info.rotation_cw == 90 || info.rotation_cw == 270;
        QSize fit_bounds = quarter_turn ? bounds.transposed() : bounds;
        QSize target = fit_within(QSize(static_cast<int>(std::lround(display_width)), f->height), fit_bounds);
        if (target.isEmpty()) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
        // sws_getCachedContext either returns the context it is given or frees it and makes
        // another, so ownership is released to it first to avoid a double free.
        sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                       target.width(), target.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr));
        if (!sws) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
        set_source_colours(sws.get(), *f);
        QImage image(target, QImage::Format_ARGB32);
        if (image.isNull()) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(sws.get(), f->data, f->linesize, 0, f->height, planes, strides) <= 0) {
            return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
        }
        image = image.convertToFormat(QImage::Format_RGB32);
        // Mirroring must come before the turn; for a quarter turn the other order would give a
        // different picture.
        if (info.mirrored) image = image.mirrored(true, false);
        if (info.rotation_cw != 0) image = image.transformed(QTransform().rotate(info.rotation_cw));
        return image;
    }
};

FrameGrabber::FrameGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FrameGrabber::FrameGrabber(FrameGrabber&&) noexcept = default;
FrameGrabber& FrameGrabber::operator=(FrameGrabber&&) noexcept = default;
FrameGrabber::~FrameGrabber() = default;

MediaResult<FrameGrabber> FrameGrabber::open(const std::string& path, int threads) {
    auto file = MediaFile::open(path);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    int index = file->first_video_stream();
    if (index < 0) return ve_core::unexpected(MediaError{MediaErrorKind::NoVideoTrack});
    auto impl = std::make_unique<Impl>(std::move(*file));
    if (!impl->packet || !impl->frame || !impl->held) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    impl->index = index;
    impl->stream = impl->file.context()->streams[index];
    if (impl->stream->time_base.num <= 0 || impl->stream->time_base.den <= 0) {
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    }
    impl->info = *impl->file.video_track();
    impl->start_ts = impl->stream->start_time == AV_NOPTS_VALUE ? 0 : impl->stream->start_time;
    // Only the picture is wanted: the demuxer drops every other stream's packets.
    for (unsigned i = 0; i < impl->file.context()->nb_streams; ++i) {
        if (static_cast<int>(i) != index) impl->file.context()->streams[i]->discard = AVDISCARD_ALL;
    }
    auto codec = detail::open_decoder(impl->file.context(), index, threads);
    if (!codec.has_value()) return ve_core::unexpected(codec.error());
    impl->codec = std::move(*codec);
    return FrameGrabber(std::move(impl));
}

MediaResult<QImage> FrameGrabber::grab(double t, QSize max_size, Tolerance tolerance) {
    return impl_->request(round_to_600th(t), max_size, tolerance);
}

// Sorting lets a request decode on from the one before where it can, and a repeated time can be
// served by the held picture. The callback therefore gets results in ascending order, not the
// caller's, with the rounded time and with failures included.
void FrameGrabber::grab_batch(std::vector<double> times, QSize max_size, Tolerance tolerance,
                              const std::function<void(GrabbedFrame)>& each) {
    for (double& t : times) t = round_to_600th(t);
    // Times that are not numbers go last (and fail); the rest ascend.
    std::stable_sort(times.begin(), times.end(),
                     [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    for (double t : times) {
        each(GrabbedFrame{t, impl_->request(t, max_size, tolerance)});
    }
}

}  // namespace kestrova::mediakit
