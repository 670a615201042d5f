/*
 * Encodes pictures, and stereo sound if asked, into an MP4 or QuickTime file that takes its final
 * name once it is complete. VideoFileWriter::create checks the settings, opens the encoders and
 * writes the header into a hidden temporary beside the target. write and write_audio then feed the
 * encoders, whose packets reach one shared muxer through Impl::encode, and finish flushes both,
 * writes the trailer and renames the temporary. All state sits in Impl. An error raised through
 * fail deletes the temporary and ends the writer for good, while unusable input is merely refused
 * and the next call may succeed.
 */
#include "mediakit/video_file_writer.hpp"

#include "ffmpeg_support.hpp"
#include "ve_core/file_mode.hpp"
#include "ve_core/orphaned_temporaries.hpp"
#include "ve_core/log.hpp"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::mediakit {
namespace {

// Upper limit in pixels for width and for height alike, checked in create.
constexpr int max_side = 8192;
// Bounds the search in frame_rate_fraction. It is large enough for 30000/1001 to be kept exactly.
constexpr std::int64_t max_denominator = 1001;

MediaError error(MediaErrorKind kind, int system_error = 0) { return MediaError{kind, system_error}; }

// The errno inside a media-library error code, 0 for the libraries' own codes.
int errno_of(int av_error) { return av_error < 0 && av_error > -4096 ? -av_error : 0; }

spdlog::logger& writer_log() { return ve_core::log::logger("kestrova::mediakit"); }

struct SwsFreer {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

struct FifoFreer {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// The ProRes formats hold 10 bits a sample, the other two codecs 8. None has an alpha plane, so
// transparency in the input is not stored, not even with ProRes4444. The 4:2:0 fallback halves the
// colour planes both ways, which is why create insists on even sides.
AVPixelFormat pixel_format(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::ProRes422: return AV_PIX_FMT_YUV422P10LE;
    case VideoCodec::ProRes4444: return AV_PIX_FMT_YUV444P10LE;
    case VideoCodec::H264:
    case VideoCodec::Hevc: break;
    }
    return AV_PIX_FMT_YUV420P;
}

// These are the library's own encoder names. create looks them up at run time, so a build without
// one of them ends in NoEncoder and not in a substitute.
const char* encoder_name(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::Hevc: return "libx265";
    case VideoCodec::ProRes422:
    case VideoCodec::ProRes4444: return "prores_ks";
    case VideoCodec::H264: break;
    }
    return "libx264";
}

bool is_prores(VideoCodec codec) { return codec == VideoCodec::ProRes422 || codec == VideoCodec::ProRes4444; }

}  // namespace

// Reduces the fraction by Euclid's algorithm, after which a holds the greatest common divisor:
// 60000/2002 has the divisor 2 and becomes 30000/1001. Zero or negative parts give nullopt.
std::optional<FrameRate> frame_rate_fraction(std::int64_t num, std::int64_t den) {
    if (num <= 0 || den <= 0) return std::nullopt;
    std::int64_t a = num;
    std::int64_t b = den;
    while (b != 0) {
        std::int64_t t = a % b;
        a = b;
        b = t;
    }
    num /= a;
    den /= a;
    if (den <= max_denominator && num <= std::numeric_limits<int>::max()) {
        return FrameRate{static_cast<int>(num), static_cast<int>(den)};
    }
    // Calls the double overload, so this does not recurse into itself. The result is then the
    // nearest fraction and no longer exact: 1000000/33333 is about 30.0003 and comes back as 30/1.
    return frame_rate_fraction(static_cast<double>(num) / static_cast<double>(den));
}

