/*
 * Hands out the frames of a video range last first, although the decoder only runs forwards. The
 * range is cut into windows walked from its end to its start. For each window the reader seeks to
 * a key frame at or before it, decodes forwards, keeps upright yuv420p copies of the frames inside
 * it, and passes them to the callback in reverse. A memory budget sets how many copies a window
 * may hold, and so how long it is. Opening must come first: it fixes the output size, frame rate
 * and time origin that each pass relies on.
 */
#include "mediakit/reverse_reader.hpp"

#include "ffmpeg_support.hpp"
#include "mediakit/decode_control.hpp"
#include "mediakit/media_file.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

namespace kestrova::mediakit {
namespace {

struct SwsFreer {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

MediaError error(MediaErrorKind kind) { return MediaError{kind}; }

// Rounds down to an even side between 2 and 8192, so the half-size chroma planes of yuv420p divide
// exactly. For example 853.33 becomes 852.
int even_side(double v) {
    if (!std::isfinite(v) || v < 2) return 2;
    return std::min(8192, static_cast<int>(v) / 2 * 2);
}

// Copies plane `in` (w x h) into `out` turned clockwise by `cw` after an optional
// left-right flip.
void turn_plane(const uint8_t* in, int in_stride, int w, int h, uint8_t* out, int out_stride, int cw, bool mirror) {
    const int ow = (cw == 90 || cw == 270) ? h : w;
    const int oh = (cw == 90 || cw == 270) ? w : h;
    for (int oy = 0; oy < oh; ++oy) {
        uint8_t* row = out + static_cast<std::ptrdiff_t>(oy) * out_stride;
        for (int ox = 0; ox < ow; ++ox) {
            // For each output pixel this finds the source pixel that lands there. At 90 with a 4 x
            // 2 input, output (0, 0) reads input (0, 1): the bottom left corner moves to the top
            // left.
            int ix, iy;
            switch (cw) {
            case 90: ix = oy; iy = h - 1 - ox; break;
            case 180: ix = w - 1 - ox; iy = h - 1 - oy; break;
            case 270: ix = w - 1 - oy; iy = ox; break;
            default: ix = ox; iy = oy; break;
            }
            // Flipping the source column makes the mirror apply before the turn; after a quarter
            // turn the same flip would give a different picture.
            if (mirror) ix = w - 1 - ix;
            row[ox] = in[static_cast<std::ptrdiff_t>(iy) * in_stride + ix];
        }
    }
}

}  // namespace

// Seconds of source to play backwards: what is consumed, cut at the end of the source. A 10 s
// source entered at 8 s with 5 s consumed gives 2 s. With an unknown duration the consumed length
// stands, and the result is never below 0.1, even for an entry point past the end.
double reverse_range_length(double source_duration, double source_in, double consumed) {
    if (!std::isfinite(source_duration) || source_duration < 0) source_duration = 0;
    const double available = (source_duration > 0 ? source_duration : source_in + consumed) - source_in;
    double length = std::min(available, consumed);
    if (!std::isfinite(length)) length = 0;
    return std::max(length, 0.1);
}

FrameRate reversed_frame_rate(int num, int den) {
    if (num <= 0 || den <= 0) return {30, 1};
    const double rate = static_cast<double>(num) / den;
    // The tolerance catches rounded rates such as 2997/100, which becomes 30000/1001, yet leaves a
    // true 24 alone, since that is 0.024 away from 24000/1001.
    for (FrameRate ntsc : {FrameRate{24000, 1001}, FrameRate{30000, 1001}, FrameRate{60000, 1001}}) {
        if (std::fabs(rate - ntsc.value()) <= 0.01) return ntsc;
    }
    // Other rates become whole numbers, so 12.5 gives 13; those at or below 1 or above 1000 fall
    // back to 30.
    if (!(rate > 1) || rate > 1000) return {30, 1};
    return {static_cast<int>(std::round(rate)), 1};
}

struct ReverseReader::Impl {
    MediaFile file;
    detail::CodecPtr codec;
    // Borrowed from the file's context, so it is valid only while `file` lives.
    AVStream* stream = nullptr;
    int index = -1;
    VideoTrackInfo info;
    FrameRate rate;
    int width = 1280;
    int height = 720;
    // The stream's first timestamp. Range times count from it: it is added when seeking and
    // subtracted from each decoded frame.
    std::int64_t start_ts = 0;
    detail::PacketPtr packet{av_packet_alloc()};
    detail::FramePtr frame{av_frame_alloc()};
    detail::FramePtr upright_buffer{av_frame_alloc()};  // before the turn, when there is one
    std::unique_ptr<SwsContext, SwsFreer> sws;

