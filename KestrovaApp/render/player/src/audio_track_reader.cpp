/*
 * Fills a block of stereo samples by walking it across the track's segments: stretches with no
 * file behind them become zeros, the others are pulled from the one file held open. A pull opens
 * or seeks when the requested time does not follow on, then decodes and resamples until enough
 * samples are queued. The queue, its read position and the expected next source time persist
 * between calls, so consecutive blocks continue without a seek. Paths that failed are remembered
 * and stay silent for the reader's lifetime.
 */
#include "render/player/audio_track_reader.hpp"

#include "mediakit/av_handles.hpp"
#include "render/player/audio_output.hpp"

#include "mediakit/media_file.hpp"
#include "mediakit/stereo_rule.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

namespace kestrova::render {

namespace {

using mediakit::FrameDeleter;
using mediakit::PacketDeleter;
using mediakit::CodecDeleter;
using mediakit::SwrDeleter;

constexpr int rate = AudioOutput::sampleRate;
// A request further than this from where decoding stands is reached by a seek.
constexpr double seekBeyond = 0.05;

}  // namespace

// Holds one open file with its decoder, resampler and sample queue. Nothing here locks, so calls
// on one reader must not overlap.
struct AudioTrackReader::Impl {
    FailureReport report;
    // Paths pull() answers with silence without opening them; files with no sound stream are in
    // here too, unreported.
    std::set<std::string> failed;

    std::string path;
    std::optional<mediakit::MediaFile> file;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<SwrContext, SwrDeleter> swr;
    std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameDeleter> frame{av_frame_alloc()};
    int stream = -1;
    AVRational timeBase{1, 1};
    // Zero point of source time, counted in timeBase units of the sound stream.
    std::int64_t startPts = 0;
    // No more samples will come from the current position, through end of file or an error; only
    // dropQueued() clears it.
    bool ended = false;

    // Decoded samples not yet read; `cursor` is the source time of the first.
    std::vector<float> left, right;
    // Index of the first unread sample in both channels; left and right keep equal lengths, and
    // offset never exceeds them.
    std::size_t offset = 0;
    double cursor = 0;
    bool placed = false;  // cursor is known (a frame was decoded since the last seek)

    std::size_t queued() const { return left.size() - offset; }

    // close() clears `path` before `p` is used, so `p` must not refer to that member. The insert
    // result keeps the report to one per path.
    void fail(const std::string& p, const std::string& reason) {
        close();
        if (failed.insert(p).second && report) report(p, reason);
    }

    void close() {
        file.reset();
        codec.reset();
        swr.reset();
        path.clear();
        stream = -1;
        dropQueued();
    }

    // Leaves `cursor` alone, so whoever drops the queue to continue elsewhere must set it, as
    // seek() does. Clearing `ended` lets a jump back from the end decode again.
    void dropQueued() {
        left.clear();
        right.clear();
        offset = 0;
        placed = false;
        ended = false;
    }

    // Works on locals until every check has passed, so a failed open leaves the reader closed
    // rather than half set up. On success the caller still has to seek(), because `cursor` dates
    // from the previous file.
    bool open(const std::string& p) {
        close();
        auto opened = mediakit::MediaFile::open(p);
        if (!opened.has_value()) {
            fail(p, std::string(opened.error().text()));
            return false;
        }
        const int index = opened->first_audio_stream();
        if (index < 0) {
            // A file without sound is silent, not broken.
            failed.insert(p);
            return false;
        }
        AVStream* st = opened->context()->streams[index];
        const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
        std::unique_ptr<AVCodecContext, CodecDeleter> ctx(decoder ? avcodec_alloc_context3(decoder) : nullptr);
        if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0 ||
            avcodec_open2(ctx.get(), decoder, nullptr) < 0) {
            fail(p, "the sound cannot be decoded");
            return false;
        }
        stream = index;
        // The fallback also keeps seek() from dividing by zero.
        timeBase = st->time_base.num > 0 && st->time_base.den > 0 ? st->time_base : AVRational{1, rate};
        // Source times count from the file's first picture when it has one, as the
        // picture's do, so sound and picture of a clip stay together.
        const int video = opened->first_video_stream();
        AVStream* origin = video >= 0 ? opened->context()->streams[video] : st;
        // Converted into the sound's units: a picture starting at 9000 in 1/90000 s is 0.1 s,
        // which is 4800 in 1/48000 s. Without a start time there, the sound's own start is used,
        // then 0.
        startPts = origin->start_time != AV_NOPTS_VALUE
                       ? av_rescale_q(origin->start_time, origin->time_base, timeBase)
                       : (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
        file.emplace(std::move(*opened));
        codec = std::move(ctx);
        path = p;
        return true;
    }

