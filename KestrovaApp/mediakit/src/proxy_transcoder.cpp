/*
 * Makes an H.264 copy of one stretch of a video, no larger than given limits, with stereo sound
 * where the source's sound can be decoded. One loop reads packets for both decoders: pictures are
 * held one at a time and repeated or dropped to fill steady output slots, while SoundCopy converts
 * and trims the sound. After the loop the decoders are drained, the remaining slots filled, the
 * converter flushed and only then the file finished. The picture and sound paths share one packet
 * and one frame, so each is released before the next is received.
 */
#include "mediakit/proxy_transcoder.hpp"

#include "ffmpeg_support.hpp"
#include "mediakit/decode_control.hpp"
#include "mediakit/media_file.hpp"
#include "mediakit/video_file_writer.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace kestrova::mediakit {
namespace {

constexpr int proxy_sample_rate = 48000;
constexpr auto progress_spacing = std::chrono::milliseconds(200);

MediaError error(MediaErrorKind kind) { return MediaError{kind}; }

struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

// Cuts to the even number at or below v, never under 2: 853 gives 852, and NaN or 1 gives 2.
int even_down(double v) {
    if (!std::isfinite(v) || v < 2) return 2;
    return std::max(2, static_cast<int>(v) / 2 * 2);
}

// The sound of the stretch as planar stereo floats at the proxy's rate, handed to
// the writer as it is decoded. Samples before the start are dropped, a late first
// sample is preceded by silence, and nothing past the stretch's length is kept.
class SoundCopy {
public:
    // The length is counted in output samples: 2.5 seconds make a limit of 120000.
    SoundCopy(double start, double length) : start_(start), limit_(std::llround(length * proxy_sample_rate)) {}

    MediaResult<void> add(const AVFrame& f, double frame_time, VideoFileWriter& writer) {
        if (written_ >= limit_) return {};
        if (!ready(f)) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        // Only the first frame's time places the sound; later frames are laid end to end after it.
        if (!started_) {
            started_ = true;
            // Where the first converted sample lies relative to the start.
            position_ = std::llround((frame_time - start_) * proxy_sample_rate);
            // With a start of 10.0, a first frame at 10.5 gives 24000 and as many silent samples;
            // one at 9.99 gives -480, samples that take() later drops.
            if (position_ > 0) {
                auto gap = silence(std::min(position_, limit_), writer);
                if (!gap.has_value()) return gap;
            }
        }
        // An upper bound that includes samples the converter still buffers, so the planes must
        // have this size before the call; made is the true count.
        const int room = swr_get_out_samples(swr_.get(), f.nb_samples);
        if (room < 0) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        left_.resize(static_cast<std::size_t>(room));
        right_.resize(static_cast<std::size_t>(room));
        uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(left_.data()), reinterpret_cast<uint8_t*>(right_.data())};
        const int made = swr_convert(swr_.get(), planes, room, const_cast<const uint8_t**>(f.extended_data), f.nb_samples);
        if (made < 0) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        return take(made, writer);
    }

    // Whatever the converter still holds.
    MediaResult<void> flush(VideoFileWriter& writer) {
        if (!swr_ || written_ >= limit_) return {};
        const int room = swr_get_out_samples(swr_.get(), 0);
        if (room <= 0) return {};
        left_.resize(static_cast<std::size_t>(room));
        right_.resize(static_cast<std::size_t>(room));
        uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(left_.data()), reinterpret_cast<uint8_t*>(right_.data())};
        const int made = swr_convert(swr_.get(), planes, room, nullptr, 0);
        if (made < 0) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        return take(made, writer);
    }