// Tries each denominator up to the limit with the nearest whole numerator and keeps the closest.
// For 12.5, denominator 1 gives 13 with an error of 0.5, then denominator 2 gives 25 with no
// error, and nothing later can beat that.
std::optional<FrameRate> frame_rate_fraction(double rate) {
    // The upper limit also keeps the numerator inside an int: 1.0e6 * 1001 is about 1.0e9.
    // Infinity and NaN stop here too.
    if (!std::isfinite(rate) || rate <= 0 || rate > 1.0e6) return std::nullopt;
    FrameRate best{0, 1};
    double best_error = std::numeric_limits<double>::infinity();
    for (int den = 1; den <= max_denominator; ++den) {
        double num = std::round(rate * den);
        if (num < 1) continue;
        double err = std::fabs(num / den - rate);
        // The smallest denominator wins a tie, so 25/2 and not 50/4.
        if (err < best_error - 1e-12) {
            best_error = err;
            best = FrameRate{static_cast<int>(num), den};
        }
    }
    // Still 0/1 when the rate is so small that each numerator rounded to zero, as with 0.0001,
    // where even 0.0001 * 1001 is only about 0.1.
    if (best.num <= 0) return std::nullopt;
    return best;
}

// Everything a writer owns, from the settings to the temporary on disk. It stays alive after
// finish or a failure, so the counters and settings can still be read then.
struct VideoFileWriter::Impl {
    VideoWriterSettings settings;
    std::shared_ptr<const std::atomic<bool>> cancel;
    // Not empty exactly while there is a temporary on disk that discard has to delete. It is set
    // once mkstemps has made the file and cleared after the rename.
    std::string temp_path;
    detail::OutputPtr output;
    detail::CodecPtr encoder;
    // Belongs to output and dies with it. The check of finished at the top of the public calls
    // keeps it from being used afterwards.
    AVStream* stream = nullptr;
    // Target of the scaler, in the size and format of the encoder. create gives it its buffers,
    // and later pictures reuse them when the encoder has let go of them.
    detail::FramePtr frame{av_frame_alloc()};
    detail::PacketPtr packet{av_packet_alloc()};
    // Kept from one picture to the next, and replaced when the size or format of the input
    // changes.
    std::unique_ptr<SwsContext, SwsFreer> sws;
    AVPixelFormat pix_fmt = AV_PIX_FMT_YUV420P;
    // Number of the next picture, which is also its time, because the encoder's time base is one
    // picture long. At 30000/1001 picture 300 starts at 300 * 1001 / 30000 = 10.01 seconds.
    std::int64_t next_pts = 0;
    // The sound track, when the settings ask for one.
    detail::CodecPtr audio_encoder;
    AVStream* audio_stream = nullptr;
    // Holds samples until there are enough for a whole encoder frame, since callers may pass any
    // amount.
    std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
    // Samples given to the encoder, including silence added at the end. audio_in counts just what
    // the caller supplied, so the two can differ.
    std::int64_t audio_pts = 0;
    std::int64_t audio_in = 0;
    // Empty while the writer accepts input. Afterwards it holds the final outcome, which finish
    // returns again if called twice; write and write_audio refuse whenever it is set, even after
    // success.
    std::optional<MediaResult<void>> finished;

    // A writer dropped without a successful finish leaves no temporary behind. After success
    // temp_path is empty and the finished file is not touched.
    ~Impl() { discard(); }

    // A null flag means the caller cannot cancel. Relaxed order is enough because no other data is
    // read on the strength of the flag.
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    // Drops everything written so far.
    void discard() {
        encoder.reset();
        audio_encoder.reset();
        output.reset();
        if (!temp_path.empty()) {
            ::unlink(temp_path.c_str());
            temp_path.clear();
        }
    }

    // Ends the writer: the temporary goes and the error is kept for finish. Callers pass errno by
    // value, so it is read before the unlink in discard can overwrite it.
    MediaResult<void> fail(MediaErrorKind kind, int system_error = 0) {
        discard();
        finished = ve_core::unexpected(error(kind, system_error));
        return ve_core::unexpected(error(kind, system_error));
    }

    // Sends a frame (or the end, for nullptr) and writes every packet that comes out.
    MediaResult<void> encode(const AVFrame* f) { return encode(encoder.get(), stream, f); }

