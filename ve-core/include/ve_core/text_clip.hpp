/*
 * Declares the record for a piece of styled text on a timeline, with an optional mask, and the
 * functions that carry it to and from JSON. Readers return a json::Result, so a failure reaches
 * the caller as a value. The EnumNames specialisations list the JSON spellings in enumerator
 * order, so an enum and its names must change together.
 */
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/json/kinds.hpp"
#include "ve_core/polygon.hpp"

namespace ve_core {

enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class VerticalAlign : std::uint8_t { Top, Middle, Bottom };

struct TextMask {
    PolygonList polygons;
    bool inverted = false;
    float feather = 0;
    std::string object_class;
    bool auto_track = false;
    // Runtime only: never written, empty after every read.
    std::map<std::uint64_t, PolygonList> tracked_polygons;
    // Compares tracked_polygons too, so a mask with tracking results differs from the same mask
    // read back from JSON.
    friend bool operator==(const TextMask&, const TextMask&) = default;

    // null gives none.
    static json::Result<std::optional<TextMask>> read_json(json::Source& s);
};

struct TextClip {
    std::string id;
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    double timeline_duration = 0;
    std::string text;
    std::string font;
    float font_size = 0;
    std::string color;
    std::optional<std::string> background_color;
    // A default-built clip is centred both ways and opaque, but font_size stays 0 until set.
    TextAlign align = TextAlign::Center;
    VerticalAlign vertical_align = VerticalAlign::Middle;
    float position_x = 0;
    float position_y = 0;
    float opacity = 1;
    bool bold = false;
    bool italic = false;
    std::optional<std::string> stroke_color;
    float stroke_width = 0;
    bool shadow = false;
    std::optional<TextMask> mask;
    // Exact, member by member: a NaN in a numeric field makes a clip unequal even to itself.
    friend bool operator==(const TextClip&, const TextClip&) = default;
};

json::Result<TextClip> read_text_clip_json(json::Source& s);
void write_text_clip_json(json::Writer& w, const TextClip& clip);
json::Result<std::vector<TextClip>> read_json_text_clip_list(json::Source& s);
json::Result<TextAlign> read_json_text_align(json::Source& s);
json::Result<VerticalAlign> read_json_vertical_align(json::Source& s);

}  // namespace ve_core

template <>
struct ve_core::json::EnumNames<ve_core::TextAlign> {
    static constexpr std::string_view names[] = {"left", "center", "right"};
};
template <>
struct ve_core::json::EnumNames<ve_core::VerticalAlign> {
    static constexpr std::string_view names[] = {"top", "middle", "bottom"};
};