private:
    bool ready(const AVFrame& f) {
        // The converter is kept as long as the frames keep their format, rate and channel layout,
        // and rebuilt when any of them changes mid-stream.
        if (swr_ && format_ == f.format && rate_ == f.sample_rate && av_channel_layout_compare(&layout_, &f.ch_layout) == 0) {
            return true;
        }
        SwrContext* raw = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (f.sample_rate <= 0 || f.ch_layout.nb_channels <= 0) return false;
        if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP, proxy_sample_rate, const_cast<AVChannelLayout*>(&f.ch_layout),
                                static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr) < 0 ||
            swr_init(raw) < 0) {
            swr_free(&raw);
            return false;
        }
        swr_.reset(raw);
        av_channel_layout_uninit(&layout_);
        if (av_channel_layout_copy(&layout_, &f.ch_layout) < 0) return false;
        format_ = f.format;
        rate_ = f.sample_rate;
        return true;
    }

    MediaResult<void> silence(std::int64_t count, VideoFileWriter& writer) {
        std::vector<float> zeros(4096, 0.0f);
        while (count > 0 && written_ < limit_) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>({count, 4096, limit_ - written_}));
            auto done = writer.write_audio(zeros.data(), zeros.data(), n);
            if (!done.has_value()) return done;
            written_ += static_cast<std::int64_t>(n);
            count -= static_cast<std::int64_t>(n);
        }
        return {};
    }

    MediaResult<void> take(int made, VideoFileWriter& writer) {
        std::int64_t skip = 0;
        if (position_ < 0) {
            // With 480 samples to drop and 300 made, all 300 go and -180 remains; the next 1024
            // lose 180 and keep 844.
            skip = std::min<std::int64_t>(-position_, made);
            position_ += skip;
        }
        const std::int64_t usable = std::min<std::int64_t>(made - skip, limit_ - written_);
        if (usable <= 0) return {};
        auto done = writer.write_audio(left_.data() + skip, right_.data() + skip, static_cast<std::size_t>(usable));
        if (!done.has_value()) return done;
        written_ += usable;
        return {};
    }

    double start_;
    std::int64_t limit_;
    std::int64_t written_ = 0;
    std::int64_t position_ = 0;  // samples still to drop while negative
    bool started_ = false;
    std::unique_ptr<SwrContext, SwrFreer> swr_;
    AVChannelLayout layout_{};
    int format_ = -1;
    int rate_ = 0;
    std::vector<float> left_;
    std::vector<float> right_;

public:
    // The layout can own a heap-allocated channel map, so it must be released here, and a
    // member-wise copy would release it twice.
    ~SoundCopy() { av_channel_layout_uninit(&layout_); }
    SoundCopy(const SoundCopy&) = delete;
    SoundCopy& operator=(const SoundCopy&) = delete;
};

double seconds_of(std::int64_t ts, AVRational base) {
    // NaN marks a missing timestamp; callers test for it with isfinite before they compare.
    if (ts == AV_NOPTS_VALUE) return std::nan("");
    return static_cast<double>(ts) * av_q2d(base);
}

}  // namespace

// Works from the displayed shape, keeping the height and deriving the width from the aspect, and
// does not scale up. 720x576 shown at 4:3 is 768x576, and within 640x640 the scale 0.833 gives
// 640x480. Without a stored size the limits, capped at 640x480, are used.
ProxySize proxy_size(int width, int height, double aspect, int max_width, int max_height) {
    if (width <= 0 || height <= 0) return {even_down(std::min(max_width, 640)), even_down(std::min(max_height, 480))};
    const double shown = aspect > 0 && std::isfinite(aspect) ? aspect : static_cast<double>(width) / height;
    double w = height * shown;
    double h = height;
    const double scale = std::min({1.0, max_width / w, max_height / h});
    return {even_down(std::round(w * scale)), even_down(std::round(h * scale))};
}

