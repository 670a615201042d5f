/*
 * Finds the picture of a video file that shows at an asked time, and keeps the file and decoder
 * open from one call to the next. frameAt opens or rechecks the file, seeks when the time lies
 * behind or far ahead, then decodes forward until the picture in `next` starts after that time;
 * `held` is then the answer. A failed open, recheck or decode closes the file, so the following
 * call opens it afresh. The state has no lock, so calls must not overlap.
 */
#include "render/player/layer_reader.hpp"

#include "mediakit/av_handles.hpp"
#include "mediakit/media_file.hpp"
#include "mediakit/media_path.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <optional>

namespace kestrova::render {

namespace {

using mediakit::FrameDeleter;
using mediakit::PacketDeleter;
using mediakit::CodecDeleter;
using mediakit::FramePtr;

using mediakit::MediaError;
using mediakit::MediaErrorKind;
using Failure = ve_core::unexpected<MediaError>;

// Half a tick of the 600 scale: a picture that starts a rounding error after the
// asked time still counts as showing at it.
constexpr double startSlack = 1.0 / 1200.0;

}  // namespace

struct LayerReader::Impl {
    std::string path;
    std::optional<mediakit::MediaFile> file;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    FramePtr held{av_frame_alloc()};
    FramePtr next{av_frame_alloc()};
    int stream = -1;
    AVRational timeBase{1, 1};
    std::int64_t startPts = 0;
    bool hasHeld = false;
    bool hasNext = false;
    bool drained = false;  // the decoder gave its last picture
    bool flushing = false;  // the demuxer is at its end and the decoder is being drained
    LayerReaderStats stats;
    int sinceCheck = 0;

    // The stats are left alone, so they add up over all files this reader opens.
    void reset() {
        file.reset();
        codec.reset();
        path.clear();
        stream = -1;
        dropPictures();
    }

    // Only the flags say whether a picture counts. Both frames stay allocated, and the decoder
    // replaces their old content when it writes the next picture.
    void dropPictures() {
        hasHeld = hasNext = false;
        drained = flushing = false;
    }

    // Members are filled in only after every step has succeeded. A failure leaves `path` empty and
    // `codec` null, which is what makes frameAt try the opening again.
    mediakit::MediaResult<void> open(const std::string& p) {
        reset();
        auto opened = mediakit::MediaFile::open(p);
        if (!opened.has_value()) return Failure(opened.error());
        const int index = opened->first_video_stream();
        if (index < 0) return Failure(MediaError{MediaErrorKind::NoVideoTrack});
        AVStream* st = opened->context()->streams[index];
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        if (decoder == nullptr) return Failure(MediaError{MediaErrorKind::CannotDecode});
        std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(decoder));
        if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0) {
            return Failure(MediaError{MediaErrorKind::CannotDecode});
        }
        // The thread count must be set before avcodec_open2, which is where the decoder starts its
        // threads.
        ctx->thread_count = maxCodecThreads;
        if (avcodec_open2(ctx.get(), decoder, nullptr) < 0) return Failure(MediaError{MediaErrorKind::CannotDecode});
        file.emplace(std::move(*opened));
        codec = std::move(ctx);
        stream = index;
        // seekTo divides by the time base, so a zero or negative one must not get through.
        timeBase = st->time_base.num > 0 && st->time_base.den > 0 ? st->time_base : AVRational{1, 90000};
        startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        path = p;
        return {};
    }

    // Time counts from the stream's own start: with startPts 9000 and a time base of 1/90000, a
    // pts of 99000 is 1 s. A picture with no timestamp counts as being at 0.
    double secondsOf(const AVFrame* f) const {
        std::int64_t pts = f->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = f->pts;
        if (pts == AV_NOPTS_VALUE) return 0;
        return static_cast<double>(pts - startPts) * av_q2d(timeBase);
    }

    // Decodes the next picture into `next`. False at the end of the stream; an error
    // when the decoder refuses the stream.
    mediakit::MediaResult<bool> decodeNext() {
        if (drained) return false;
        for (;;) {
            // Asking for a picture comes before feeding, as one packet may yield none or several.
            // Only EAGAIN leads on to reading another packet.
            const int got = avcodec_receive_frame(codec.get(), next.get());
            if (got == 0) {
                ++stats.decodedFrames;
                hasNext = true;
                return true;
            }
            if (got == AVERROR_EOF) {
                drained = true;
                return false;
            }
            if (got != AVERROR(EAGAIN)) return Failure(MediaError{MediaErrorKind::CannotDecode});
            // After the end there is nothing left to feed, so a decoder that asks for more is
            // taken as finished; otherwise the loop would go on reading at the end of the file.
            if (flushing) {
                drained = true;
                return false;
            }
            const int read = av_read_frame(file->context(), packet.get());
            if (read < 0) {
                // The end of the file, or a cut one: what was read still shows.
                flushing = true;
                // The null packet starts draining: the decoder hands out the pictures it held back
                // for reordering, then reports AVERROR_EOF.
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                // A damaged packet costs its own picture, not the stream: decoding goes on with
                // the next one.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
                    return Failure(MediaError{MediaErrorKind::CannotDecode});
                }
            } else {
                av_packet_unref(packet.get());
            }
        }
    }

    // At 2.5 s, with a time base of 1/90000 and startPts 9000, the target is 225000 + 9000 =
    // 234000. The backward flag lands on a key frame at or before it, so the caller must still
    // decode forward to the asked time.
    void seekTo(double seconds) {
        const double units = std::max(seconds, 0.0) / av_q2d(timeBase);
        const auto target = startPts + static_cast<std::int64_t>(std::floor(units));
        ++stats.seeks;
        if (av_seek_frame(file->context(), stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
            av_seek_frame(file->context(), stream, startPts, AVSEEK_FLAG_BACKWARD);
        }
        // The flush also ends draining, so the decoder takes packets again after its end was
        // reached. The flags must be cleared with it, or decodeNext would still report the end.
        avcodec_flush_buffers(codec.get());
        dropPictures();
    }
};

