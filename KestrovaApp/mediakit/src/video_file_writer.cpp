#include "mediakit/video_file_writer.hpp"

#include "ffmpeg_support.hpp"
#include "ve_core/log.hpp"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::mediakit {
namespace {

constexpr int max_side = 8192;
constexpr std::int64_t max_denominator = 1001;

MediaError error(MediaErrorKind kind) { return MediaError{kind}; }

spdlog::logger& writer_log() { return ve_core::log::logger("kestrova::mediakit"); }

struct SwsFreer {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};

struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c == nullptr) return;
        if (c->pb != nullptr) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// Flushes a file or folder to the disk; false when it could not be opened or synced.
bool sync_path(const std::string& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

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
    return frame_rate_fraction(static_cast<double>(num) / static_cast<double>(den));
}

std::optional<FrameRate> frame_rate_fraction(double rate) {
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
    if (best.num <= 0) return std::nullopt;
    return best;
}

struct VideoFileWriter::Impl {
    VideoWriterSettings settings;
    std::shared_ptr<const std::atomic<bool>> cancel;
    std::string temp_path;
    std::unique_ptr<AVFormatContext, OutputCloser> output;
    detail::CodecPtr encoder;
    AVStream* stream = nullptr;
    detail::FramePtr frame{av_frame_alloc()};
    detail::PacketPtr packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, SwsFreer> sws;
    std::int64_t next_pts = 0;
    std::optional<MediaResult<void>> finished;

    ~Impl() { discard(); }

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

    // Drops everything written so far.
    void discard() {
        encoder.reset();
        output.reset();
        if (!temp_path.empty()) {
            ::unlink(temp_path.c_str());
            temp_path.clear();
        }
    }

    MediaResult<void> fail(MediaErrorKind kind) {
        discard();
        finished = ve_core::unexpected(error(kind));
        return ve_core::unexpected(error(kind));
    }

    // Sends a frame (or the end, for nullptr) and writes every packet that comes out.
    MediaResult<void> encode(const AVFrame* f) {
        if (avcodec_send_frame(encoder.get(), f) < 0) return fail(MediaErrorKind::CannotEncode);
        for (;;) {
            int rc = avcodec_receive_packet(encoder.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) return fail(MediaErrorKind::CannotEncode);
            // Every frame lasts one tick, the last one included, so the file's length
            // is frames / rate.
            if (packet->duration == 0) packet->duration = 1;
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(output.get(), packet.get());
            av_packet_unref(packet.get());
            if (rc < 0) return fail(MediaErrorKind::CannotWrite);
        }
        return {};
    }

    MediaResult<void> write(const AVFrame& in) {
        if (finished) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
        if (cancelled()) return fail(MediaErrorKind::Cancelled);
        if (in.width <= 0 || in.height <= 0 || in.data[0] == nullptr || in.format < 0) {
            return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
        }
        const AVFrame* source = &in;
        if (in.format != AV_PIX_FMT_YUV420P || in.width != settings.width || in.height != settings.height) {
            if (sws_isSupportedInput(static_cast<AVPixelFormat>(in.format)) <= 0) {
                return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
            }
            sws.reset(sws_getCachedContext(sws.release(), in.width, in.height, static_cast<AVPixelFormat>(in.format),
                                           settings.width, settings.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                           nullptr, nullptr, nullptr));
            if (!sws) return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
            if (av_frame_make_writable(frame.get()) < 0) return fail(MediaErrorKind::CannotEncode);
            if (sws_scale(sws.get(), in.data, in.linesize, 0, in.height, frame->data, frame->linesize) <= 0) {
                return ve_core::unexpected(error(MediaErrorKind::CannotEncode));
            }
            source = frame.get();
        }
        // The encoder may keep a reference to what it is given, so it gets a frame of
        // its own that carries our timing and nothing of the caller's.
        detail::FramePtr owned(av_frame_alloc());
        if (!owned || av_frame_ref(owned.get(), source) < 0) return fail(MediaErrorKind::CannotEncode);
        owned->pts = next_pts++;
        owned->pict_type = AV_PICTURE_TYPE_NONE;
        return encode(owned.get());
    }

