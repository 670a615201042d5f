/*
 * Decodes the first audio track of a file into blocks of interleaved floats at a chosen rate, mono
 * or stereo. open() prepares the demuxer and decoder; each read() then drives packets through the
 * decoder, frames through the resampler and the result through deliver(), which cuts it at the
 * length the track declares. The resampler is built from the first decoded frame and rebuilt when
 * the frames change their format. The first end or failure is remembered in `ended` and answers
 * all later reads.
 */
#include "mediakit/audio_pcm_reader.hpp"

#include "ffmpeg_support.hpp"
#include "mediakit/decode_control.hpp"
#include "mediakit/media_file.hpp"
#include "mediakit/stereo_rule.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <vector>

namespace kestrova::mediakit {
namespace {

// swr_free() takes the address of the pointer to null it; here that is only the deleter's own
// copy.
struct SwrFreer {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

// Largest decoded frame the reader converts at once; a frame claiming more is damage.
constexpr int max_frame_samples = 1 << 20;

}  // namespace

struct AudioPcmReader::Impl {
    MediaFile file;
    detail::CodecPtr codec;
    // Borrowed from the format context that `file` owns, so it must not be used after `file` is
    // gone.
    AVStream* stream = nullptr;
    int index = -1;
    int rate = 8000;
    PcmLayout layout = PcmLayout::Mono;
    int channels() const { return layout == PcmLayout::Stereo ? 2 : 1; }
    detail::PacketPtr packet{av_packet_alloc()};
    detail::FramePtr frame{av_frame_alloc()};
    std::unique_ptr<SwrContext, SwrFreer> swr;
    AVChannelLayout swr_layout{};
    int swr_format = -1;
    int swr_rate = 0;
    bool draining = false;
    // Set once reading is over. It may be set while the last block is still being handed out, so
    // the caller sees Finished only on the next read.
    std::optional<PcmStatus> ended;
    // Counted per channel at the output rate, after trimming: a stereo pair counts as one.
    std::int64_t delivered = 0;
    // Samples the track declares (its priming and end padding trimmed); -1 when unknown.
    std::int64_t declared_samples = -1;

    explicit Impl(MediaFile f) : file(std::move(f)) {}
    ~Impl() { av_channel_layout_uninit(&swr_layout); }

