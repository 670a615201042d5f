/*
 * Writes small video and sound files through FFmpeg and reads back what tests need to know about
 * them. A writer opens a muxer, adds its streams, writes the header, sends painted pictures and
 * sine samples through the encoders, flushes these and writes the trailer; that order is fixed,
 * since the header needs complete streams and the trailer needs the last packets. Errors travel as
 * text, with an empty string for success. Some painters put the frame's index into the brightness,
 * and matching readers recover it from a decoded picture, giving -1 when the pattern is not there.
 */
#include "media_fixtures.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QBuffer>
#include <QByteArray>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <vector>

namespace kestrova::mediakit::fixtures {
namespace {

constexpr int stripe_bits = 12;
// Twelve bits carry the numbers 0 to 4095; higher bits of a larger number are not painted. The two
// markers differ, so a plain black or plain white picture is not taken for a number.
constexpr int stripes = stripe_bits + 2;  // a bright marker, the bits (most significant first), a dark marker

// Owns the output context and its open file, so each early return in the writers cleans up. The
// file is closed first because pb is reached through the context. The destructor writes no
// trailer; finish does that.
struct Muxer {
    AVFormatContext* oc = nullptr;
    bool header_written = false;
    ~Muxer() {
        if (oc == nullptr) return;
        if (oc->pb != nullptr && !(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};

// Owns the codec context only. The stream belongs to the muxer's format context and is freed with
// it.
struct Encoder {
    AVCodecContext* ctx = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&ctx); }
};

// Adds FFmpeg's own description only for a negative rc; without one the text stands alone.
std::string fail(const char* what, int rc = 0) {
    std::string text = what;
    if (rc < 0) {
        char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    return text;
}

// Sends one frame (or the end, for nullptr) and writes every packet that comes out.
std::string encode(Muxer& mux, Encoder& enc, AVFrame* frame) {
    // A nullptr frame puts the encoder into draining mode, after which it takes no more frames.
    int rc = avcodec_send_frame(enc.ctx, frame);
    if (rc < 0) return fail("send frame", rc);
    AVPacket* packet = av_packet_alloc();
    for (;;) {
        rc = avcodec_receive_packet(enc.ctx, packet);
        // EAGAIN means the encoder wants another frame, EOF that it is fully drained. Emptying it
        // here on each call leaves room for the next send.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
        if (rc < 0) {
            av_packet_free(&packet);
            return fail("receive packet", rc);
        }
        // Every video frame lasts one tick of the encoder's clock, the last one included.
        if (packet->duration == 0 && enc.ctx->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
        // The encoder counts in its own time base, but writing the header may have changed the
        // stream's. With 1/30 and 1/15360, for example, a pts of 1 becomes 512. Without this step
        // the file would play at the wrong speed.
        av_packet_rescale_ts(packet, enc.ctx->time_base, enc.stream->time_base);
        packet->stream_index = enc.stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, so the same one can
        // be used for the next receive.
        rc = av_interleaved_write_frame(mux.oc, packet);
        if (rc < 0) {
            av_packet_free(&packet);
            return fail("write packet", rc);
        }
    }
    av_packet_free(&packet);
    return {};
}

// A null format_name would let FFmpeg guess from the path; the callers here pass a name, so the
// file extension does not decide the container.
std::string open_muxer(Muxer& mux, const std::string& path, const char* format_name) {
    int rc = avformat_alloc_output_context2(&mux.oc, nullptr, format_name, path.c_str());
    if (rc < 0 || mux.oc == nullptr) return fail("output context", rc);
    return {};
}

// Creates the stream and opens its encoder. It must run before start_file, as the header describes
// the streams present at that moment.
std::string add_audio(Muxer& mux, Encoder& enc, AVCodecID id, const Tone& tone) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (codec == nullptr) return "no audio encoder";
    enc.stream = avformat_new_stream(mux.oc, nullptr);
    enc.ctx = avcodec_alloc_context3(codec);
    if (enc.stream == nullptr || enc.ctx == nullptr) return "audio stream";
    enc.ctx->sample_rate = tone.sample_rate;
    av_channel_layout_default(&enc.ctx->ch_layout, tone.channels);
    // Planar float where the encoder takes it, else interleaved 16-bit: ToneWriter fills both.
    enc.ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    // The list ends with AV_SAMPLE_FMT_NONE. A null list skips the loop and leaves interleaved
    // 16-bit in place.
    for (const AVSampleFormat* f = codec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == AV_SAMPLE_FMT_FLTP) enc.ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    }
    // The rate grows with the channels: stereo gets 192000 bits per second. The other codecs keep
    // their default.
    if (id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_MP3) enc.ctx->bit_rate = 96000LL * tone.channels;
    // One tick is one sample, so ToneWriter can use its sample position directly as the pts.
    enc.ctx->time_base = AVRational{1, tone.sample_rate};
    // Containers such as MP4 keep the codec's setup data in their header instead of in the
    // packets. The flag only works if set before the encoder is opened.
    if (mux.oc->oformat->flags & AVFMT_GLOBALHEADER) enc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(enc.ctx, codec, nullptr);
    if (rc < 0) return fail("open audio encoder", rc);
    // Copied after opening, because opening is what fills in the setup data that the muxer stores.
    rc = avcodec_parameters_from_context(enc.stream->codecpar, enc.ctx);
    if (rc < 0) return fail("audio parameters", rc);
    enc.stream->time_base = enc.ctx->time_base;
    return {};
}

// Writes `seconds` of the tone through `enc`, interleaved by the muxer.
struct ToneWriter {
    // Not owned; the encoder has to outlive the writer.
    Encoder* enc;
    Tone tone;
    // Both total and next count samples per channel, not bytes or values over all channels.
    std::int64_t total;
    std::int64_t next = 0;