    MediaResult<void> finish() {
        if (finished) return *finished;
        if (cancelled()) return fail(MediaErrorKind::Cancelled);
        auto drained = encode(nullptr);
        if (!drained.has_value()) return drained;
        if (av_write_trailer(output.get()) < 0) return fail(MediaErrorKind::CannotWrite);
        if (output->pb != nullptr && avio_closep(&output->pb) < 0) return fail(MediaErrorKind::CannotWrite);
        if (cancelled()) return fail(MediaErrorKind::Cancelled);
        if (!sync_path(temp_path, false)) return fail(MediaErrorKind::CannotWrite);
        if (std::rename(temp_path.c_str(), settings.path.c_str()) != 0) return fail(MediaErrorKind::CannotWrite);
        temp_path.clear();
        std::filesystem::path folder = std::filesystem::path(settings.path).parent_path();
        sync_path(folder.empty() ? std::string(".") : folder.string(), true);
        encoder.reset();
        output.reset();
        finished = MediaResult<void>{};
        return {};
    }
};

VideoFileWriter::VideoFileWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoFileWriter::VideoFileWriter(VideoFileWriter&&) noexcept = default;
VideoFileWriter& VideoFileWriter::operator=(VideoFileWriter&&) noexcept = default;
VideoFileWriter::~VideoFileWriter() = default;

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
    if (settings.bit_rate < 0) return bad();
    if (!std::isfinite(settings.key_frame_seconds) || settings.key_frame_seconds <= 0) return bad();
    std::filesystem::path target(settings.path);
    if (!target.is_absolute() || !target.has_filename()) return ve_core::unexpected(error(MediaErrorKind::NotAbsolutePath));

    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->cancel = std::move(cancel);
    if (!impl->frame || !impl->packet) return bad();

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        writer_log().warn("no H.264 encoder in this build of the media libraries");
        return bad();
    }
    const char* muxer = settings.container == VideoContainer::QuickTime ? "mov" : "mp4";
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr) < 0 || raw == nullptr) return bad();
    impl->output.reset(raw);

    impl->encoder.reset(avcodec_alloc_context3(codec));
    if (!impl->encoder) return bad();
    AVCodecContext* c = impl->encoder.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->sample_aspect_ratio = AVRational{1, 1};
    c->time_base = AVRational{settings.rate.den, settings.rate.num};
    c->framerate = AVRational{settings.rate.num, settings.rate.den};
    double gop = std::max(1.0, std::floor(settings.key_frame_seconds * settings.rate.value() + 1e-6));
    c->gop_size = static_cast<int>(std::min(gop, 100000.0));
    c->thread_count = std::clamp(settings.threads, 0, 16);
    if (impl->output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.preset.c_str(), 0);
    if (settings.bit_rate > 0) {
        // Capped over one second as well: one pass of average-rate coding alone
        // overshoots on detailed pictures by half again or more.
        c->bit_rate = settings.bit_rate;
        c->rc_max_rate = settings.bit_rate;
        c->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(settings.bit_rate, INT32_MAX));
    } else {
        av_dict_set_int(&options, "crf", settings.crf, 0);
    }
    int rc = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (rc < 0) return bad();

    impl->stream = avformat_new_stream(impl->output.get(), nullptr);
    if (impl->stream == nullptr || avcodec_parameters_from_context(impl->stream->codecpar, c) < 0) return bad();
    impl->stream->time_base = c->time_base;
    impl->stream->avg_frame_rate = c->framerate;

    impl->frame->width = settings.width;
    impl->frame->height = settings.height;
    impl->frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(impl->frame.get(), 0) < 0) return bad();

    // A hidden temporary beside the target, so the rename that completes the file
    // never crosses file systems and a reader never sees half a file.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + "-XXXXXX.part")).string();
    int fd = ::mkstemps(pattern.data(), 5);
    if (fd < 0) return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
    ::close(fd);
    impl->temp_path = pattern;
    AVDictionary* io_options = nullptr;
    av_dict_set(&io_options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + pattern;
    rc = avio_open2(&impl->output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
    av_dict_free(&io_options);
    if (rc < 0) {
        impl->discard();
        return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
    }
    if (avformat_write_header(impl->output.get(), nullptr) < 0) {
        impl->discard();
        return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
    }
    return VideoFileWriter(std::move(impl));
}

MediaResult<void> VideoFileWriter::write(const AVFrame& frame) { return impl_->write(frame); }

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
    f->data[0] = const_cast<uint8_t*>(bgra.constBits());
    f->linesize[0] = static_cast<int>(bgra.bytesPerLine());
    return impl_->write(*f);
}

MediaResult<void> VideoFileWriter::finish() { return impl_->finish(); }
std::int64_t VideoFileWriter::frames_written() const { return impl_->next_pts; }
const VideoWriterSettings& VideoFileWriter::settings() const { return impl_->settings; }

}  // namespace kestrova::mediakit
