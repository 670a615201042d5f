/*
 * Adds, deletes, renames, lists and jumps to markers of the active sequence, and fails if there is
 * none. Markers are addressed by the id that add_marker returns, so a name need not be unique.
 * Renaming and jumping look the marker up first and fail if it is missing. Jumping leaves the
 * sequence alone and moves the playhead in the context.
 */
#include "ve_tools/marker_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::marker_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::marker_ops"); }

constexpr std::string_view marker_not_found_text = "Marker not found";

// Maps colour by colour instead of casting, so the two enums need not share an order. A value
// outside the listed ones falls back to Blue.
ve_core::SequenceMarkerColor model_color(MarkerColor c) {
    switch (c) {
        case MarkerColor::Red: return ve_core::SequenceMarkerColor::Red;
        case MarkerColor::Orange: return ve_core::SequenceMarkerColor::Orange;
        case MarkerColor::Yellow: return ve_core::SequenceMarkerColor::Yellow;
        case MarkerColor::Green: return ve_core::SequenceMarkerColor::Green;
        case MarkerColor::Cyan: return ve_core::SequenceMarkerColor::Cyan;
        case MarkerColor::Blue: return ve_core::SequenceMarkerColor::Blue;
        case MarkerColor::Purple: return ve_core::SequenceMarkerColor::Purple;
        case MarkerColor::Pink: return ve_core::SequenceMarkerColor::Pink;
        case MarkerColor::White: return ve_core::SequenceMarkerColor::White;
    }
    return ve_core::SequenceMarkerColor::Blue;
}

// The log's form of an optional colour: None, or Some(Red).
std::string color_debug(const std::optional<MarkerColor>& c) {
    // Indexed by the enum's value, so the order must follow MarkerColor.
    static constexpr std::string_view names[] = {"Red",  "Orange", "Yellow", "Green", "Cyan",
                                                 "Blue", "Purple", "Pink",   "White"};
    if (!c) return "None";
    return fmt::format("Some({})", names[static_cast<std::size_t>(*c)]);
}

}  // namespace

OpResult add_marker(EditingContext& ctx, AddMarkerParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("time", p.time); !r) return ve_core::unexpected(std::move(r.error()));
    // The name is passed without std::move because the log line at the end still reads it. The
    // comment is not used again and can be moved.
    auto marker = ve_core::Marker::make(p.name, p.time);
    // Without a colour or comment in the parameters, the marker keeps what Marker::make gave it.
    if (p.color) marker.color = model_color(*p.color);
    if (p.comment) marker.comment = std::move(*p.comment);
    // Copied before the marker is moved into the sequence, since marker.id can no longer be relied
    // on after that.
    std::string id = marker.id;
    s->add_marker(std::move(marker));
    log().info("Added marker '{}' at {:.2f}s with color {}", p.name, p.time, color_debug(p.color));
    return output::ClipId{std::move(id)};
}

// Unlike rename_marker, this does not look the marker up first, so an id that matches nothing
// still ends in Ok.
OpResult delete_marker(EditingContext& ctx, DeleteMarkerParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    s->remove_marker(p.marker_id);
    log().info("Deleted marker {}", p.marker_id);
    return output::Ok{};
}

OpResult rename_marker(EditingContext& ctx, RenameMarkerParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    // Points to the marker inside the sequence, so setting the name below changes the stored one.
    ve_core::Marker* m = s->marker_mut(p.marker_id);
    if (m == nullptr) return op_failure(marker_not_found_text);
    m->name = p.name;
    log().info("Renamed marker {} to '{}'", p.marker_id, p.name);
    return output::Ok{};
}

// The caller gets just the number of markers; their ids, names and times go to the debug log.
OpResult list_markers(EditingContext& ctx) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    auto& logger = log();
    // Asked once up front, so the markers are not walked through when debug output is off.
    if (logger.should_log(spdlog::level::debug)) {
        for (const auto& m : s->markers) logger.debug("Marker: {} '{}' at {:.2f}s", m.id, m.name, m.time);
    }
    return output::Count{s->markers.size()};
}

// The playhead is set after both lookups have succeeded, so a failed jump leaves it where it was.
// A marker at -2 moves it to 0, while the log still shows the stored -2.
OpResult go_to_marker(EditingContext& ctx, GoToMarkerParams&& p) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    const ve_core::Marker* m = s->marker(p.marker_id);
    if (m == nullptr) return op_failure(marker_not_found_text);
    // A stored time that is not a number leaves the playhead at 0.
    ctx.playback.playhead = std::fmax(m->time, 0.0);
    log().info("Jumped to marker {} at {:.2f}s", p.marker_id, m->time);
    return output::Ok{};
}

}  // namespace ve_tools::marker_ops
