#pragma once

#include "editor_model/timeline_clip.hpp"

#include <string>
#include <vector>

namespace kestrova::inspectors {

// "Video  ·  V1  ·  0:05.00": kind, lane (A for audio, V for the rest, counted
// from 1) and length.
std::string headerSummary(const editor_model::TimelineClip& clip);

// What the header's tile shows.
enum class HeaderTile {
    textMark,   // "Aa", for text clips
    waveform,   // the waveform symbol, for audio clips
    thumbnail,  // the first thumbnail, for pictures that have one
    film,       // the film symbol, for pictures without
};

HeaderTile headerTile(const editor_model::TimelineClip& clip);
// "text", "waveform", "thumbnail" or "film", as the views name the tile.
std::string tileName(HeaderTile tile);

struct InfoRow {
    std::string label;
    std::string value;
    friend bool operator==(const InfoRow&, const InfoRow&) = default;
};

// Start and Duration for every clip, and Trim in for video and audio clips.
std::vector<InfoRow> infoRows(const editor_model::TimelineClip& clip);

}  // namespace kestrova::inspectors