    bool seek(double seconds) {
        dropQueued();
        // Rounds down, and the backward flag asks for a point at or before the target. With a
        // 1/48000 time base and startPts 4800, 2 s gives 100800.
        const std::int64_t target = startPts + static_cast<std::int64_t>(std::floor(seconds / av_q2d(timeBase)));
        av_seek_frame(file->context(), stream, std::max<std::int64_t>(target, startPts), AVSEEK_FLAG_BACKWARD);
        // The decoder and resampler both carry samples over from earlier input, which would
        // otherwise sound after the jump. take() builds a new resampler from the next frame.
        avcodec_flush_buffers(codec.get());
        swr.reset();
        cursor = seconds;
        return true;
    }

    bool makeResampler(const AVFrame* f) {
        AVChannelLayout in{};
        if (f->ch_layout.nb_channels <= 0) return false;
        // Only a channel count is known here, so the usual layout for that count is assumed, such
        // as left and right for two.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&in, f->ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
            return false;
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* raw = nullptr;
        const int made = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP, rate, &in,
                                             static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        // Owned from here on, so each failure below frees it through reset().
        swr.reset(raw);
        // Export reads the file by the same rule, so both hear one level.
        const bool ruled = made >= 0 && mediakit::apply_stereo_rule(raw, in) >= 0;
        av_channel_layout_uninit(&in);
        // The stereo rule has to be applied before this call, since initialising fixes how the
        // channels are mixed.
        if (!ruled || swr_init(raw) < 0) {
            swr.reset();
            return false;
        }
        return true;
    }

    // Appends the decoded frame's samples, dropping those before `from` seconds.
    bool take(const AVFrame* f, double from) {
        // A frame with nothing in it is passed over, not treated as a decoding failure.
        if (f->sample_rate <= 0 || f->nb_samples <= 0) return true;
        if (!swr && !makeResampler(f)) return false;
        std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        // An upper bound that counts samples the resampler still holds; the vectors grow to it and
        // are cut back to what really arrived. 1024 samples at 44100 Hz come out as about 1115.
        const int capacity = swr_get_out_samples(swr.get(), f->nb_samples);
        if (capacity <= 0) return true;
        const std::size_t base = left.size();
        left.resize(base + static_cast<std::size_t>(capacity));
        right.resize(base + static_cast<std::size_t>(capacity));
        // Taken after both resizes, which may move the storage.
        std::uint8_t* out[2] = {reinterpret_cast<std::uint8_t*>(left.data() + base),
                                reinterpret_cast<std::uint8_t*>(right.data() + base)};
        const int got = swr_convert(swr.get(), out, capacity, const_cast<const std::uint8_t**>(f->extended_data),
                                    f->nb_samples);
        if (got < 0) {
            left.resize(base);
            right.resize(base);
            return false;
        }
        left.resize(base + static_cast<std::size_t>(got));
        right.resize(base + static_cast<std::size_t>(got));
        if (!placed) {
            placed = true;
            const double start = pts != AV_NOPTS_VALUE ? static_cast<double>(pts - startPts) * av_q2d(timeBase) : from;
            if (start < from) {
                const auto skip = std::min<std::size_t>(static_cast<std::size_t>(std::llround((from - start) * rate)),
                                                        left.size() - offset);
                offset += skip;
            } else if (start > from + 1.0 / rate) {
                // The file's sound starts late: silence until it does.
                const auto lead = static_cast<std::size_t>(std::llround((start - from) * rate));
                // Sound starting at 0.5 s for a request at 0.2 s gets 14400 zeros in each channel
                // ahead of its samples.
                left.insert(left.begin() + static_cast<std::ptrdiff_t>(offset), std::min<std::size_t>(lead, rate * 10), 0.0f);
                right.insert(right.begin() + static_cast<std::ptrdiff_t>(offset), std::min<std::size_t>(lead, rate * 10), 0.0f);
            }
            cursor = from;
        }
        return true;
    }