MediaResult<void> ProxyTranscoder::transcode(const ProxyRequest& request, const std::function<void(float)>& progress,
                                             std::shared_ptr<const std::atomic<bool>> cancel) {
    // A start or length that cannot be used is replaced, not refused; length is at least 0.1, so
    // the progress division below never meets zero.
    const double start = std::isfinite(request.start) && request.start > 0 ? request.start : 0.0;
    const double length = std::isfinite(request.duration) && request.duration > 0.1 ? request.duration : 0.1;
    const double end = start + length;
    auto cancelled = [&cancel] { return (cancel && cancel->load(std::memory_order_relaxed)) || stop_requested(); };

    auto file = MediaFile::open(request.source);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    AVFormatContext* format = file->context();
    const int video_index = file->first_video_stream();
    if (video_index < 0) return ve_core::unexpected(error(MediaErrorKind::NoVideoTrack));
    const int audio_index = file->first_audio_stream();
    AVStream* video_stream = format->streams[video_index];
    // Zero threads means 4 for this decoder, while the writer gets the zero itself.
    const int threads = std::clamp(request.threads, 0, 16);
    auto video = detail::open_decoder(format, video_index, threads > 0 ? threads : 4);
    if (!video.has_value()) return ve_core::unexpected(video.error());
    detail::CodecPtr audio;
    if (audio_index >= 0) {
        // A sound decoder that does not open is no error: the proxy is then made without a sound
        // track.
        auto opened = detail::open_decoder(format, audio_index, 1);
        if (opened.has_value()) audio = std::move(*opened);
    }

    const auto track = file->video_track();
    const ProxySize size = proxy_size(track ? track->width : 0, track ? track->height : 0,
                                      track ? track->display_aspect : 0, std::clamp(request.max_width, 2, 8192),
                                      std::clamp(request.max_height, 2, 8192));
    FrameRate rate{30, 1};
    if (auto r = frame_rate_fraction(video_stream->avg_frame_rate.num, video_stream->avg_frame_rate.den)) {
        // Rates outside 1 to 240, or a fraction that cannot be used, leave the 30 set above.
        if (r->value() >= 1 && r->value() <= 240) rate = *r;
    }

    VideoWriterSettings settings;
    settings.path = request.output;
    settings.container = VideoContainer::Mpeg4;
    settings.codec = VideoCodec::H264;
    settings.width = size.width;
    settings.height = size.height;
    settings.rate = rate;
    settings.crf = request.crf;
    settings.preset = request.preset;
    settings.threads = threads;
    settings.faststart = true;
    settings.file_mode = request.file_mode;
    if (audio) settings.audio = AudioTrackSettings{proxy_sample_rate, request.audio_bit_rate};
    auto writer = VideoFileWriter::create(settings, cancel);
    if (!writer.has_value()) return ve_core::unexpected(writer.error());

    // Seek to the key frame at or before the start; everything earlier is decoded
    // only to reach it.
    if (start > 0) {
        const double ticks = start / av_q2d(video_stream->time_base);
        const auto target = static_cast<std::int64_t>(std::clamp(ticks, -9.0e15, 9.0e15));
        if (av_seek_frame(format, video_index, target, AVSEEK_FLAG_BACKWARD) < 0) {
            // If that seek fails, the beginning is tried instead; earlier pictures then only
            // replace each other until the start is reached.
            av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD);
        }
    }

    // Output pictures are sampled at the writer's steady rate: slot i shows the
    // latest source picture at or before start + i / rate.
    const double frame_step = 1.0 / rate.value();
    const std::int64_t slot_count = std::max<std::int64_t>(1, std::llround(length * rate.value()));
    std::int64_t next_slot = 0;
    detail::FramePtr held;
    double held_time = 0;
    SoundCopy sound(start, length);
    auto last_report = std::chrono::steady_clock::now() - progress_spacing;
    auto report = [&](double decoded_to, bool force) {
        if (!progress) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_report < progress_spacing) return;
        last_report = now;
        progress(static_cast<float>(std::clamp((decoded_to - start) / length, 0.0, 1.0)));
    };

    auto write_slots_before = [&](double t) -> MediaResult<void> {
        // At 10 slots a second from 0, a picture held from 0 fills slots 0, 0.1 and 0.2 when the
        // next arrives at 0.25. The small margin leaves a slot that falls on t itself to the new
        // picture. With nothing held no slot is used up, so a late first picture also fills the
        // slots before it.
        while (held && next_slot < slot_count && start + static_cast<double>(next_slot) * frame_step < t - 1e-9) {
            auto done = writer->write(*held);
            if (!done.has_value()) return done;
            ++next_slot;
        }
        return {};
    };

    detail::PacketPtr packet(av_packet_alloc());
    detail::FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
    bool video_done = false;
    bool audio_done = !audio;
    bool reached_end = false;  // a picture at or past the stretch's end was seen
    std::int64_t pictures = 0;

    auto take_picture = [&](AVFrame* f) -> MediaResult<void> {
        double t = seconds_of(f->best_effort_timestamp, video_stream->time_base);
        // A picture without a time is put one output step after the held one, or at the start if
        // it is the first.
        if (!std::isfinite(t)) t = held ? held_time + frame_step : start;
        if (t >= end - 1e-9) {
            reached_end = true;
            video_done = true;
            return {};
        }
        // The old picture must fill its slots before it is replaced; a source faster than the
        // output loses pictures that cover no slot.
        auto written = write_slots_before(t);
        if (!written.has_value()) return written;
        // The clone takes its own reference to the buffers, so it outlives the unref of the shared
        // frame.
        held.reset(av_frame_clone(f));
        if (!held) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        held_time = t;
        ++pictures;
        report(t, false);
        return {};
    };
    auto drain_video = [&]() -> MediaResult<void> {
        for (;;) {
            const int rc = avcodec_receive_frame(video->get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
            // Once the end is passed, remaining pictures are still received but thrown away, until
            // the decoder wants more input.
            auto taken = video_done ? MediaResult<void>{} : take_picture(frame.get());
            av_frame_unref(frame.get());
            if (!taken.has_value()) return taken;
        }
    };
    auto drain_audio = [&]() -> MediaResult<void> {
        for (;;) {
            const int rc = avcodec_receive_frame(audio.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
            const AVStream* s = format->streams[audio_index];
            double t = seconds_of(frame->best_effort_timestamp, s->time_base);
            MediaResult<void> added;
            // A frame without a time is neither added nor taken as the end. One that starts before
            // the end may run past it; SoundCopy's limit cuts the rest.
            if (std::isfinite(t) && t >= end) audio_done = true;
            if (std::isfinite(t) && t < end) added = sound.add(*frame, t, *writer);
            av_frame_unref(frame.get());
            if (!added.has_value()) return added;
        }
    };

    // The sound is read on until it too passes the end (packets interleave loosely).
    while (!video_done || !audio_done) {
        if (cancelled()) return ve_core::unexpected(error(MediaErrorKind::Cancelled));
        const int rc = av_read_frame(format, packet.get());
        if (rc < 0) break;
        MediaResult<void> step;
        if (packet->stream_index == video_index && !video_done) {
            if (avcodec_send_packet(video->get(), packet.get()) < 0 && pictures == 0) {
                av_packet_unref(packet.get());
                continue;  // a damaged packet before the first picture is skipped
            }
            step = drain_video();
        } else if (audio && !audio_done && packet->stream_index == audio_index) {
            if (avcodec_send_packet(audio.get(), packet.get()) >= 0) step = drain_audio();
        }
        av_packet_unref(packet.get());
        if (!step.has_value()) return ve_core::unexpected(step.error());
    }
    // The null packet brings out frames the decoder still holds; it is not needed when the sound
    // has passed the end.
    if (audio && !audio_done && avcodec_send_packet(audio.get(), nullptr) >= 0) {
        auto rest = drain_audio();
        if (!rest.has_value()) return ve_core::unexpected(rest.error());
    }
    if (!video_done) {
        avcodec_send_packet(video->get(), nullptr);
        auto rest = drain_video();
        if (!rest.has_value()) return ve_core::unexpected(rest.error());
    }
    // A stop can also end the loop as a failed read, because the format's interrupt callback heeds
    // it; unchecked, that would pass for the end of the source.
    if (cancelled()) return ve_core::unexpected(error(MediaErrorKind::Cancelled));
    if (!held) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
    // To the stretch's end when the source went on; at the source's end, to the end
    // of its last picture.
    const double until = reached_end ? end : std::min(end, held_time + frame_step);
    // Slot 0 is filled in any case, so the file gets at least one picture. With 25 slots a second
    // from 0 and a source whose last picture is at 4.96, until is 5.0 and no slot is written from
    // there on.
    while (next_slot < slot_count && (next_slot == 0 || start + static_cast<double>(next_slot) * frame_step < until - 1e-9)) {
        auto done = writer->write(*held);
        if (!done.has_value()) return ve_core::unexpected(done.error());
        ++next_slot;
    }
    if (audio) {
        // Resampling can leave a tail in the converter, which must reach the writer before finish.
        auto flushed = sound.flush(*writer);
        if (!flushed.has_value()) return ve_core::unexpected(flushed.error());
    }
    auto finished = writer->finish();
    if (!finished.has_value()) return ve_core::unexpected(finished.error());
    // The final report waits for finish to succeed and ignores the spacing.
    report(end, true);
    return {};
}

}  // namespace kestrova::mediakit