    // Makes `swr` fit the frame and keeps it while format, rate and channel layout stay the same,
    // because a resampler carries state from one frame to the next. False means that the frame
    // cannot be converted.
    bool ensure_resampler(const AVFrame* f) {
        AVChannelLayout in{};
        if (f->ch_layout.nb_channels <= 0) return false;
        // Some streams give only a number of channels. ffmpeg's default layout for that number
        // stands in, so 2 channels count as stereo and the mixing rule knows the sides.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&in, f->ch_layout.nb_channels);
        } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
            return false;
        }
        if (swr && swr_format == f->format && swr_rate == f->sample_rate &&
            av_channel_layout_compare(&swr_layout, &in) == 0) {
            av_channel_layout_uninit(&in);
            return true;
        }
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        AVChannelLayout* out = layout == PcmLayout::Stereo ? &stereo : &mono;
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, out, AV_SAMPLE_FMT_FLT, rate, &in, static_cast<AVSampleFormat>(f->format),
                                f->sample_rate, 0, nullptr) < 0) {
            av_channel_layout_uninit(&in);
            return false;
        }
        swr.reset(raw);
        int ruled = 0;
        if (layout == PcmLayout::Stereo) {
            ruled = apply_stereo_rule(raw, in);
        } else {
            // The mean of the channels: a tone at one level on every channel keeps its level.
            const int count = in.nb_channels;
            // With two channels each weight is 0.5, so samples of 0.8 and 0.4 mix to 0.6. The
            // weights add up to 1, so the mix cannot exceed the loudest channel.
            std::vector<double> matrix(static_cast<std::size_t>(count), 1.0 / count);
            ruled = swr_set_matrix(raw, matrix.data(), count);
        }
        // The mixing rule has to be in place before swr_init(), which builds the conversion from
        // it. On failure the half-made resampler is dropped so that a later call cannot mistake it
        // for a usable one.
        if (ruled < 0 || swr_init(raw) < 0) {
            swr.reset();
            av_channel_layout_uninit(&in);
            return false;
        }
        av_channel_layout_uninit(&swr_layout);
        // A plain assignment hands over whatever `in` owns, so `in` must not be released after
        // this line. The old layout was released just before.
        swr_layout = in;
        swr_format = f->format;
        swr_rate = f->sample_rate;
        return true;
    }

    bool convert(const AVFrame* f, std::vector<float>& out) {
        if (f->nb_samples <= 0) return true;
        if (f->nb_samples > max_frame_samples || f->sample_rate <= 0) return false;
        if (!ensure_resampler(f)) return false;
        // An upper bound per channel, counting samples still held in the resampler. The block
        // grows to this size and is cut back to what was made: a stereo room of 1100 takes 2200
        // floats, and 1024 made leaves 2048.
        int room = swr_get_out_samples(swr.get(), f->nb_samples);
        if (room < 0) return false;
        const auto width = static_cast<std::size_t>(channels());
        std::size_t old = out.size();
        out.resize(old + static_cast<std::size_t>(room) * width);
        // Taken after the resize, which may have moved the vector's storage.
        auto* dest = reinterpret_cast<uint8_t*>(out.data() + old);
        int made = swr_convert(swr.get(), &dest, room, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (made < 0) {
            out.resize(old);
            return false;
        }
        out.resize(old + static_cast<std::size_t>(made) * width);
        return true;
    }

    // Rate conversion holds back some samples until later input arrives. Passing no input pushes
    // that tail out; without it the end of the sound would be lost. An error here just adds
    // nothing.
    void flush_resampler(std::vector<float>& out) {
        if (!swr) return;
        int room = swr_get_out_samples(swr.get(), 0);
        if (room <= 0) return;
        const auto width = static_cast<std::size_t>(channels());
        std::size_t old = out.size();
        out.resize(old + static_cast<std::size_t>(room) * width);
        auto* dest = reinterpret_cast<uint8_t*>(out.data() + old);
        int made = swr_convert(swr.get(), &dest, room, nullptr, 0);
        out.resize(old + static_cast<std::size_t>(std::max(made, 0)) * width);
    }

    PcmStatus read(std::vector<float>& block) {
        block.clear();
        if (ended) return *ended;
        // Decoded frames are taken out first, and a new packet is read only when the decoder asks
        // for more with EAGAIN. One packet may yield several frames or none, so the loop runs
        // until there is a block or an end.
        for (;;) {
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) {
                bool ok = convert(frame.get(), block);
                av_frame_unref(frame.get());
                if (!ok) return finish(PcmStatus::Failed, block);
                if (!block.empty()) return deliver(block);
                // The resampler may keep a short frame entirely to itself. An empty block would
                // tell the caller nothing, so decoding goes on.
                continue;
            }
            if (rc == AVERROR_EOF) {
                flush_resampler(block);
                if (!block.empty()) {
                    deliver(block);
                    // The tail goes out as an ordinary block, and the end is reported by the next
                    // read.
                    ended = PcmStatus::Finished;
                    return PcmStatus::Block;
                }
                return finish(PcmStatus::Finished, block);
            }
            if (rc != AVERROR(EAGAIN)) return finish(PcmStatus::Failed, block);
            // A stop comes out as Failed, so a caller who must tell it from damage has to check
            // the stop flag itself.
            if (stop_requested()) return finish(PcmStatus::Failed, block);
            rc = av_read_frame(file.context(), packet.get());
            if (rc == AVERROR_EOF) {
                // A null packet tells the decoder that no more input comes. It then gives up the
                // frames it still holds and finally answers AVERROR_EOF, which leads to the flush
                // above.
                avcodec_send_packet(codec.get(), nullptr);
                draining = true;
                continue;
            }
            if (rc < 0) return finish(PcmStatus::Failed, block);
            if (packet->stream_index == index) {
                rc = avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                if (rc < 0 && rc != AVERROR(EAGAIN)) return finish(PcmStatus::Failed, block);
            } else {
                av_packet_unref(packet.get());
            }
        }
    }

    // Counts the block and cuts it at the declared end. With 1000 samples declared, 900 delivered
    // and a mono block of 150, only 100 are kept and the reader is marked finished, while this
    // call still returns Block.
    PcmStatus deliver(std::vector<float>& block) {
        const auto width = static_cast<std::int64_t>(channels());
        const auto frames = static_cast<std::int64_t>(block.size()) / width;
        if (declared_samples >= 0 && delivered + frames >= declared_samples) {
            // The encoder's padding after the declared end is not sound of the file.
            block.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, declared_samples - delivered) * width));
            ended = PcmStatus::Finished;
        }
        delivered += static_cast<std::int64_t>(block.size()) / width;
        if (block.empty() && ended) return *ended;
        return PcmStatus::Block;
    }

    // Clears the block so that samples never accompany a Finished or Failed answer.
    PcmStatus finish(PcmStatus status, std::vector<float>& block) {
        block.clear();
        ended = status;
        return status;
    }
};

