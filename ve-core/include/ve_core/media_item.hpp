#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/json/source.hpp"

namespace ve_core {

struct VideoStreamInfo {
    std::uint64_t index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double frame_rate = 0;
    std::string codec;
    friend bool operator==(const VideoStreamInfo&, const VideoStreamInfo&) = default;

    // A JSON array of video streams.
    static json::Result<std::vector<VideoStreamInfo>> read_json(json::Source& s);
};

struct AudioStreamInfo {
    std::uint64_t index = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::string codec;
    friend bool operator==(const AudioStreamInfo&, const AudioStreamInfo&) = default;

    // A JSON array of audio streams.
    static json::Result<std::vector<AudioStreamInfo>> read_json(json::Source& s);
};

// One entry of a project's media pool.
struct MediaItem {
    std::string id;
    std::string path;  // the bytes of the path's text
    std::string name;
    double duration = 0;
    std::vector<VideoStreamInfo> video_streams;
    std::vector<AudioStreamInfo> audio_streams;
    std::optional<std::string> content_description;
    std::optional<std::string> cached_content_hash;
    std::optional<std::uint64_t> cached_file_size;
    std::optional<__int128> cached_file_mtime_ns;
    bool is_still = false;
    friend bool operator==(const MediaItem&, const MediaItem&) = default;

    static json::Result<MediaItem> read_json(json::Source& s);
};

// Ordered byte-wise by media id, so every walk over the pool is deterministic.
using MediaPool = std::map<std::string, MediaItem, std::less<>>;

json::Result<MediaPool> read_media_pool_json(json::Source& s);

}  // namespace ve_core