    // Serves both tracks. Taking packets until the encoder has none left means it has room for the
    // next frame, so a negative result from the send is a real failure and not a full queue.
    MediaResult<void> encode(AVCodecContext* enc, AVStream* st, const AVFrame* f) {
        if (avcodec_send_frame(enc, f) < 0) return fail(MediaErrorKind::CannotEncode);
        for (;;) {
            int rc = avcodec_receive_packet(enc, packet.get());
            // EAGAIN means the encoder wants more input before it can give another packet, EOF
            // that a flush is complete. Neither is an error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) return fail(MediaErrorKind::CannotEncode);
            // Every picture lasts one tick, the last one included, so the file's length
            // is frames / rate.
            if (packet->duration == 0 && st == stream) packet->duration = 1;
            // The muxer may have picked another time base when the header was written: one tick of
            // 1/25 becomes 512 in a base of 1/12800. The duration above counts encoder ticks, so
            // it has to be set before this step.
            av_packet_rescale_ts(packet.get(), enc->time_base, st->time_base);
            packet->stream_index = st->index;
            // The muxer sorts packets of both tracks by time, so sound and pictures may arrive
            // unevenly. It also takes over the packet's data, which leaves the packet empty for
            // the next round.
            rc = av_interleaved_write_frame(output.get(), packet.get());
            av_packet_unref(packet.get());
            if (rc < 0) return fail(MediaErrorKind::CannotWrite, errno_of(rc));
        }
        return {};
    }