// The move operations and destructor are defined here because unique_ptr needs the complete Impl
// to destroy it.
AudioPcmReader::AudioPcmReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioPcmReader::AudioPcmReader(AudioPcmReader&&) noexcept = default;
AudioPcmReader& AudioPcmReader::operator=(AudioPcmReader&&) noexcept = default;
AudioPcmReader::~AudioPcmReader() = default;

MediaResult<AudioPcmReader> AudioPcmReader::open(const std::string& path, int sample_rate, PcmLayout layout) {
    if (sample_rate <= 0 || sample_rate > 384000) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    auto file = MediaFile::open(path);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    int index = file->first_audio_stream();
    if (index < 0) return ve_core::unexpected(MediaError{MediaErrorKind::NoAudioTrack});
    auto impl = std::make_unique<Impl>(std::move(*file));
    if (!impl->packet || !impl->frame) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    impl->index = index;
    impl->rate = sample_rate;
    impl->layout = layout;
    // Fetched through the file now held by Impl, which is the one that keeps the stream alive.
    impl->stream = impl->file.context()->streams[index];
    for (unsigned i = 0; i < impl->file.context()->nb_streams; ++i) {
        // Lets the demuxer skip the packets of other tracks, such as video. read() still checks
        // the stream index, as a demuxer may hand some over anyway.
        if (static_cast<int>(i) != index) impl->file.context()->streams[i]->discard = AVDISCARD_ALL;
    }
    auto codec = detail::open_decoder(impl->file.context(), index, 1);
    if (!codec.has_value()) return ve_core::unexpected(codec.error());
    impl->codec = std::move(*codec);
    AudioPcmReader reader(std::move(impl));
    // Only a length the container states counts, not one guessed from the bit rate.
    if (auto declared = reader.declared_duration();
        declared && reader.impl_->file.context()->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // The cap of 1e9 seconds keeps the product well inside 64 bits even at the highest rate
        // allowed. A track of 1.5 s read at 16000 Hz gives 24000 samples.
        reader.impl_->declared_samples = static_cast<std::int64_t>(std::llround(std::min(*declared, 1.0e9) * sample_rate));
    }
    return reader;
}

PcmStatus AudioPcmReader::read(std::vector<float>& block) { return impl_->read(block); }

// Speaks for the audio track alone and does not fall back to the length of the whole file; none
// when the track states no usable length.
std::optional<double> AudioPcmReader::declared_duration() const {
    const AVStream* s = impl_->stream;
    if (s->duration == AV_NOPTS_VALUE || s->duration <= 0 || s->time_base.num <= 0 || s->time_base.den <= 0) {
        return std::nullopt;
    }
    double seconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

std::int64_t AudioPcmReader::samples_read() const { return impl_->delivered; }
int AudioPcmReader::sample_rate() const { return impl_->rate; }

}  // namespace kestrova::mediakit