    bool done() const { return next >= total; }
    double next_time() const { return static_cast<double>(next) / tone.sample_rate; }

    // Writes the next frame of samples. Call it only while done() is false, since a frame of zero
    // samples gets no buffer and ends in an error.
    std::string write_one(Muxer& mux) {
        // PCM encoders report a frame size of 0 because they take any length, so 1024 is used for
        // them.
        int frame_size = enc->ctx->frame_size > 0 ? enc->ctx->frame_size : 1024;
        // The last frame may be short: 48000 samples in frames of 1024 make 46 full ones and one
        // of 896.
        int n = static_cast<int>(std::min<std::int64_t>(frame_size, total - next));
        AVFrame* frame = av_frame_alloc();
        frame->nb_samples = n;
        frame->format = enc->ctx->sample_fmt;
        frame->sample_rate = tone.sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ctx->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            return "audio frame";
        }
        for (int i = 0; i < n; ++i) {
            // The phase comes from the position in the whole tone, not in this frame, so the sine
            // runs on without a click at frame borders.
            double v = tone.level * std::sin(2 * std::numbers::pi * tone.hz * static_cast<double>(next + i) / tone.sample_rate);
            for (int c = 0; c < tone.channels; ++c) {
                if (enc->ctx->sample_fmt == AV_SAMPLE_FMT_S16) {
                    auto* out = reinterpret_cast<int16_t*>(frame->data[0]);
                    // Clamping comes before scaling, so a level above 1 clips instead of
                    // overflowing 16 bits. Channels alternate: in stereo, sample 3 of the second
                    // channel goes to index 7.
                    out[i * tone.channels + c] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
                } else {
                    // Planar layout has one plane per channel, and extended_data reaches them all,
                    // even beyond the eight that data can hold.
                    reinterpret_cast<float*>(frame->extended_data[c])[i] = static_cast<float>(v);
                }
            }
        }
        // The pts is the position of the frame's first sample, so it must be set before next moves
        // on.
        frame->pts = next;
        next += n;
        std::string error = encode(mux, *enc, frame);
        av_frame_free(&frame);
        return error;
    }
};

// Paints the number as vertical stripes over the full height, which frame_number reads back.
void paint_numbered(AVFrame* frame, int number) {
    const int w = frame->width;
    const int h = frame->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < w; ++x) {
            // Integer scaling spreads the 14 stripes over any width: 112 points give 8 each, 320
            // give 22 or 23.
            int s = x * stripes / w;
            bool bright;
            // Stripe 1 holds bit 11 and stripe 12 holds bit 0. For number 5, stripes 10 and 12 are
            // bright and stripe 11 is dark.
            if (s == 0) bright = true;
            else if (s == stripes - 1) bright = false;
            else bright = ((number >> (stripe_bits - s)) & 1) != 0;
            row[x] = bright ? 235 : 16;
        }
    }
    // 128 is neutral in both colour planes, which leaves a pure grey picture. These planes have
    // half the width and height of the brightness plane.
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < h / 2; ++y) {
            std::memset(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p], 128, w / 2);
        }
    }
}

