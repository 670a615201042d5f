/*
 * Turns one recorded project change into a line of text and sorts changes into added, removed or
 * modified. The text comes from visiting the payload with one overload per kind of change, where a
 * leading plus, minus or tilde shows the class. Two separate classifications exist: one goes by
 * enumerator name and covers every kind, the other goes by numeric value and leaves some kinds
 * out.
 */
#include "ve_core/change.hpp"

#include <limits>

#include <fmt/format.h>

#include "ve_core/model_debug_names.hpp"

namespace ve_core {

namespace {

// Counted in bytes, not characters, and without the dots that are added after a cut.
constexpr std::size_t diff_text_limit = 20;

// One-based, without wrapping for the largest index.
std::string track_number(std::uint64_t track_index) {
    // Adding one to the largest 64-bit value would wrap to 0, so its successor is spelled out as
    // text.
    if (track_index == std::numeric_limits<std::uint64_t>::max()) return "18446744073709551616";
    return fmt::format("{}", track_index + 1);
}

// The view points into the optional's own string, so it may be used only while that optional
// lives; the callers here use it within a single format call.
std::string_view transition_or_none(const std::optional<std::string>& name) {
    return name.has_value() ? std::string_view(*name) : std::string_view("none");
}

// std::visit needs a match for every payload type, so a new kind of change will not compile until
// it gets an overload here.
struct TextOf {
    std::string operator()(const Change::VideoClipAdded& c) const {
        return fmt::format("+ Added video clip on V{} at {:.1f}s ({:.1f}s)", track_number(c.track_index), c.start,
                           c.duration);
    }
    std::string operator()(const Change::VideoClipRemoved& c) const {
        return fmt::format("- Removed video clip from V{} at {:.1f}s", track_number(c.track_index), c.start);
    }
    std::string operator()(const Change::AudioClipAdded& c) const {
        return fmt::format("+ Added audio clip on A{} at {:.1f}s ({:.1f}s)", track_number(c.track_index), c.start,
                           c.duration);
    }
    std::string operator()(const Change::AudioClipRemoved& c) const {
        return fmt::format("- Removed audio clip from A{} at {:.1f}s", track_number(c.track_index), c.start);
    }
    std::string operator()(const Change::TextClipAdded& c) const {
        return fmt::format("+ Added text clip on V{} at {:.1f}s", track_number(c.track_index), c.start);
    }
    std::string operator()(const Change::TextClipRemoved& c) const {
        return fmt::format("- Removed text clip from V{} at {:.1f}s", track_number(c.track_index), c.start);
    }
    std::string operator()(const Change::ClipMoved& c) const {
        return fmt::format("~ Moved clip: track {} @ {:.1f}s \u2192 track {} @ {:.1f}s", track_number(c.from_track),
                           c.from_start, track_number(c.to_track), c.to_start);
    }
    std::string operator()(const Change::ClipTrimmed& c) const {
        return fmt::format("~ Trimmed clip: {:.1f}s \u2192 {:.1f}s", c.old_duration, c.new_duration);
    }
    std::string operator()(const Change::SpeedChanged& c) const {
        return fmt::format("~ Speed changed: {:.2f}x \u2192 {:.2f}x", c.old_speed, c.new_speed);
    }
    std::string operator()(const Change::TransformChanged& c) const {
        return fmt::format("~ Transform {}: {} \u2192 {}", c.property, c.old_value, c.new_value);
    }
    std::string operator()(const Change::VolumeChanged& c) const {
        // The product is taken in 32-bit arithmetic, as the volume is stored.
        const float old_percent = c.old_volume * 100.0f;
        // For example a stored volume of 0.5 becomes 50 and prints as "50%".
        const float new_percent = c.new_volume * 100.0f;
        return fmt::format("~ Volume: {:.0f}% \u2192 {:.0f}%", old_percent, new_percent);
    }
    std::string operator()(const Change::PanChanged& c) const {
        return fmt::format("~ Pan: {:.1f} \u2192 {:.1f}", c.old_pan, c.new_pan);
    }
    std::string operator()(const Change::MuteChanged& c) const { return c.muted ? "~ Muted" : "~ Unmuted"; }
    std::string operator()(const Change::TransitionChanged& c) const {
        return fmt::format("~ Transition {}: {} \u2192 {}", c.edge, transition_or_none(c.old_transition),
                           transition_or_none(c.new_transition));
    }
    std::string operator()(const Change::EffectAdded& c) const { return "+ Added effect: " + c.effect; }
    std::string operator()(const Change::EffectRemoved& c) const { return "- Removed effect: " + c.effect; }
    std::string operator()(const Change::TrackAdded& c) const {
        return fmt::format("+ Added {} track: {}", track_kind_debug_name(c.kind), c.name);
    }
    std::string operator()(const Change::TrackRemoved& c) const {
        return fmt::format("- Removed {} track: {}", track_kind_debug_name(c.kind), c.name);
    }
    std::string operator()(const Change::MarkerAdded& c) const {
        return fmt::format("+ Added marker \"{}\" at {:.1f}s", c.name, c.time);
    }
    std::string operator()(const Change::MarkerRemoved& c) const {
        return fmt::format("- Removed marker \"{}\" at {:.1f}s", c.name, c.time);
    }
    std::string operator()(const Change::MediaAdded& c) const { return "+ Added media: " + c.name; }
    std::string operator()(const Change::MediaRemoved& c) const { return "- Removed media: " + c.name; }
    std::string operator()(const Change::TextChanged& c) const {
        // Each side is shortened on its own, so a long old text does not cost the new text any
        // room.
        return fmt::format("~ Text: \"{}\" \u2192 \"{}\"", truncate_for_diff(c.old_text), truncate_for_diff(c.new_text));
    }
    std::string operator()(const Change::OtherProjectChanges&) const { return "~ Other project changes"; }
};

}  // namespace

std::string_view change_class_text(ChangeClass c) {
    switch (c) {
        case ChangeClass::Added: return "added";
        case ChangeClass::Removed: return "removed";
        case ChangeClass::Modified: return "modified";
    }
    // Reached only by a value outside the enumerators, which then counts as modified.
    return "modified";
}

// Goes by the enumerator's number: 0, 2 and 4 are added, 1, 3 and 5 removed, 6 to 15 modified, and
// anything above has no class. Reordering ChangeKind, or inserting into it, therefore changes the
// result without a compile error. Callers must handle the empty optional.
std::optional<ChangeClass> history_count_class(ChangeKind kind) {
    const auto n = static_cast<unsigned>(kind);
    if (n == 0 || n == 2 || n == 4) return ChangeClass::Added;
    if (n == 1 || n == 3 || n == 5) return ChangeClass::Removed;
    if (n >= 6 && n <= 15) return ChangeClass::Modified;
    return std::nullopt;
}

// Returns the text unchanged up to the limit, else a prefix with three dots, so the result is at
// most 23 bytes long. For example, if a two-byte character fills bytes 19 and 20, the cut moves
// from 20 back to 19 and the whole character is dropped.
std::string truncate_for_diff(std::string_view text) {
    if (text.size() <= diff_text_limit) return std::string(text);
    // The text is longer than the limit here, so text[cut] is a valid byte: the first one that
    // would be dropped. If it continues a character, the cut falls inside that character.
    std::size_t cut = diff_text_limit;
    // Back over at most three continuation bytes, so a character is never split.
    for (int steps = 0; steps < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++steps) {
        --cut;
    }
    std::string out(text.substr(0, cut));
    out += "...";
    return out;
}

// Lists the added and removed kinds by name and lets everything else fall to modified. A new kind
// that adds or removes something must be listed, or it is counted as modified.
ChangeClass Change::change_class() const {
    switch (kind()) {
        case ChangeKind::VideoClipAdded:
        case ChangeKind::AudioClipAdded:
        case ChangeKind::TextClipAdded:
        case ChangeKind::EffectAdded:
        case ChangeKind::TrackAdded:
        case ChangeKind::MarkerAdded:
        case ChangeKind::MediaAdded: return ChangeClass::Added;
        case ChangeKind::VideoClipRemoved:
        case ChangeKind::AudioClipRemoved:
        case ChangeKind::TextClipRemoved:
        case ChangeKind::EffectRemoved:
        case ChangeKind::TrackRemoved:
        case ChangeKind::MarkerRemoved:
        case ChangeKind::MediaRemoved: return ChangeClass::Removed;
        default: return ChangeClass::Modified;
    }
}

// The payload alone decides the wording; kind() is not consulted.
std::string Change::text() const { return std::visit(TextOf{}, payload); }

}  // namespace ve_core
