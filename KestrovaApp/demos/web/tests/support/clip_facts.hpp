/*
 * Opens a clip and reports the facts tests compare. Codec, size and rate come from the stream's
 * description, while the frame count comes from reading the file to its end without decoding.
 */
#pragma once
// What a written clip holds, read back through the media kit.
#include "mediakit/media_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace kestrova::demos::testing {

struct ClipFacts {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    double fps = 0;
    int frames = 0;
};

// Pass fresh facts: the count is added to whatever frames already holds.
inline bool readClip(const std::string& path, ClipFacts& facts) {
    auto file = mediakit::MediaFile::open(path);
    if (!file.has_value()) return false;
    AVFormatContext* ctx = file->context();
    const int index = file->first_video_stream();
    if (index < 0) return false;
    AVStream* stream = ctx->streams[index];
    facts.codec = stream->codecpar->codec_id;
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    facts.fps = av_q2d(stream->avg_frame_rate);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
        // Each packet of the video stream counts as one frame; other streams are skipped.
        if (packet->stream_index == index) ++facts.frames;
        // Releases the packet's data before the next read reuses the packet.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return true;
}

}  // namespace kestrova::demos::testing