// Fills the picture with 4x4 blocks of pseudo-random brightness. The same index gives the same
// picture on every run, and the noise carries no number that could be read back.
void paint_block_noise(AVFrame* frame, int index) {
    // Adding 1 keeps index 0 from starting at state 0. The unsigned arithmetic wraps around by
    // definition.
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(index + 1);
    const int w = frame->width;
    const int h = frame->height;
    for (int by = 0; by < h; by += 4) {
        for (int bx = 0; bx < w; bx += 4) {
            state = state * 1664525u + 1013904223u;
            // The top byte is used, as the low bits of such a generator repeat after short
            // periods. The result stays within 16 to 235.
            const auto luma = static_cast<uint8_t>(16 + (state >> 24) % 220);
            for (int y = by; y < std::min(by + 4, h); ++y) {
                // Blocks at the right and bottom edge are cut off when the size is not a multiple
                // of 4; an uncut memset would run past the picture.
                std::memset(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0] + bx, luma,
                            static_cast<std::size_t>(std::min(4, w - bx)));
            }
        }
    }
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < h / 2; ++y) {
            std::memset(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p], 128, w / 2);
        }
    }
}

// Writes the index as a row of squares in the top left corner, on grey; square_index is its
// reader.
void paint_index_squares(AVFrame* frame, int index) {
    const int w = frame->width;
    const int h = frame->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < w; ++x) {
            // The background lies between the two square levels, inside the band that square_index
            // rejects, so a missing square is not read as a bit.
            uint8_t luma = 126;
            const int k = x / index_square_size;
            if (y < index_square_size && k < index_square_count) {
                // Most significant bit first, so the squares read left to right.
                const bool bit = ((index >> (index_square_count - 1 - k)) & 1) != 0;
                luma = bit ? 235 : 16;
            }
            row[x] = luma;
        }
    }
    for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < h / 2; ++y) {
            std::memset(frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p], 128, w / 2);
        }
    }
}

void paint_red_blue(AVFrame* frame) {
    const int w = frame->width;
    const int h = frame->height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        // The left half gets Y 81, U 90, V 240 and the right half Y 41, U 240, V 110: red and blue
        // in limited-range BT.601.
        for (int x = 0; x < w; ++x) row[x] = x < w / 2 ? 81 : 41;
    }
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* u = frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1];
        uint8_t* v = frame->data[2] + static_cast<std::ptrdiff_t>(y) * frame->linesize[2];
        for (int x = 0; x < w / 2; ++x) {
            // A colour sample covers two points across, so the border at w / 4 here matches w / 2
            // in the brightness: 80 and 160 for a width of 320.
            bool left = x < w / 4;
            u[x] = left ? 90 : 240;
            v[x] = left ? 240 : 110;
        }
    }
}

// Call it after the encoders are flushed. For MP4 this step writes the index, without which the
// file cannot be played.
std::string finish(Muxer& mux) {
    int rc = av_write_trailer(mux.oc);
    return rc < 0 ? fail("trailer", rc) : std::string{};
}

// Opens the file and writes the header, which may also replace the streams' time bases; encode
// therefore reads them anew for each packet.
std::string start_file(Muxer& mux, const std::string& path, bool index_at_front = false) {
    if (!(mux.oc->oformat->flags & AVFMT_NOFILE)) {
        int rc = avio_open(&mux.oc->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) return fail("open output", rc);
    }
    AVDictionary* options = nullptr;
    // This option makes the MP4 and MOV muxers move the index ahead of the media data when the
    // trailer is written.
    if (index_at_front) av_dict_set(&options, "movflags", "+faststart", 0);
    int rc = avformat_write_header(mux.oc, &options);
    // Writing the header removes the options it used and leaves the others in the dictionary, so
    // it is freed on success and failure alike.
    av_dict_free(&options);
    if (rc < 0) return fail("header", rc);
    mux.header_written = true;
    return {};
}

}  // namespace

