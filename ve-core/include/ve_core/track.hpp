#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ve_core/json/kinds.hpp"

namespace ve_core {

enum class TrackKind { Video, Audio };

// The highest track index a clip may carry: editing refuses beyond it and the
// timeline conversion rejects it, so tracks are never appended without bound.
inline constexpr std::uint64_t max_track_index = 999;

struct Track {
    std::string id;
    TrackKind kind = TrackKind::Video;
    std::string name;
    bool is_muted = false;
    bool is_locked = false;
    float height = 0;
    friend bool operator==(const Track&, const Track&) = default;

    // The track for a zero-based list position: "V1", height 80 for position 0.
    static Track new_video(std::size_t position);
    static Track new_audio(std::size_t position);
};

json::Result<TrackKind> read_json_track_kind(json::Source& s);
json::Result<std::vector<Track>> read_json_track_list(json::Source& s);

}  // namespace ve_core

template <>
struct ve_core::json::EnumNames<ve_core::TrackKind> {
    static constexpr std::string_view names[] = {"Video", "Audio"};
};
