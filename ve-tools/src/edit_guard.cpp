/*
 * Checks numbers and clip timings and returns either an empty success or a refusal with a text for
 * the user. The check_clip overloads feed each clip type's fields into check_times, and
 * check_clips runs them over a batch of pending writes. The functions only read the clips, so
 * callers must run them before committing an edit for the refusal text to hold true.
 */
#include "ve_tools/edit_guard.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace ve_tools {
namespace {

GuardResult refuse(std::string text) { return ve_core::unexpected(ToolFailure{std::move(text)}); }

// source is empty for clips without a source range, and other_finite carries the verdict on
// further numbers of the clip.
GuardResult check_times(std::string_view id, double start, double duration,
                        std::optional<std::pair<double, double>> source, bool other_finite) {
    // This must come first: comparisons with NaN are false, so a NaN duration would slip past the
    // tests below.
    const bool finite = std::isfinite(start) && std::isfinite(duration) && other_finite &&
                        (!source || (std::isfinite(source->first) && std::isfinite(source->second)));
    if (!finite) {
        return refuse(fmt::format(
            "Edit refused: clip {} would hold a number that is not finite. Nothing was changed.", id));
    }
    if (duration <= 0) {
        return refuse(fmt::format(
            "Edit refused: clip {} would last {:.2f}s; a clip must last longer than 0s. Nothing was changed.", id,
            duration));
    }
    if (start < 0) {
        return refuse(fmt::format(
            "Edit refused: clip {} would start at {:.2f}s, before the start of the timeline. Nothing was changed.",
            id, start));
    }
    // An empty range is refused too: 2s..2s fails, 0s..2s passes.
    if (source && (source->first < 0 || source->second <= source->first)) {
        return refuse(fmt::format("Edit refused: clip {} would play source {:.2f}s..{:.2f}s; a source range must "
                                  "start at 0s or later and end after it starts. Nothing was changed.",
                                  id, source->first, source->second));
    }
    return {};
}

}  // namespace

GuardResult require_finite(std::string_view key, double value) {
    if (std::isfinite(value)) return {};
    return refuse(fmt::format("Invalid {}: not a finite number", key));
}

GuardResult check_track_index(std::uint64_t index) {
    if (index <= ve_core::max_track_index) return {};
    return refuse(std::string(track_index_out_of_range_text));
}

// Speed need only be finite; zero and negative values pass.
GuardResult check_clip(const ve_core::VideoClip& c) {
    return check_times(c.id, c.timeline_start, c.timeline_duration, std::pair(c.source_in, c.source_out),
                       std::isfinite(c.speed));
}

GuardResult check_clip(const ve_core::AudioClip& c) {
    return check_times(c.id, c.timeline_start, c.timeline_duration, std::pair(c.source_in, c.source_out), true);
}

GuardResult check_clip(const ve_core::TextClip& c) {
    return check_times(c.id, c.timeline_start, c.timeline_duration, std::nullopt, true);
}

// Stops at the first refusal, so only one clip is reported. The pointers must not be null.
GuardResult check_clips(const ClipWrites& writes) {
    for (const auto* c : writes.video) {
        if (auto r = check_clip(*c); !r) return r;
    }
    for (const auto* c : writes.audio) {
        if (auto r = check_clip(*c); !r) return r;
    }
    for (const auto* c : writes.text) {
        if (auto r = check_clip(*c); !r) return r;
    }
    return {};
}

}  // namespace ve_tools