    explicit Impl(MediaFile f) : file(std::move(f)) {}

    bool quarter_turn() const { return info.rotation_cw == 90 || info.rotation_cw == 270; }

    std::int64_t stamp(double seconds) const {
        double ticks = seconds / av_q2d(stream->time_base);
        // The sum of start and length can overflow to infinity; the bound keeps the rounding
        // within 64 bits.
        if (!std::isfinite(ticks)) ticks = ticks > 0 ? 9.0e15 : -9.0e15;
        ticks = std::clamp(ticks, -9.0e15, 9.0e15);
        return static_cast<std::int64_t>(std::llround(ticks));
    }

    // A new frame of the output size and format.
    detail::FramePtr output_frame(int w, int h) const {
        detail::FramePtr f(av_frame_alloc());
        if (!f) return f;
        f->width = w;
        f->height = h;
        f->format = AV_PIX_FMT_YUV420P;
        if (av_frame_get_buffer(f.get(), 0) < 0) f.reset();
        return f;
    }

    // The decoded frame as an upright yuv420p frame of the output size.
    detail::FramePtr convert(const AVFrame* in) {
        if (in->width <= 0 || in->height <= 0) return {};
        const bool turned = info.rotation_cw != 0 || info.mirrored;
        // A quarter turn swaps the sides, so the picture is scaled to the swapped size first. For
        // a 720 x 1280 output it is scaled to 1280 x 720 and then turned.
        const int sw = quarter_turn() ? height : width;
        const int sh = quarter_turn() ? width : height;
        // The old context is released into the call, which either returns it or frees it and makes
        // another, so it must not stay owned here as well.
        sws.reset(sws_getCachedContext(sws.release(), in->width, in->height, static_cast<AVPixelFormat>(in->format),
                                       sw, sh, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!sws) return {};
        detail::FramePtr scaled = output_frame(sw, sh);
        if (!scaled) return {};
        if (sws_scale(sws.get(), in->data, in->linesize, 0, in->height, scaled->data, scaled->linesize) <= 0) {
            return {};
        }
        if (!turned) return scaled;
        detail::FramePtr out = output_frame(width, height);
        if (!out) return {};
        for (int p = 0; p < 3; ++p) {
            const int pw = p == 0 ? sw : sw / 2;
            const int ph = p == 0 ? sh : sh / 2;
            turn_plane(scaled->data[p], scaled->linesize[p], pw, ph, out->data[p], out->linesize[p], info.rotation_cw,
                       info.mirrored);
        }
        return out;
    }

    // A converted frame with its time in stream ticks, counted from `start_ts`.
    struct Kept {
        std::int64_t t;
        detail::FramePtr frame;
    };

    // Returns how many frames were handed over; an empty or non-finite range gives zero. A
    // callback error ends the read and is returned, though earlier frames have already been
    // delivered. Each frame carries picture data without a timestamp and is freed when its pass
    // ends, so the callback must copy or reference what it wants to keep.
    MediaResult<std::int64_t> read(double start, double length,
                                   const std::function<MediaResult<void>(const AVFrame&)>& each,
                                   std::int64_t budget, const std::atomic<bool>* cancel) {
        if (!std::isfinite(start) || !std::isfinite(length) || length <= 0) return std::int64_t{0};
        const std::int64_t begin = stamp(start);
        const std::int64_t end = stamp(start + length);
        // One output frame's time in the stream's ticks; at least one tick.
        const std::int64_t d = std::max<std::int64_t>(
            1, av_rescale_q(1, AVRational{rate.den, rate.num}, stream->time_base));
        // A frame starting exactly here ends at `begin` and shows nothing of the range, hence the
        // strict comparison below.
        const std::int64_t lowest = begin - d;  // a frame must start after this to overlap
        const std::int64_t frame_bytes = static_cast<std::int64_t>(width) * height * 3 / 2 + 256;
        // A 1280 x 720 frame counts as 1382656 bytes, so a budget of 100000000 holds 72. At least
        // one is allowed, so a tiny budget still works, one frame per pass.
        const std::int64_t capacity = std::max<std::int64_t>(1, budget / frame_bytes);
        const std::int64_t span = capacity > std::numeric_limits<std::int64_t>::max() / d / 2
                                      ? std::numeric_limits<std::int64_t>::max() / 2
                                      : capacity * d;
        std::int64_t handed = 0;
        std::int64_t hi = end;
        // With 72 frames of 3000 ticks the span is 216000. A range from 0 to 900000 then has
        // windows starting at 684000, 468000, 252000, 36000 and finally -3000. Comparing `hi -
        // lowest` with the span first keeps `hi - span` from underflowing.
        while (hi > lowest) {
            const std::int64_t lo = hi - lowest > span ? hi - span : lowest;
            std::deque<Kept> kept;
            bool dropped = false;
            bool any = false;
            // `lo` is negative when the range begins at zero, so the seek is held at the stream's
            // start.
            const std::int64_t seek_to = start_ts + std::max<std::int64_t>(lo, 0);
            if (av_seek_frame(file.context(), index, seek_to, AVSEEK_FLAG_BACKWARD) < 0) {
                av_seek_frame(file.context(), index, start_ts, AVSEEK_FLAG_BACKWARD);
            }
            // Without this the decoder would still give frames from the previous position, or,
            // once drained, nothing but end of stream.
            avcodec_flush_buffers(codec.get());
            bool draining = false;
            bool past = false;
            while (!past) {
                // Checked at each decode step, but not while a finished window is being handed
                // out.
                if ((cancel != nullptr && cancel->load(std::memory_order_relaxed)) || stop_requested()) {
                    return ve_core::unexpected(error(MediaErrorKind::Cancelled));
                }
                int rc = avcodec_receive_frame(codec.get(), frame.get());
                if (rc == AVERROR_EOF) break;
                if (rc == AVERROR(EAGAIN) || rc < 0) {
                    if (draining) break;
                    rc = av_read_frame(file.context(), packet.get());
                    if (rc < 0) {
                        // An empty packet makes the decoder release the frames it still holds for
                        // reordering; the loop then ends at its end of stream.
                        avcodec_send_packet(codec.get(), nullptr);
                        draining = true;
                        continue;
                    }
                    // A damaged packet is skipped; the decoder resynchronises on later ones.
                    if (packet->stream_index == index) avcodec_send_packet(codec.get(), packet.get());
                    av_packet_unref(packet.get());
                    continue;
                }
                any = true;
                std::int64_t ts = frame->best_effort_timestamp;
                if (ts == AV_NOPTS_VALUE) ts = frame->pts;
                if (ts == AV_NOPTS_VALUE) {
                    av_frame_unref(frame.get());
                    continue;
                }
                const std::int64_t t = ts - start_ts;
                // This frame was handed out by the previous pass or lies after the range, so the
                // window is complete.
                if (t >= hi) {
                    past = true;
                } else if (t >= lo && t > lowest) {
                    detail::FramePtr out = convert(frame.get());
                    if (!out) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
                    kept.push_back(Kept{t, std::move(out)});
                    // More frames than the nominal rate predicts can fall in a window. The
                    // earliest go, because the latest are due first.
                    if (static_cast<std::int64_t>(kept.size()) > capacity) {
                        kept.pop_front();
                        dropped = true;
                    }
                }
                av_frame_unref(frame.get());
            }
            // Frames come out of the decoder in presentation order; a damaged file may
            // disorder them, and the copy still runs last first.
            std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.t < b.t; });
            // After a drop, the next pass must end at the first frame kept. If 80 frames meet a
            // capacity of 72, frames 9 to 80 go out now and `hi` becomes the time of frame 9,
            // leaving 1 to 8 for later. Capacity is at least one, so `kept` is not empty here.
            const std::int64_t covered_from = dropped ? kept.front().t : lo;
            for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
                auto given = each(*it->frame);
                if (!given.has_value()) return ve_core::unexpected(given.error());
                ++handed;
            }
            if (!any) break;  // nothing decodes from here on back
            hi = covered_from;
        }
        return handed;
    }
};