    // Plain returns refuse one picture and leave the writer usable, while those through fail end
    // it. A refused picture uses up no number, so the next accepted one follows without a gap.
    MediaResult<void> write(const AVFrame& in) {
        if (finished) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
        if (cancelled()) return fail(MediaErrorKind::Cancelled);
        if (in.width <= 0 || in.height <= 0 || in.data[0] == nullptr || in.format < 0) {
            return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
        }
        const AVFrame* source = &in;
        // A picture that already fits skips the scaler. Others are stretched to the full target
        // size, with no bars added to keep their proportions.
        if (in.format != pix_fmt || in.width != settings.width || in.height != settings.height) {
            if (sws_isSupportedInput(static_cast<AVPixelFormat>(in.format)) <= 0) {
                return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
            }
            // sws_getCachedContext either returns the old context or frees it and makes a new one.
            // Ownership must be released first, or the unique_ptr would free it a second time.
            sws.reset(sws_getCachedContext(sws.release(), in.width, in.height, static_cast<AVPixelFormat>(in.format),
                                           settings.width, settings.height, pix_fmt, SWS_BICUBIC,
                                           nullptr, nullptr, nullptr));
            if (!sws) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
            // The file is tagged BT.709 limited range, so the conversion uses those.
            int* inv_table = nullptr;
            int* table = nullptr;
            int src_range = 0;
            int dst_range = 0;
            int brightness = 0;
            int contrast = 0;
            int saturation = 0;
            // A negative result means the conversion has no such settings, and the defaults stay.
            // Otherwise YUV input is read with the BT.709 table, RGB input keeps the table it had,
            // and the 0 asks for limited range on output, in line with the encoder's
            // AVCOL_RANGE_MPEG.
            if (sws_getColorspaceDetails(sws.get(), &inv_table, &src_range, &table, &dst_range, &brightness,
                                         &contrast, &saturation) >= 0) {
                const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
                const bool rgb_in = (av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in.format))->flags &
                                     AV_PIX_FMT_FLAG_RGB) != 0;
                sws_setColorspaceDetails(sws.get(), rgb_in ? inv_table : bt709, src_range, bt709, 0, brightness,
                                         contrast, saturation);
            }
            // The encoder may still hold the buffers of the previous picture, because picture_of
            // shares them. This gives the frame new buffers in that case; without it the scaler
            // would paint over a picture that is waiting to be encoded.
            if (av_frame_make_writable(frame.get()) < 0) return fail(MediaErrorKind::CannotEncode);
            if (sws_scale(sws.get(), in.data, in.linesize, 0, in.height, frame->data, frame->linesize) <= 0) {
                return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
            }
            source = frame.get();
        }
        // The encoder may keep a reference to what it is given, so it gets a frame of
        // its own that carries our timing and nothing of the caller's: no side data
        // (a decoder's captions or regions of interest would steer the encoder), no
        // field order, the file's colour tags.
        detail::FramePtr owned = picture_of(*source);
        if (!owned) return fail(MediaErrorKind::CannotEncode);
        owned->pts = next_pts++;
        return encode(owned.get());
    }

    // The planes of `source` (shared when they are reference-counted, else copied).
    detail::FramePtr picture_of(const AVFrame& source) const {
        detail::FramePtr f(av_frame_alloc());
        if (!f) return nullptr;
        f->format = source.format;
        f->width = source.width;
        f->height = source.height;
        // Sharing covers the buffers listed in buf, so a frame with extended ones is copied. So is
        // a frame without any reference count, whose memory the caller may reuse once write
        // returns.
        if (source.buf[0] != nullptr && source.nb_extended_buf == 0) {
            for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
                if (source.buf[i] != nullptr) {
                    f->buf[i] = av_buffer_ref(source.buf[i]);
                    // References taken so far are released together with f.
                    if (f->buf[i] == nullptr) return nullptr;
                }
                f->data[i] = source.data[i];
                f->linesize[i] = source.linesize[i];
            }
        } else if (av_frame_get_buffer(f.get(), 0) < 0 || av_frame_copy(f.get(), &source) < 0) {
            return nullptr;
        }
        f->sample_aspect_ratio = AVRational{1, 1};
        f->color_primaries = encoder->color_primaries;
        f->color_trc = encoder->color_trc;
        f->colorspace = encoder->colorspace;
        f->color_range = encoder->color_range;
        // Leaves the choice of key frames to the encoder instead of repeating the types a decoder
        // found.
        f->pict_type = AV_PICTURE_TYPE_NONE;
        return f;
    }

    // Encodes whole encoder frames from the queue; with `all`, the rest too.
    MediaResult<void> drain_audio(bool all) {
        // A frame_size of 0 means the encoder sets no size of its own, so a fixed one is used.
        const int frame_size = audio_encoder->frame_size > 0 ? audio_encoder->frame_size : 1024;
        const bool small_last = (audio_encoder->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
        // With 2500 samples queued and frames of 1024, two frames go out and 452 samples stay for
        // the next call. With `all`, a third frame takes those 452 too.
        while (av_audio_fifo_size(fifo.get()) >= frame_size || (all && av_audio_fifo_size(fifo.get()) > 0)) {
            const int n = std::min(av_audio_fifo_size(fifo.get()), frame_size);
            detail::FramePtr f(av_frame_alloc());
            if (!f) return fail(MediaErrorKind::CannotEncode);
            f->format = audio_encoder->sample_fmt;
            f->sample_rate = audio_encoder->sample_rate;
            // Encoders that accept a short last frame get just the samples left. Others get a full
            // frame, so 452 samples are followed by 572 of silence.
            f->nb_samples = small_last ? n : frame_size;
            if (av_channel_layout_copy(&f->ch_layout, &audio_encoder->ch_layout) < 0 ||
                av_frame_get_buffer(f.get(), 0) < 0) {
                return fail(MediaErrorKind::CannotEncode);
            }
            // The silence goes in first and the read below then overwrites the start of the frame.
            // The other way round it would wipe out the sound.
            if (f->nb_samples > n) {
                av_samples_set_silence(f->extended_data, 0, f->nb_samples, f->ch_layout.nb_channels,
                                       static_cast<AVSampleFormat>(f->format));
            }
            if (av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(f->extended_data), n) != n) {
                return fail(MediaErrorKind::CannotEncode);
            }
            // Counted in samples, matching the time base of one over the sample rate set in
            // create.
            f->pts = audio_pts;
            audio_pts += f->nb_samples;
            auto done = encode(audio_encoder.get(), audio_stream, f.get());
            if (!done.has_value()) return done;
        }
        return {};
    }

    // Takes one plane per channel, `count` samples in each. Null planes are refused even for a
    // count of zero, and a valid call with zero samples succeeds without doing anything.
    MediaResult<void> write_audio(const float* left, const float* right, std::size_t count) {
        if (finished) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
        // Sound sent to a writer made without an audio track is refused, but the pictures can go
        // on.
        if (!audio_encoder || left == nullptr || right == nullptr) {
            return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
        }
        if (cancelled()) return fail(MediaErrorKind::Cancelled);
        // Splitting keeps each count within an int and the queue short, since it is drained after
        // each piece. 150000 samples go in as 65536, 65536 and 18928.
        constexpr std::size_t chunk = 1 << 16;
        for (std::size_t at = 0; at < count; at += chunk) {
            const int n = static_cast<int>(std::min(chunk, count - at));
            // The queue takes non-const pointers but only reads from them when writing into
            // itself.
            void* planes[2] = {const_cast<float*>(left + at), const_cast<float*>(right + at)};
            if (av_audio_fifo_write(fifo.get(), planes, n) != n) return fail(MediaErrorKind::CannotEncode);
            audio_in += n;
            auto done = drain_audio(false);
            if (!done.has_value()) return done;
        }
        return {};
    }

    // The steps depend on their order: encoders are emptied before the trailer, the trailer is
    // written before the file is closed, and mode and contents are settled before the rename makes
    // the file visible. A second call returns the first outcome.
    MediaResult<void> finish() {
        if (finished) return *finished;
        if (cancelled()) return fail(MediaErrorKind::Cancelled);
        // A null frame starts the flush, which brings out the pictures the encoder was still
        // holding back.
        auto drained = encode(nullptr);
        if (!drained.has_value()) return drained;
        if (audio_encoder) {
            // The rest of the queue has to go in before the flush, because an encoder takes no
            // more frames after it.
            auto rest = drain_audio(true);
            if (!rest.has_value()) return rest;
            auto flushed = encode(audio_encoder.get(), audio_stream, nullptr);
            if (!flushed.has_value()) return flushed;
        }
        if (const int rc = av_write_trailer(output.get()); rc < 0) {
            return fail(MediaErrorKind::CannotWrite, errno_of(rc));
        }
        // Closing writes out what is still buffered, so a full disk may show up only here. Doing
        // it explicitly lets that error stop the rename.
        if (output->pb != nullptr) {
            if (const int rc = avio_closep(&output->pb); rc < 0) return fail(MediaErrorKind::CannotWrite, errno_of(rc));
        }
        // The last point at which cancelling has an effect. From here on the file is completed.
        if (cancelled()) return fail(MediaErrorKind::Cancelled);
        // mkstemps made the temporary private (0600); the finished file gets the
        // mode the target had, or what a new file gets under the umask.
        const mode_t mode = settings.file_mode ? static_cast<mode_t>(*settings.file_mode & 07777)
                                               : ve_core::replacement_mode(settings.path);
        // Done under the temporary name, so the target is not seen with the private mode.
        if (::chmod(temp_path.c_str(), mode) != 0) {
            return fail(MediaErrorKind::CannotWrite, errno);
        }
        // Must come before the rename, or a crash could leave the final name on contents that had
        // not reached the disk.
        if (!detail::sync_path(temp_path, false)) return fail(MediaErrorKind::CannotWrite, errno);
        // Replaces an existing target in one step. If it fails, the old file is still there and
        // the temporary is deleted.
        if (std::rename(temp_path.c_str(), settings.path.c_str()) != 0) {
            return fail(MediaErrorKind::CannotWrite, errno);
        }
        temp_path.clear();
        std::filesystem::path folder = std::filesystem::path(settings.path).parent_path();
        // The result is ignored: the file already has its name, so a problem here does not turn
        // success into an error.
        detail::sync_path(folder.empty() ? std::string(".") : folder.string(), true);
        encoder.reset();
        audio_encoder.reset();
        output.reset();
        finished = MediaResult<void>{};
        return {};
    }
};

