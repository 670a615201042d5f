/*
 * Holds the markers of a sequence as plain values and declares the JSON readers for a marker list
 * and a marker's color.
 */
#pragma once
#include <optional>
#include <string>

#include "ve_core/json/kinds.hpp"

namespace ve_core {

// Declaration order is the palette order; a new marker is blue.
enum class SequenceMarkerColor { Blue, Red, Orange, Yellow, Green, Cyan, Purple, Pink, White };

struct Marker {
    std::string id;
    double time = 0;
    std::string name;
    SequenceMarkerColor color = SequenceMarkerColor::Blue;
    std::optional<std::string> comment;
    friend bool operator==(const Marker&, const Marker&) = default;
};

json::Result<SequenceMarkerColor> read_json_marker_color(json::Source& s);
json::Result<std::vector<Marker>> read_json_marker_list(json::Source& s);

}  // namespace ve_core

template <>
struct ve_core::json::EnumNames<ve_core::SequenceMarkerColor> {
    // Listed in the enumerators' order, so index 5 is both Cyan and "cyan"; a color added or moved
    // there needs the same change here.
    static constexpr std::string_view names[] = {"blue", "red", "orange", "yellow", "green",
                                                 "cyan", "purple", "pink", "white"};
};