// Returns an empty string on success. On failure it returns the reason, and a partly written file
// may remain at the path.
std::string write_video(const std::string& path, const Video& video) {
    // This level applies to the whole process, not just to this file.
    av_log_set_level(AV_LOG_ERROR);
    Muxer mux;
    if (auto e = open_muxer(mux, path, video.container.c_str()); !e.empty()) return e;
    const bool x264 = video.codec == "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(video.codec.c_str());
    if (codec == nullptr) return "no video encoder " + video.codec;
    Encoder venc;
    venc.stream = avformat_new_stream(mux.oc, nullptr);
    venc.ctx = avcodec_alloc_context3(codec);
    if (venc.stream == nullptr || venc.ctx == nullptr) return "video stream";
    venc.ctx->width = video.width;
    venc.ctx->height = video.height;
    // Motion JPEG wants the full-range flavour of the same layout.
    venc.ctx->pix_fmt = codec->id == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    // One tick lasts one picture, so the loop below can use the frame index as the pts.
    venc.ctx->time_base = AVRational{video.fps_den, video.fps};
    venc.ctx->framerate = AVRational{video.fps, video.fps_den};
    venc.ctx->gop_size = video.key_frame_every;
    venc.ctx->max_b_frames = video.b_frames;
    venc.ctx->thread_count = video.encoder_threads;
    if (mux.oc->oformat->flags & AVFMT_GLOBALHEADER) venc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (x264) {
        av_opt_set(venc.ctx->priv_data, "preset", "ultrafast", 0);
        // With scene cuts off and both key frame limits equal, key frames fall exactly every
        // key_frame_every pictures. A value of 300 in a clip of 300 pictures leaves a single one
        // at the start. b-adapt=0 likewise fixes the number of B-frames.
        std::string params = "scenecut=0:keyint=" + std::to_string(video.key_frame_every) +
                             ":min-keyint=" + std::to_string(video.key_frame_every) +
                             ":bframes=" + std::to_string(video.b_frames) + ":b-adapt=0";
        av_opt_set(venc.ctx->priv_data, "x264-params", params.c_str(), 0);
    } else {
        // The other encoders' fastest settings; options an encoder lacks are ignored.
        av_opt_set(venc.ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(venc.ctx->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(venc.ctx->priv_data, "cpu-used", 8, 0);
        av_opt_set(venc.ctx->priv_data, "x265-params", "log-level=error", 0);
        venc.ctx->bit_rate = 200000;
    }
    int rc = avcodec_open2(venc.ctx, codec, nullptr);
    if (rc < 0) return fail("open video encoder", rc);
    avcodec_parameters_from_context(venc.stream->codecpar, venc.ctx);
    venc.stream->time_base = venc.ctx->time_base;
    // The matrix must be attached before the header is written. The pictures themselves stay
    // unrotated; players turn them on display. The stream owns the memory.
    if (video.rotation_cw != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(venc.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (matrix == nullptr) return "display matrix";
        av_display_rotation_set(matrix, video.rotation_cw);  // takes the clockwise angle
    }
    // Declared ahead of the tone, which points to it, and after the muxer, so it is destroyed
    // before the muxer is.
    Encoder aenc;
    std::optional<ToneWriter> tone;
    if (video.sound) {
        const AVCodec* sound_codec = avcodec_find_encoder_by_name(video.sound_codec.c_str());
        if (sound_codec == nullptr) return "no audio encoder " + video.sound_codec;
        if (auto e = add_audio(mux, aenc, sound_codec->id, *video.sound); !e.empty()) return e;
        tone = ToneWriter{&aenc, *video.sound, static_cast<std::int64_t>(std::llround(video.seconds * video.sound->sample_rate))};
    }
    if (auto e = start_file(mux, path, video.index_at_front); !e.empty()) return e;

    const double rate = static_cast<double>(video.fps) / video.fps_den;
    // Even a length that rounds to no pictures gives one: 0.01 seconds at 30 is 0.3, which rounds
    // to 0 and is raised to 1.
    const int frames = std::max(1, static_cast<int>(std::lround(video.seconds * rate)));
    AVFrame* frame = av_frame_alloc();
    frame->width = video.width;
    frame->height = video.height;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return "video frame";
    }
    std::string error;
    for (int i = 0; i < frames && error.empty(); ++i) {
        // The encoder may still hold the last picture, for instance while it reorders B-frames.
        // This call copies the buffer in that case; otherwise painting would change a picture
        // already queued.
        if (av_frame_make_writable(frame) < 0) {
            error = "writable frame";
            break;
        }
        if (video.picture == Picture::NumberedFrames) paint_numbered(frame, i);
        else if (video.picture == Picture::IndexSquares) paint_index_squares(frame, i);
        else if (video.picture == Picture::BlockNoise) paint_block_noise(frame, i);
        else paint_red_blue(frame);
        frame->pts = i;
        error = encode(mux, venc, frame);
        // Sound follows the pictures up to the end of picture i, so the muxer has little to hold
        // back for interleaving. At 30 pictures and 48000 samples per second in frames of 1024,
        // picture 0 is followed by the frames at 0 and 0.021 seconds; the one at 0.043 waits.
        while (error.empty() && tone && !tone->done() && tone->next_time() <= static_cast<double>(i + 1) / rate) {
            error = tone->write_one(mux);
        }
    }
    av_frame_free(&frame);
    while (error.empty() && tone && !tone->done()) error = tone->write_one(mux);
    // Both encoders may hold back frames, so each is drained before the trailer; otherwise the end
    // of the clip would be lost. An earlier error skips all of these steps and is returned.
    if (error.empty()) error = encode(mux, venc, nullptr);
    if (error.empty() && tone) error = encode(mux, aenc, nullptr);
    if (error.empty()) error = finish(mux);
    return error;
}

// Writes a tone without video, in the container and codec that sound.file selects, with an
// optional cover picture.
std::string write_sound(const std::string& path, const Sound& sound) {
    av_log_set_level(AV_LOG_ERROR);
    Muxer mux;
    const char* format = "mp4";
    AVCodecID codec = AV_CODEC_ID_AAC;
    // AAC in MP4 is the starting point, and each case changes only what differs. Adts, for
    // example, keeps the AAC codec and swaps the container.
    switch (sound.file) {
        case SoundFile::Mp4Aac: break;
        case SoundFile::Adts: format = "adts"; break;
        case SoundFile::Wav: format = "wav"; codec = AV_CODEC_ID_PCM_S16LE; break;
        case SoundFile::Mp3: format = "mp3"; codec = AV_CODEC_ID_MP3; break;
        case SoundFile::Flac: format = "flac"; codec = AV_CODEC_ID_FLAC; break;
        case SoundFile::Aiff: format = "aiff"; codec = AV_CODEC_ID_PCM_S16BE; break;
        case SoundFile::OggVorbis: format = "ogg"; codec = AV_CODEC_ID_VORBIS; break;
        case SoundFile::OggOpus: format = "ogg"; codec = AV_CODEC_ID_OPUS; break;
        case SoundFile::MkvOpus: format = "matroska"; codec = AV_CODEC_ID_OPUS; break;
    }
    if (auto e = open_muxer(mux, path, format); !e.empty()) return e;
    Encoder aenc;
    if (auto e = add_audio(mux, aenc, codec, sound.tone); !e.empty()) return e;
    AVStream* cover = nullptr;
    // Declared outside the block because the buffer writes into it there, and the bytes are needed
    // again once the header is written.
    QByteArray png;
    if (sound.cover_art) {
        QImage art(64, 64, QImage::Format_RGB32);
        art.fill(Qt::green);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        art.save(&buffer, "PNG");
        // The picture is a second stream, marked as attached, so players show it as cover art and
        // not as video. It has no encoder: its parameters are set by hand and the PNG bytes go in
        // unchanged as one packet.
        cover = avformat_new_stream(mux.oc, nullptr);
        if (cover == nullptr) return "cover stream";
        cover->disposition |= AV_DISPOSITION_ATTACHED_PIC;
        cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        cover->codecpar->codec_id = AV_CODEC_ID_PNG;
        cover->codecpar->width = 64;
        cover->codecpar->height = 64;
        cover->time_base = AVRational{1, 90000};
    }
    if (auto e = start_file(mux, path, sound.index_at_front); !e.empty()) return e;
    if (cover != nullptr) {
        AVPacket* packet = av_packet_alloc();
        // The packet gets a buffer of its own, which the muxer can keep after png is gone.
        av_new_packet(packet, static_cast<int>(png.size()));
        std::memcpy(packet->data, png.constData(), static_cast<size_t>(png.size()));
        packet->stream_index = cover->index;
        packet->flags |= AV_PKT_FLAG_KEY;
        // Sent before any sound, because an MP3 file stores its cover in the tag at the front.
        int rc = av_interleaved_write_frame(mux.oc, packet);
        av_packet_free(&packet);
        if (rc < 0) return fail("cover art", rc);
    }
    ToneWriter tone{&aenc, sound.tone, static_cast<std::int64_t>(std::llround(sound.seconds * sound.tone.sample_rate))};
    std::string error;
    while (error.empty() && !tone.done()) error = tone.write_one(mux);
    if (error.empty()) error = encode(mux, aenc, nullptr);
    if (error.empty()) error = finish(mux);
    return error;
}

std::vector<Sample> samples() {
    // Builds a one-second clip; without a sound codec the video stays silent.
    auto video = [](const char* container, const char* codec, std::optional<const char*> sound_codec) {
        Video v;
        v.width = 112;  // eight points per stripe of NumberedFrames
        v.height = 64;
        v.seconds = 1;
        v.container = container;
        v.codec = codec;
        if (sound_codec) {
            v.sound = Tone{};
            v.sound->level = 0.5;
            v.sound_codec = *sound_codec;
        }
        return v;
    };
    auto sound = [](SoundFile file) {
        Sound s;
        s.file = file;
        s.tone.level = 0.5;
        return s;
    };
    // An entry with a video leaves its sound unused, and one without a video is a sound file;
    // write_sample chooses by that.
    std::vector<Sample> out = {
        {"h264-aac.mp4", video("mp4", "libx264", "aac"), {}},
        {"h264-bframes-rotated.mov", video("mov", "libx264", std::nullopt), {}},
        {"hevc-opus.mkv", video("matroska", "libx265", "libopus"), {}},
        {"vp9-opus.webm", video("webm", "libvpx-vp9", "libopus"), {}},
        {"vp8-vorbis.webm", video("webm", "libvpx", "libvorbis"), {}},
        {"av1-aac.mp4", video("mp4", "libaom-av1", "aac"), {}},
        // Not MP3 in AVI: the muxer moves every picture after the first by a frame to
        // make room for the encoder's delay, so the numbered frames would not line up.
        {"mpeg4-pcm.avi", video("avi", "mpeg4", "pcm_s16le"), {}},
        {"mjpeg.avi", video("avi", "mjpeg", std::nullopt), {}},
        {"aac.m4a", std::nullopt, sound(SoundFile::Mp4Aac)},
        {"aac.aac", std::nullopt, sound(SoundFile::Adts)},
        {"pcm.wav", std::nullopt, sound(SoundFile::Wav)},
        {"mp3-cover.mp3", std::nullopt, sound(SoundFile::Mp3)},
        {"flac.flac", std::nullopt, sound(SoundFile::Flac)},
        {"pcm.aiff", std::nullopt, sound(SoundFile::Aiff)},
        {"vorbis.ogg", std::nullopt, sound(SoundFile::OggVorbis)},
        {"opus.opus", std::nullopt, sound(SoundFile::OggOpus)},
        {"opus.mka", std::nullopt, sound(SoundFile::MkvOpus)},
    };
    // These lines address entries by position: 1 is the rotated MOV and 11 the MP3 with a cover.
    // Inserting or moving a row above them means changing these numbers too.
    out[1].video->b_frames = 2;
    out[1].video->rotation_cw = 90;
    out[11].sound.cover_art = true;
    return out;
}

std::string write_sample(const std::string& path, const Sample& sample) {
    return sample.video ? write_video(path, *sample.video) : write_sound(path, sample.sound);
}

// Reads the number painted by paint_numbered or numbered_picture. A null image, one narrower than
// 14 points or one with wrong markers gives -1.
int frame_number(const QImage& image) {
    if (image.isNull() || image.width() < stripes) return -1;
    auto bright = [&](int s) {
        // Samples the middle of a stripe, away from edges blurred by compression. At a width of
        // 320, stripe 0 is read at x = 11 and stripe 13 at x = 308.
        int x = (2 * s + 1) * image.width() / (2 * stripes);
        int y = image.height() / 2;
        int sum = 0;
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            // Averages three rows around the middle to even out coding noise. The clamp keeps very
            // low pictures in range by reading a row more than once.
            int yy = std::clamp(y + dy, 0, image.height() - 1);
            sum += qGray(image.pixel(x, yy));
            ++count;
        }
        return sum / count > 128;
    };
    if (!bright(0) || bright(stripes - 1)) return -1;
    int number = 0;
    // Each step shifts in the next lower bit: the last three stripes bright, dark, bright end in
    // binary 101, which is 5.
    for (int s = 1; s <= stripe_bits; ++s) number = (number << 1) | (bright(s) ? 1 : 0);
    return number;
}

// The same stripes as paint_numbered, drawn straight into an image without encoding. The two
// formulas must stay alike, or frame_number would no longer read both.
QImage numbered_picture(int number, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            int s = x * stripes / image.width();
            bool bright;
            if (s == 0) bright = true;
            else if (s == stripes - 1) bright = false;
            else bright = ((number >> (stripe_bits - s)) & 1) != 0;
            row[x] = bright ? qRgb(235, 235, 235) : qRgb(16, 16, 16);
        }
    }
    return image;
}