VideoFileWriter::VideoFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The move operations and the destructor are defined here because they need the complete Impl. A
// moved-from writer has none, so it may only be destroyed or assigned to.
VideoFileWriter::VideoFileWriter(VideoFileWriter&&) noexcept = default;
VideoFileWriter& VideoFileWriter::operator=(VideoFileWriter&&) noexcept = default;
VideoFileWriter::~VideoFileWriter() = default;

// Settings are checked and encoders opened before anything is created on disk, so most refusals
// leave the folder as it was. Bad settings give CannotEncode, a relative path NotAbsolutePath, and
// trouble with the file itself CannotWrite.
MediaResult<VideoFileWriter> VideoFileWriter::create(const VideoWriterSettings& settings,
                                                     std::shared_ptr<const std::atomic<bool>> cancel) {
    detail::install_log_route();
    const auto bad = [] { return ve_core::unexpected(error(MediaErrorKind::CannotEncode)); };
    if (settings.width <= 0 || settings.height <= 0 || settings.width > max_side || settings.height > max_side ||
        settings.width % 2 != 0 || settings.height % 2 != 0) {
        return bad();
    }
    if (settings.rate.num <= 0 || settings.rate.den <= 0) return bad();
    if (settings.crf < 0 || settings.crf > 51) return bad();
    // The level is given in tenths, so 41 stands for 4.1.
    if (settings.h264_level && (*settings.h264_level < 10 || *settings.h264_level > 62)) return bad();
    if (!std::isfinite(settings.rate_buffer_seconds) || settings.rate_buffer_seconds < 0.1 || settings.rate_buffer_seconds > 60) return bad();
    if (!std::isfinite(settings.key_frame_seconds) || settings.key_frame_seconds <= 0) return bad();
    if (settings.bit_rate && (*settings.bit_rate <= 0 || *settings.bit_rate > 2'000'000'000)) return bad();
    // These are coarse bounds. A sample rate inside them that the AAC encoder does not support is
    // refused later, when that encoder is opened.
    if (settings.audio && (settings.audio->sample_rate < 8000 || settings.audio->sample_rate > 192000 ||
                           settings.audio->bit_rate <= 0 || settings.audio->bit_rate > 1'000'000)) {
        return bad();
    }
    // ProRes belongs in QuickTime files only.
    if (is_prores(settings.codec) && settings.container != VideoContainer::QuickTime) return bad();
    std::filesystem::path target(settings.path);
    // A path ending in a slash has no file name and is refused as well.
    if (!target.is_absolute() || !target.has_filename()) return ve_core::unexpected(error(MediaErrorKind::NotAbsolutePath));

    // Owns all that follows, so an early return releases it through the destructor.
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->cancel = std::move(cancel);
    impl->pix_fmt = pixel_format(settings.codec);
    if (!impl->frame || !impl->packet) return bad();

    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name(settings.codec));
    if (codec == nullptr) {
        writer_log().warn("no {} encoder in this build of the media libraries", encoder_name(settings.codec));
        return ve_core::unexpected(error(MediaErrorKind::NoEncoder));
    }
    const char* muxer = settings.container == VideoContainer::QuickTime ? "mov" : "mp4";
    AVFormatContext* raw = nullptr;
    // The container is chosen by name and not guessed from the target's extension.
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr) < 0 || raw == nullptr) return bad();
    impl->output.reset(raw);

    impl->encoder.reset(avcodec_alloc_context3(codec));
    if (!impl->encoder) return bad();
    AVCodecContext* c = impl->encoder.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = impl->pix_fmt;
    c->sample_aspect_ratio = AVRational{1, 1};
    // The inverse of the rate, so that one tick is one picture. write relies on this when it uses
    // the picture's number as its time.
    c->time_base = AVRational{settings.rate.den, settings.rate.num};
    c->framerate = AVRational{settings.rate.num, settings.rate.den};
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // Largest distance between key frames, in pictures. Two seconds at 29.97 give 59.94, cut to
    // 59. The small addition keeps a product like 49.9999999999 from dropping to 49, and the
    // result stays between 1 and 100000.
    double gop = std::max(1.0, std::floor(settings.key_frame_seconds * settings.rate.value() + 1e-6));
    c->gop_size = static_cast<int>(std::min(gop, 100000.0));
    // 0 lets the library choose the number of threads, and negative settings end up there too.
    c->thread_count = std::clamp(settings.threads, 0, 16);
    // These containers keep the codec's setup data in the file header and not in the packets. The
    // encoder has to know this before it is opened.
    if (impl->output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (is_prores(settings.codec)) {
        // The profile has to agree with the codec tag given to the stream further down.
        av_dict_set_int(&options, "profile", settings.codec == VideoCodec::ProRes4444 ? 4 : 2, 0);
    } else {
        av_dict_set(&options, "preset", settings.preset.c_str(), 0);
        // A bit rate takes the place of crf and is also the peak rate. The buffer holds
        // rate_buffer_seconds of it: 8000000 bits a second for 1.5 seconds make 12000000. The cap
        // is needed because the field is an int, and 2000000000 * 60 would not fit.
        if (settings.bit_rate) {
            c->bit_rate = *settings.bit_rate;
            c->rc_max_rate = *settings.bit_rate;
            c->rc_buffer_size = static_cast<int>(std::min<double>(static_cast<double>(*settings.bit_rate) * settings.rate_buffer_seconds, INT32_MAX));
        } else {
            av_dict_set_int(&options, "crf", settings.crf, 0);
        }
        if (settings.codec == VideoCodec::H264) {
            av_dict_set(&options, "profile", "high", 0);
            if (settings.h264_level) {
                const std::string level = std::to_string(*settings.h264_level / 10) + "." + std::to_string(*settings.h264_level % 10);
                av_dict_set(&options, "level", level.c_str(), 0);
            }
        } else {
            // x265 prints messages of its own, outside the media library's log, so it is limited
            // to errors here.
            av_dict_set(&options, "x265-params", "log-level=error", 0);
        }
    }
    int rc = avcodec_open2(c, codec, &options);
    // Options the encoder did not recognise are still in the dictionary and vanish here without a
    // message. Freeing it before the check covers the failing path as well.
    av_dict_free(&options);
    if (rc < 0) return bad();

    // Comes after the encoder is opened, because the setup data copied into the stream does not
    // exist earlier.
    impl->stream = avformat_new_stream(impl->output.get(), nullptr);
    if (impl->stream == nullptr || avcodec_parameters_from_context(impl->stream->codecpar, c) < 0) return bad();
    // Only a wish: avformat_write_header may change it, so encode reads the stream's value afresh
    // for each packet.
    impl->stream->time_base = c->time_base;
    impl->stream->avg_frame_rate = c->framerate;
    switch (settings.codec) {
    // hvc1 keeps the parameter sets in the file header, which is the form Apple's players expect.
    // H.264 is left with the muxer's default tag.
    case VideoCodec::Hevc: impl->stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1'); break;
    case VideoCodec::ProRes422: impl->stream->codecpar->codec_tag = MKTAG('a', 'p', 'c', 'n'); break;
    case VideoCodec::ProRes4444: impl->stream->codecpar->codec_tag = MKTAG('a', 'p', '4', 'h'); break;
    case VideoCodec::H264: break;
    }

    if (settings.audio) {
        const AVCodec* aac = avcodec_find_encoder_by_name("aac");
        if (aac == nullptr) {
            writer_log().warn("no AAC encoder in this build of the media libraries");
            return bad();
        }
        impl->audio_encoder.reset(avcodec_alloc_context3(aac));
        if (!impl->audio_encoder) return bad();
        AVCodecContext* a = impl->audio_encoder.get();
        // Planar float is also what write_audio receives and what the queue stores, so samples are
        // not converted on the way.
        a->sample_fmt = AV_SAMPLE_FMT_FLTP;
        a->sample_rate = settings.audio->sample_rate;
        a->bit_rate = settings.audio->bit_rate;
        a->time_base = AVRational{1, settings.audio->sample_rate};
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (av_channel_layout_copy(&a->ch_layout, &stereo) < 0) return bad();
        if (impl->output->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(a, aac, nullptr) < 0) return bad();
        impl->audio_stream = avformat_new_stream(impl->output.get(), nullptr);
        if (impl->audio_stream == nullptr ||
            avcodec_parameters_from_context(impl->audio_stream->codecpar, a) < 0) {
            return bad();
        }
        impl->audio_stream->time_base = a->time_base;
        // Room for one full chunk of write_audio. The queue grows by itself if leftovers make it
        // longer.
        impl->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 1 << 16));
        if (!impl->fifo) return bad();
    }

    impl->frame->width = settings.width;
    impl->frame->height = settings.height;
    impl->frame->format = impl->pix_fmt;
    if (av_frame_get_buffer(impl->frame.get(), 0) < 0) return bad();

    // A hidden temporary beside the target, so the rename that completes the file
    // never crosses file systems and a reader never sees half a file. It carries
    // this process's id, so what a killed writer left is removed here next time.
    ve_core::remove_orphaned_temporaries(target.parent_path(), ve_core::owned_temporary_mark);
    // For clip.mp4 the name is a dot, clip.mp4, the mark, the process id, a dash, six random
    // characters and .part.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() +
                                                   std::string(ve_core::owned_temporary_mark) +
                                                   std::to_string(::getpid()) + "-XXXXXX.part"))
                              .string();
    // The 5 is the length of ".part" and has to change with it. The call writes the name it chose
    // into pattern, so pattern is the real path from here on.
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) return ve_core::unexpected(error(MediaErrorKind::CannotWrite, errno));
    ::close(fd);
    // From this line on, discard and the destructor delete the file.
    impl->temp_path = pattern;
    // The prefix keeps a colon in the path from being read as the name of another protocol.
    const std::string url = "file:" + pattern;
    // Moving the index to the front reopens the file by its name, through the file
    // protocol only.
    av_freep(&impl->output->url);
    // The context frees these strings itself, so they must come from the library's own allocator.
    impl->output->url = av_strdup(url.c_str());
    av_freep(&impl->output->protocol_whitelist);
    impl->output->protocol_whitelist = av_strdup("file");
    if (impl->output->url == nullptr || impl->output->protocol_whitelist == nullptr) {
        impl->discard();
        return bad();
    }
    AVDictionary* io_options = nullptr;
    av_dict_set(&io_options, "protocol_whitelist", "file", 0);
    rc = avio_open2(&impl->output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
    av_dict_free(&io_options);
    if (rc < 0) {
        impl->discard();
        return ve_core::unexpected(error(MediaErrorKind::CannotWrite, errno_of(rc)));
    }
    AVDictionary* mux_options = nullptr;
    // Moving the index takes a second pass over the file, made while finish writes the trailer.
    // For QuickTime files the setting has no effect.
    if (settings.faststart && settings.container == VideoContainer::Mpeg4) {
        av_dict_set(&mux_options, "movflags", "+faststart", 0);
    }
    rc = avformat_write_header(impl->output.get(), &mux_options);
    av_dict_free(&mux_options);
    if (rc < 0) {
        impl->discard();
        return ve_core::unexpected(error(MediaErrorKind::CannotWrite, errno_of(rc)));
    }
    return VideoFileWriter(std::move(impl));
}