    // Decodes until `frames` samples wait or the file ends.
    void fill(std::size_t frames, double from) {
        // Frames are received before any packet is sent, so the decoder has room whenever it is
        // given one. `from` matters only for the first frame after a seek.
        while (queued() < frames && !ended) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == 0) {
                if (!take(frame.get(), from)) ended = true;
                av_frame_unref(frame.get());
                continue;
            }
            // EAGAIN means the decoder wants more input; anything else is its end or an error, and
            // the rest plays as silence.
            if (got != AVERROR(EAGAIN)) {
                ended = true;
                break;
            }
            const int read = av_read_frame(file->context(), packet.get());
            if (read < 0) {
                // The null packet makes the decoder release the frames it held back; later passes
                // of the loop collect the remainder until it reports its end.
                avcodec_send_packet(codec.get(), nullptr);
                if (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
                    take(frame.get(), from);
                    av_frame_unref(frame.get());
                    continue;
                }
                ended = true;
                break;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

    void pull(const std::string& p, double source, std::size_t frames, float* l, float* r) {
        // Tested before anything changes, so a failed path leaves the file now open, and its
        // position, untouched.
        if (failed.contains(p)) {
            std::fill(l, l + frames, 0.0f);
            std::fill(r, r + frames, 0.0f);
            return;
        }
        if (p != path) {
            if (!open(p)) {
                std::fill(l, l + frames, 0.0f);
                std::fill(r, r + frames, 0.0f);
                return;
            }
            seek(source);
        } else if (std::abs(source - cursor) > seekBeyond) {
            // After 512 frames from 2.0 s the cursor is about 2.0107 s: a request there reads on,
            // while one at 2.1 s is 0.089 s off and seeks. Smaller differences, such as rounding
            // to whole samples, count as continuous.
            seek(source);
        }
        fill(frames, source);
        const std::size_t n = std::min(frames, queued());
        std::copy_n(left.data() + offset, n, l);
        std::copy_n(right.data() + offset, n, r);
        std::fill(l + n, l + frames, 0.0f);
        std::fill(r + n, r + frames, 0.0f);
        offset += n;
        // Advances by the full request even when part was padded. Past the end of the file the
        // following blocks then still match, instead of seeking and decoding the tail again.
        cursor = source + static_cast<double>(frames) / rate;
        // Removing read samples shifts all that remain, so it waits until over 65536 have
        // gathered, about 1.4 s.
        if (offset > 1 << 16) {
            left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(offset));
            right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(offset));
            offset = 0;
        }
    }
};

AudioTrackReader::AudioTrackReader(FailureReport report) : impl_(std::make_unique<Impl>()) {
    impl_->report = std::move(report);
}

AudioTrackReader::~AudioTrackReader() = default;

void AudioTrackReader::read(const Track& track, double t0, std::size_t frames, float* left, float* right) {
    std::size_t done = 0;
    while (done < frames) {
        const double t = t0 + static_cast<double>(done) / rate;
        const MediaTime at{static_cast<std::int64_t>(std::floor(t * rate)), rate};
        const Segment* segment = track.segmentAt(at);
        std::size_t n = frames - done;
        if (segment != nullptr) {
            const double end = segment->target.start.seconds() + segment->target.duration.seconds();
            // With t at 1.0 s and the segment ending at 1.005 s, 240 frames come from it and the
            // next pass looks up what follows. The minimum of one guarantees progress when
            // rounding puts t at or past the end.
            const auto until = static_cast<std::size_t>(std::max(std::ceil((end - t) * rate), 1.0));
            n = std::min(n, until);
        }
        // The order matters: `source` is looked at only once a missing or empty segment is ruled
        // out. With no segment at all, the whole rest of the block is silent.
        if (segment == nullptr || segment->isEmpty() || segment->source->kind != SourceKind::file) {
            std::fill(left + done, left + done + n, 0.0f);
            std::fill(right + done, right + done + n, 0.0f);
        } else {
            impl_->pull(segment->source->path, segment->sourceTimeAt(at).seconds(), n, left + done, right + done);
        }
        done += n;
    }
}

}  // namespace kestrova::render
