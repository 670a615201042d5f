/*
 * Gives FFmpeg frames, packets, codec contexts and resamplers unique_ptr owners, so an early
 * return releases them through the matching library call.
 */
#pragma once
// Owning handles for the FFmpeg objects that decoders keep between calls.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <memory>

namespace kestrova::mediakit {

struct FrameDeleter {
    // av_frame_free takes the pointer's address and sets it to null, which here clears only the
    // by-value parameter.
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

}  // namespace kestrova::mediakit
