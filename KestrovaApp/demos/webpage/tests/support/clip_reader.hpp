/*
 * Opens a recorded clip, copies its stream parameters into a plain struct, then walks the packets
 * of the first video stream without decoding a picture. Packets come in file order, so they are
 * collected first, and only after sorting by presentation time are the times and key frame numbers
 * derived from them.
 */
#pragma once
// Reads back what a recorded clip holds, packet by packet, through the media kit.
#include "mediakit/media_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <string>
#include <vector>

namespace kestrova::demos::testing {

struct ClipFacts {
    int videoStreams = 0;
    int audioStreams = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int pixelFormat = -1;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    double duration = 0;
    std::vector<double> presentationTimes;  // seconds, in presentation order
    std::vector<int> keyFrames;             // frame numbers in presentation order
    std::int64_t payloadBytes = 0;
};

// False means the file did not open or holds no video stream; in the second case the stream counts
// and duration are already set. The vectors and payloadBytes are added to, not reset, so pass a
// fresh ClipFacts for each clip.
inline bool readClip(const std::string& path, ClipFacts& facts) {
    auto file = mediakit::MediaFile::open(path);
    if (!file.has_value()) return false;
    facts.videoStreams = file->video_track_count();
    facts.audioStreams = file->audio_track_count();
    facts.duration = file->duration();
    AVFormatContext* ctx = file->context();
    const int index = file->first_video_stream();
    if (index < 0) return false;
    AVStream* stream = ctx->streams[index];
    facts.codec = stream->codecpar->codec_id;
    facts.pixelFormat = stream->codecpar->format;
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    facts.frameRate = stream->avg_frame_rate;
    struct Packet {
        std::int64_t pts;
        bool key;
    };
    std::vector<Packet> packets;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == index) {
            packets.push_back({packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
            facts.payloadBytes += packet->size;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Reordered frames are stored in decoding order, so an index is a frame number only after this
    // sort.
    std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    for (size_t i = 0; i < packets.size(); ++i) {
        // A pts counts ticks of the stream's time base: with 1/12288, a pts of 1024 becomes 1/12
        // s.
        facts.presentationTimes.push_back(static_cast<double>(packets[i].pts) * av_q2d(stream->time_base));
        if (packets[i].key) facts.keyFrames.push_back(static_cast<int>(i));
    }
    return true;
}

}  // namespace kestrova::demos::testing