LayerReader::LayerReader() : impl_(std::make_unique<Impl>()) {}
LayerReader::~LayerReader() = default;

const std::string& LayerReader::openPath() const { return impl_->path; }
double LayerReader::heldSeconds() const { return impl_->hasHeld ? impl_->secondsOf(impl_->held.get()) : -1.0; }
LayerReaderStats LayerReader::stats() const { return impl_->stats; }
void LayerReader::close() { impl_->reset(); }

// The returned frame belongs to the reader, and a later call may swap or drop it. A caller that
// keeps the picture has to take its own reference first, as TrackPrefetcher does with
// av_frame_clone.
mediakit::MediaResult<const AVFrame*> LayerReader::frameAt(const std::string& path, double sourceSeconds) {
    Impl& m = *impl_;
    // A NaN would make the comparisons below false and cannot be converted to a timestamp.
    if (!std::isfinite(sourceSeconds)) sourceSeconds = 0;
    if (m.path != path || !m.codec) {
        auto opened = m.open(path);
        if (!opened.has_value()) {
            m.reset();
            return Failure(opened.error());
        }
        m.sinceCheck = 0;
    } else if (++m.sinceCheck >= recheckEvery) {
        // An open file still reads after it was deleted or replaced; the user removed
        // it, so the layer goes as it would on the next opening.
        m.sinceCheck = 0;
        auto still = mediakit::check_media_path(path);
        if (!still.has_value()) {
            m.reset();
            return Failure(still.error());
        }
    }
    const double limit = sourceSeconds + startSlack;
    const bool behind = m.hasHeld && m.secondsOf(m.held.get()) > limit;
    // How far decoding has come, or -1 when no picture is there yet; a newly opened file therefore
    // goes through a seek.
    const double from = m.hasHeld ? m.secondsOf(m.held.get()) : (m.hasNext ? m.secondsOf(m.next.get()) : -1.0);
    const bool farAhead = from < 0 || limit - from > seekAfterSeconds;
    // The held picture already covers the time: the next one starts later, or there is none. This
    // spares a seek during a long picture, and on every call past the end of the stream.
    const bool settled = m.hasHeld && !behind && (m.drained || (m.hasNext && m.secondsOf(m.next.get()) > limit));
    if (!settled && (behind || farAhead)) m.seekTo(sourceSeconds);

    // With pictures at 0, 0.033 and 0.067 s and 0.05 asked, 0.033 moves into `held`, 0.067 is
    // decoded and the loop stops. That one waits in `next` for a later call.
    for (;;) {
        if (m.hasNext) {
            if (m.hasHeld && m.secondsOf(m.next.get()) > limit) break;
            // The first picture after a seek shows even when it starts a little late.
            std::swap(m.held, m.next);
            m.hasHeld = true;
            m.hasNext = false;
            if (m.secondsOf(m.held.get()) > limit) break;
        }
        auto more = m.decodeNext();
        if (!more.has_value()) {
            m.reset();
            return Failure(more.error());
        }
        // Past the end of the stream the last picture stays the answer.
        if (!*more) break;
    }
    if (!m.hasHeld) return Failure(MediaError{MediaErrorKind::CannotDecode});
    return static_cast<const AVFrame*>(m.held.get());
}

}  // namespace kestrova::render
