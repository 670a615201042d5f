#pragma once
// What the kit's FFmpeg users share: safe opening, decoder set-up, owning handles.
#include "mediakit/media_error.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>

namespace kestrova::mediakit::detail {

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
// An output context: its file (when opened) closed, then the context freed.
struct OutputCloser {
    void operator()(AVFormatContext* c) const {
        if (c == nullptr) return;
        if (c->pb != nullptr) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// Routes FFmpeg's own log to the kit's logger (once per process).
void install_log_route();

// Opens `path` (already checked) through the file protocol only, with the demuxer
// whitelist, a stop-aware interrupt callback, and stream information read.
MediaResult<FormatPtr> open_format(const std::string& path);

// Opens a decoder for stream `index` with at most `threads` threads.
MediaResult<CodecPtr> open_decoder(AVFormatContext* format, int index, int threads);

bool is_attached_picture(const AVStream* stream);

// Flushes a file or folder to the disk; false when it could not be opened or synced.
bool sync_path(const std::string& path, bool directory);

void count_decoder_opened();

}  // namespace kestrova::mediakit::detail