// Collects facts about a file by reading its packets, without decoding pictures itself. Check
// error first: after a failed open the other fields keep their defaults.
Probe probe(const std::string& path) {
    Probe p;
    AVFormatContext* ic = nullptr;
    // A failed open frees the context itself, so there is nothing to close on this path.
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
        p.error = "open";
        return p;
    }
    // This failure is recorded, but the streams known so far are still described.
    if (avformat_find_stream_info(ic, nullptr) < 0) p.error = "stream info";
    p.format = ic->iformat->name;
    int video = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* s = ic->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++p.audio_streams;
        if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        // Further video streams are only counted; the details and packet counts describe the
        // first. An attached cover picture counts as a video stream too.
        if (++p.video_streams > 1) continue;
        video = static_cast<int>(i);
        p.video_codec = avcodec_get_name(s->codecpar->codec_id);
        p.width = s->codecpar->width;
        p.height = s->codecpar->height;
        p.rate_num = s->avg_frame_rate.num;
        p.rate_den = s->avg_frame_rate.den;
        const char* pf = av_get_pix_fmt_name(static_cast<AVPixelFormat>(s->codecpar->format));
        p.pixel_format = pf ? pf : "";
        // Ticks times the time base give seconds: 15360 ticks of 1/15360 make 1.0. An unknown
        // duration leaves the default.
        if (s->duration != AV_NOPTS_VALUE) p.duration = static_cast<double>(s->duration) * av_q2d(s->time_base);
        size_t size = 0;
        // Only the presence of a rotation matrix is noted, not its angle.
        p.display_matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size) != nullptr;
    }
    AVPacket* packet = av_packet_alloc();
    // Without a video stream nothing is read. The end of the file and a read error both end the
    // loop, and neither sets error.
    while (video >= 0 && av_read_frame(ic, packet) >= 0) {
        if (packet->stream_index == video) {
            ++p.packets;
            if (packet->flags & AV_PKT_FLAG_KEY) ++p.key_packets;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ic);
    return p;
}

// Reads the squares from a picture that may be scaled and shifted: left and top give the corner of
// the first square, scale the size relative to the painted one.
int square_index(const QImage& image, double scale, int left, int top) {
    // Written as a negation so that a NaN scale is refused as well.
    if (image.isNull() || !(scale > 0)) return -1;
    int index = 0;
    for (int k = 0; k < index_square_count; ++k) {
        const int x = left + static_cast<int>((k * index_square_size + index_square_size / 2) * scale);
        const int y = top + static_cast<int>(index_square_size / 2 * scale);
        // One square outside the image makes the whole index unreadable, so no partial number is
        // returned.
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return -1;
        const int g = qGray(image.pixel(x, y));
        if (g > 90 && g < 170) return -1;  // the grey of the picture, not a square
        // Values up to 90 count as 0 and values from 170 as 1, which leaves room for coding losses
        // around 16 and 235.
        index = (index << 1) | (g >= 170 ? 1 : 0);
    }
    return index;
}

// Replaces an existing file. Binary mode keeps the bytes unchanged where text mode would convert
// line ends.
bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace kestrova::mediakit::fixtures