ReverseReader::ReverseReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying the pointer needs the complete `Impl`. A moved-from reader has
// none and must not be read.
ReverseReader::ReverseReader(ReverseReader&&) noexcept = default;
ReverseReader& ReverseReader::operator=(ReverseReader&&) noexcept = default;
ReverseReader::~ReverseReader() = default;

MediaResult<ReverseReader> ReverseReader::open(const std::string& path) {
    auto file = MediaFile::open(path);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    const int index = file->first_video_stream();
    if (index < 0) return ve_core::unexpected(error(MediaErrorKind::NoVideoTrack));
    auto impl = std::make_unique<Impl>(std::move(*file));
    if (!impl->packet || !impl->frame) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
    impl->index = index;
    // Taken after the file has moved into `impl`, so it points into the context that `impl` owns.
    impl->stream = impl->file.context()->streams[index];
    // Seconds are converted to ticks by dividing by the time base, so it must be positive.
    if (impl->stream->time_base.num <= 0 || impl->stream->time_base.den <= 0) {
        return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
    }
    impl->info = *impl->file.video_track();
    impl->start_ts = impl->stream->start_time == AV_NOPTS_VALUE ? 0 : impl->stream->start_time;
    impl->rate = reversed_frame_rate(impl->stream->avg_frame_rate.num, impl->stream->avg_frame_rate.den);
    if (impl->info.width > 0 && impl->info.height > 0) {
        // The display aspect corrects for pixels that are not square: 480 lines at 16:9 give a
        // width of 853.33, whatever width is stored. A quarter turn then swaps the two sides.
        const double display_w = impl->info.display_aspect > 0 ? impl->info.display_aspect * impl->info.height
                                                               : impl->info.width;
        const double display_h = impl->info.height;
        impl->width = even_side(impl->quarter_turn() ? display_h : display_w);
        impl->height = even_side(impl->quarter_turn() ? display_w : display_h);
    }
    // The demuxer can then skip the packets of the other streams, such as sound.
    for (unsigned i = 0; i < impl->file.context()->nb_streams; ++i) {
        if (static_cast<int>(i) != index) impl->file.context()->streams[i]->discard = AVDISCARD_ALL;
    }
    auto codec = detail::open_decoder(impl->file.context(), index, 4);
    if (!codec.has_value()) return ve_core::unexpected(codec.error());
    impl->codec = std::move(*codec);
    return ReverseReader(std::move(impl));
}

double ReverseReader::source_duration() const { return impl_->file.duration(); }
FrameRate ReverseReader::rate() const { return impl_->rate; }
int ReverseReader::width() const { return impl_->width; }
int ReverseReader::height() const { return impl_->height; }

MediaResult<std::int64_t> ReverseReader::read(double start, double length,
                                              const std::function<MediaResult<void>(const AVFrame&)>& each,
                                              std::int64_t budget_bytes, const std::atomic<bool>* cancel) {
    return impl_->read(start, length, each, budget_bytes, cancel);
}

}  // namespace kestrova::mediakit
