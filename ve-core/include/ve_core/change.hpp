/*
 * Records one difference between two project versions as a value that can be classed, compared and
 * printed. Change wraps a variant with one plain struct per kind of difference, and the kind is
 * not stored separately but follows from the active alternative. Each difference also has a class,
 * which picks the prefix of its one-line text. The structs own copies of ids, names and numbers
 * rather than pointers into a project, so a Change stays usable after both projects are gone.
 */
#pragma once
// One readable difference between two versions of a project. The kind numbers
// are counted by the history listing and never change.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ve_core/track.hpp"

namespace ve_core {

// The numbers must match the order of the alternatives in Change::Payload, because kind() casts
// the variant index straight to this enum. A new kind therefore goes at the end of both lists, as
// 24; inserting one in the middle would renumber the kinds after it.
enum class ChangeKind : std::uint8_t {
    VideoClipAdded = 0,
    VideoClipRemoved = 1,
    AudioClipAdded = 2,
    AudioClipRemoved = 3,
    TextClipAdded = 4,
    TextClipRemoved = 5,
    ClipMoved = 6,
    ClipTrimmed = 7,
    SpeedChanged = 8,
    TransformChanged = 9,
    VolumeChanged = 10,
    PanChanged = 11,
    MuteChanged = 12,
    TransitionChanged = 13,
    EffectAdded = 14,
    EffectRemoved = 15,
    TrackAdded = 16,
    TrackRemoved = 17,
    MarkerAdded = 18,
    MarkerRemoved = 19,
    MediaAdded = 20,
    MediaRemoved = 21,
    TextChanged = 22,
    // Differences the comparison does not describe; added by the pending-changes
    // listing, never by diff_projects.
    OtherProjectChanges = 23,
};

// Coarser than ChangeKind: moves, trims and changes of speed, volume or text all share Modified.
enum class ChangeClass : std::uint8_t { Added, Removed, Modified };

// "added", "removed" or "modified".
std::string_view change_class_text(ChangeClass c);

// Which column of the history listing a kind counts in; nothing for 16 to 23.
std::optional<ChangeClass> history_count_class(ChangeKind kind);

// Cuts a text of more than 20 bytes at the last character boundary at or before
// byte 20 and appends "...".
std::string truncate_for_diff(std::string_view text);

// Several payload structs have the same fields, such as VideoClipRemoved and TextClipAdded. They
// stay separate types so that each has its own variant index, and with it its own kind.
struct Change {
    struct VideoClipAdded {
        std::uint64_t track_index = 0;
        double start = 0;
        double duration = 0;
        std::string clip_id;
        friend bool operator==(const VideoClipAdded&, const VideoClipAdded&) = default;
    };
    // Unlike VideoClipAdded this carries no duration, so code that needs the length of a removed
    // clip must look it up in the old project.
    struct VideoClipRemoved {
        std::uint64_t track_index = 0;
        double start = 0;
        std::string clip_id;
        friend bool operator==(const VideoClipRemoved&, const VideoClipRemoved&) = default;
    };
    struct AudioClipAdded {
        std::uint64_t track_index = 0;
        double start = 0;
        double duration = 0;
        std::string clip_id;
        friend bool operator==(const AudioClipAdded&, const AudioClipAdded&) = default;
    };
    struct AudioClipRemoved {
        std::uint64_t track_index = 0;
        double start = 0;
        std::string clip_id;
        friend bool operator==(const AudioClipRemoved&, const AudioClipRemoved&) = default;
    };
    struct TextClipAdded {
        std::uint64_t track_index = 0;
        double start = 0;
        std::string clip_id;
        friend bool operator==(const TextClipAdded&, const TextClipAdded&) = default;
    };
    struct TextClipRemoved {
        std::uint64_t track_index = 0;
        double start = 0;
        std::string clip_id;
        friend bool operator==(const TextClipRemoved&, const TextClipRemoved&) = default;
    };
    // Both ends of the move are kept, so a change of track, of start or of both fits one record.
    // Nothing here tells whether the clip is video, audio or text.
    struct ClipMoved {
        std::uint64_t from_track = 0;
        double from_start = 0;
        std::uint64_t to_track = 0;
        double to_start = 0;
        std::string clip_id;
        friend bool operator==(const ClipMoved&, const ClipMoved&) = default;
    };
    struct ClipTrimmed {
        double old_duration = 0;
        double new_duration = 0;
        std::string clip_id;
        friend bool operator==(const ClipTrimmed&, const ClipTrimmed&) = default;
    };
    struct SpeedChanged {
        double old_speed = 0;
        double new_speed = 0;
        std::string clip_id;
        friend bool operator==(const SpeedChanged&, const SpeedChanged&) = default;
    };
    // Holds one property only, so a clip with two changed properties needs two records. The values
    // are already formatted text, which means that equality compares the rounded forms: 1.001 and
    // 1.004 both read "1.00".
    struct TransformChanged {
        std::string clip_id;
        std::string property;
        std::string old_value;  // two decimals
        std::string new_value;
        friend bool operator==(const TransformChanged&, const TransformChanged&) = default;
    };
    struct VolumeChanged {
        float old_volume = 0;
        float new_volume = 0;
        std::string clip_id;
        friend bool operator==(const VolumeChanged&, const VolumeChanged&) = default;
    };
    struct PanChanged {
        float old_pan = 0;
        float new_pan = 0;
        std::string clip_id;
        friend bool operator==(const PanChanged&, const PanChanged&) = default;
    };
    // One flag is enough, since a change to this state implies that the other state came before.
    struct MuteChanged {
        bool muted = false;
        std::string clip_id;
        friend bool operator==(const MuteChanged&, const MuteChanged&) = default;
    };
    struct TransitionChanged {
        // An empty optional means that this side has no transition, so a transition that was added
        // has only new_transition set.
        std::optional<std::string> old_transition;
        std::optional<std::string> new_transition;
        std::string clip_id;
        std::string edge;  // "in" or "out"
        friend bool operator==(const TransitionChanged&, const TransitionChanged&) = default;
    };
    // The effect's own id is not kept, so two effects of one type added to the same clip give
    // records that compare equal.
    struct EffectAdded {
        std::string clip_id;
        std::string effect;  // debug name of the effect type
        friend bool operator==(const EffectAdded&, const EffectAdded&) = default;
    };
    struct EffectRemoved {
        std::string clip_id;
        std::string effect;
        friend bool operator==(const EffectRemoved&, const EffectRemoved&) = default;
    };
    struct TrackAdded {
        // The default is Video, so whoever fills the record must set the kind for any other track;
        // the same holds for TrackRemoved.
        TrackKind kind = TrackKind::Video;
        std::string name;
        friend bool operator==(const TrackAdded&, const TrackAdded&) = default;
    };
    struct TrackRemoved {
        TrackKind kind = TrackKind::Video;
        std::string name;
        friend bool operator==(const TrackRemoved&, const TrackRemoved&) = default;
    };
    struct MarkerAdded {
        double time = 0;
        std::string name;
        friend bool operator==(const MarkerAdded&, const MarkerAdded&) = default;
    };
    struct MarkerRemoved {
        double time = 0;
        std::string name;
        friend bool operator==(const MarkerRemoved&, const MarkerRemoved&) = default;
    };
    struct MediaAdded {
        std::string name;
        friend bool operator==(const MediaAdded&, const MediaAdded&) = default;
    };
    struct MediaRemoved {
        std::string name;
        friend bool operator==(const MediaRemoved&, const MediaRemoved&) = default;
    };
    struct TextChanged {
        std::string clip_id;
        std::string old_text;
        std::string new_text;
        friend bool operator==(const TextChanged&, const TextChanged&) = default;
    };
    // Has no fields, so any two of these compare equal; it says only that something else differs.
    struct OtherProjectChanges {
        friend bool operator==(const OtherProjectChanges&, const OtherProjectChanges&) = default;
    };