MediaResult<void> VideoFileWriter::write(const AVFrame& frame) { return impl_->write(frame); }

// Wraps the image's memory without copying it. That works because BGRA is not among the encoder
// formats, so Impl::write converts it into its own frame before returning and the encoder holds no
// reference to the image.
MediaResult<void> VideoFileWriter::write(const QImage& image) {
    if (image.isNull()) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
    // Qt's 32-bit formats are B, G, R, A bytes in memory on the machines we run on.
    QImage bgra = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                      ? image
                      : image.convertToFormat(QImage::Format_ARGB32);
    if (bgra.isNull()) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
    detail::FramePtr f(av_frame_alloc());
    if (!f) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
    f->width = bgra.width();
    f->height = bgra.height();
    f->format = AV_PIX_FMT_BGRA;
    // constBits avoids the deep copy that bits would make of a shared image. The pixels are only
    // read.
    f->data[0] = const_cast<uint8_t*>(bgra.constBits());
    f->linesize[0] = static_cast<int>(bgra.bytesPerLine());
    return impl_->write(*f);
}

MediaResult<void> VideoFileWriter::write_audio(const float* left, const float* right, std::size_t frames) {
    return impl_->write_audio(left, right, frames);
}

MediaResult<void> VideoFileWriter::finish() { return impl_->finish(); }
// Samples per channel taken from the caller, including those still queued, but not the silence
// added at the end.
std::int64_t VideoFileWriter::audio_samples_written() const { return impl_->audio_in; }
std::int64_t VideoFileWriter::frames_written() const { return impl_->next_pts; }
const VideoWriterSettings& VideoFileWriter::settings() const { return impl_->settings; }

}  // namespace kestrova::mediakit
