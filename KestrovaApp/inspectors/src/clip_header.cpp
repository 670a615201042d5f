/*
 * Builds what the head of the inspector says about a clip: a summary line, the choice of tile and
 * a short list of times. Each function works from the clip alone and keeps no state. The media
 * kind decides first, and thumbnails count only for video and images.
 */
#include "inspectors/clip_header.hpp"

#include "render/timecode.hpp"

#include <fmt/format.h>

namespace kestrova::inspectors {

using editor_model::MediaKind;

namespace {

// The switch has no default, so compilers can warn when a kind is added. The return after it
// covers values outside the enum.
std::string kindWord(MediaKind kind) {
    switch (kind) {
        case MediaKind::video: return "Video";
        case MediaKind::audio: return "Audio";
        case MediaKind::image: return "Image";
        case MediaKind::text: return "Text";
    }
    return "Video";
}

}  // namespace

// Audio lanes are lettered A and the other kinds V. Tracks count from 0 but are shown from 1, so a
// video on track 0 reads "V1" between its kind word and its duration.
std::string headerSummary(const editor_model::TimelineClip& clip) {
    const char lane = clip->kind == MediaKind::audio ? 'A' : 'V';
    // Widened so the largest lane number still reads one above it.
    return fmt::format("{}  \u00B7  {}{}  \u00B7  {}", kindWord(clip->kind), lane,
                       static_cast<long long>(clip->track) + 1, render::timecode(clip->duration));
}

HeaderTile headerTile(const editor_model::TimelineClip& clip) {
    switch (clip->kind) {
        case MediaKind::text: return HeaderTile::textMark;
        case MediaKind::audio: return HeaderTile::waveform;
        case MediaKind::video:
        case MediaKind::image: break;
    }
    // Reached by video and images alone: without a first thumbnail they fall back to the film
    // tile.
    return clip->thumbs.first() ? HeaderTile::thumbnail : HeaderTile::film;
}

std::string tileName(HeaderTile tile) {
    switch (tile) {
        case HeaderTile::textMark: return "text";
        case HeaderTile::waveform: return "waveform";
        case HeaderTile::thumbnail: return "thumbnail";
        case HeaderTile::film: return "film";
    }
    return "film";
}

std::vector<InfoRow> infoRows(const editor_model::TimelineClip& clip) {
    std::vector<InfoRow> rows{{"Start", render::timecode(clip->start)},
                              {"Duration", render::timecode(clip->duration)}};
    // Images and texts get two rows, since sourceIn is shown just for kinds that play from a
    // position in a source.
    if (clip->kind == MediaKind::video || clip->kind == MediaKind::audio) {
        rows.push_back({"Trim in", render::timecode(clip->sourceIn)});
    }
    return rows;
}

}  // namespace kestrova::inspectors