    // The alternative's index is the kind number.
    using Payload = std::variant<VideoClipAdded, VideoClipRemoved, AudioClipAdded, AudioClipRemoved, TextClipAdded,
                                 TextClipRemoved, ClipMoved, ClipTrimmed, SpeedChanged, TransformChanged,
                                 VolumeChanged, PanChanged, MuteChanged, TransitionChanged, EffectAdded,
                                 EffectRemoved, TrackAdded, TrackRemoved, MarkerAdded, MarkerRemoved, MediaAdded,
                                 MediaRemoved, TextChanged, OtherProjectChanges>;
    // A default-constructed Change holds the first alternative, an empty VideoClipAdded, and so
    // reports kind 0 rather than an unset state.
    Payload payload;
    // The variants compare their index first, so an added video clip never equals an added audio
    // clip even when all their fields match. Times and speeds are compared exactly, without a
    // tolerance.
    friend bool operator==(const Change&, const Change&) = default;

    // For example, a payload holding ClipMoved has index 6, which is ChangeKind::ClipMoved.
    ChangeKind kind() const { return static_cast<ChangeKind>(payload.index()); }
    // Returns a class for every kind, unlike history_count_class, which returns nothing for kinds
    // such as TrackAdded that no history column counts.
    ChangeClass change_class() const;
    // The one-line text, prefixed "+ ", "- " or "~ " by class.
    std::string text() const;
};

}  // namespace ve_core
