/*
 * Adds, deletes, changes and counts keyframes of a clip in the active sequence. An operation first
 * gets the clip's own list of tracks from tracks_of, then picks the track of the wanted property,
 * and edits take effect in place. A missing sequence or clip is a failure, but a property without
 * a track or a time without a keyframe is not: deleting or setting then changes nothing and still
 * returns Ok.
 */
#include "ve_tools/keyframe_ops.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::keyframe_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::keyframe_ops"); }

// In seconds. Keyframe times are floating-point numbers, so they are matched by distance and not
// by equality.
constexpr double same_time = 0.001;

std::string_view property_debug(KeyframeProperty p) {
    // Indexed by the enum's value, so the names must stand in the order of KeyframeProperty, and a
    // new property needs an entry here.
    static constexpr std::string_view names[] = {"Opacity",   "Scale",     "ScaleX",   "ScaleY", "PositionX",
                                                 "PositionY", "Rotation", "Volume", "Pan"};
    return names[static_cast<std::size_t>(p)];
}

// The pointer leads into the sequence itself, not to a copy, so it must not be kept once clips may
// have been moved or removed. Every type other than Video is looked up among the audio clips.
ve_core::expected<std::vector<ve_core::KeyframeTrack>*, ToolFailure> tracks_of(EditingContext& ctx,
                                                                                const std::string& clip_id,
                                                                                ClipType type) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (type == ClipType::Video) {
        ve_core::VideoClip* c = find_video_clip(*s, clip_id);
        if (c == nullptr) return op_failure(video_clip_not_found_text);
        return &c->keyframes;
    }
    ve_core::AudioClip* c = find_audio_clip(*s, clip_id);
    if (c == nullptr) return op_failure(audio_clip_not_found_text);
    return &c->keyframes;
}

// Null means that the property has no track yet; add_keyframe then creates one, and the other
// operations leave the list as it is.
ve_core::KeyframeTrack* track_for(std::vector<ve_core::KeyframeTrack>& tracks, ve_core::AnimatableProperty p) {
    for (auto& t : tracks) {
        if (t.property == p) return &t;
    }
    return nullptr;
}

}  // namespace

ve_core::AnimatableProperty model_property(KeyframeProperty property) {
    using P = ve_core::AnimatableProperty;
    switch (property) {
        case KeyframeProperty::Opacity: return P::Opacity;
        // Scale has no track of its own and shares the one of ScaleX. Deleting a keyframe through
        // either name affects both, and ScaleY is left alone.
        case KeyframeProperty::Scale:
        case KeyframeProperty::ScaleX: return P::ScaleX;
        case KeyframeProperty::ScaleY: return P::ScaleY;
        case KeyframeProperty::PositionX: return P::PositionX;
        case KeyframeProperty::PositionY: return P::PositionY;
        case KeyframeProperty::Rotation: return P::Rotation;
        case KeyframeProperty::Volume: return P::Volume;
        case KeyframeProperty::Pan: return P::Pan;
    }
    return P::Opacity;
}

// Both numbers are checked before a track is created, so a rejected call leaves no empty track
// behind.
OpResult add_keyframe(EditingContext& ctx, AddKeyframeParams&& p) {
    auto tracks = tracks_of(ctx, p.clip_id, p.clip_type);
    if (!tracks) return ve_core::unexpected(std::move(tracks.error()));
    if (auto r = require_finite("time", p.time); !r) return ve_core::unexpected(std::move(r.error()));
    if (auto r = require_finite("value", p.value); !r) return ve_core::unexpected(std::move(r.error()));
    const ve_core::Keyframe k{p.time, p.value, p.interpolation.value_or(Interpolation::Linear)};
    const auto property = model_property(p.property);
    ve_core::KeyframeTrack* track = track_for(**tracks, property);
    if (track == nullptr) {
        (*tracks)->push_back(ve_core::KeyframeTrack{property, {}});
        // Taken again from the vector after push_back, which may have moved the tracks to new
        // memory.
        track = &(*tracks)->back();
    }
    ve_core::KeyframeTrack::set_keyframe(track->keyframes, k);
    log().info("Added keyframe on clip {} property {} at {:.2f}s value {:.2f}", p.clip_id, property_debug(p.property),
               p.time, p.value);
    return output::Ok{};
}

OpResult delete_keyframe(EditingContext& ctx, DeleteKeyframeParams&& p) {
    auto tracks = tracks_of(ctx, p.clip_id, p.clip_type);
    if (!tracks) return ve_core::unexpected(std::move(tracks.error()));
    if (ve_core::KeyframeTrack* track = track_for(**tracks, model_property(p.property))) {
        // Removes every keyframe in range, not just the nearest: for time 2.0, those at 1.9995 and
        // 2.0004 go and one at 2.002 stays. The track itself remains even when it becomes empty.
        std::erase_if(track->keyframes,
                      [&](const ve_core::Keyframe& k) { return std::fabs(k.time - p.time) <= same_time; });
    }
    log().info("Deleted keyframe on clip {} property {} at {:.2f}s", p.clip_id, property_debug(p.property), p.time);
    return output::Ok{};
}

OpResult set_keyframe_value(EditingContext& ctx, SetKeyframeValueParams&& p) {
    auto tracks = tracks_of(ctx, p.clip_id, p.clip_type);
    if (!tracks) return ve_core::unexpected(std::move(tracks.error()));
    if (auto r = require_finite("value", p.value); !r) return ve_core::unexpected(std::move(r.error()));
    if (ve_core::KeyframeTrack* track = track_for(**tracks, model_property(p.property))) {
        // Changes the first keyframe that matches and then stops. Its time stays as stored, and
        // its interpolation is kept unless a new one is given.
        for (auto& k : track->keyframes) {
            if (std::fabs(k.time - p.time) < same_time) {
                k.value = p.value;
                if (p.interpolation) k.interpolation = *p.interpolation;
                break;
            }
        }
    }
    log().info("Set keyframe value on clip {} property {} at {:.2f}s to {:.2f}", p.clip_id,
               property_debug(p.property), p.time, p.value);
    return output::Ok{};
}

// Returns a count and not the keyframes themselves. Without a property it adds up all tracks of
// the clip; a property without a track counts as 0.
OpResult list_keyframes(EditingContext& ctx, ListKeyframesParams&& p) {
    auto tracks = tracks_of(ctx, p.clip_id, p.clip_type);
    if (!tracks) return ve_core::unexpected(std::move(tracks.error()));
    std::uint64_t count = 0;
    if (p.property) {
        if (const auto* track = track_for(**tracks, model_property(*p.property))) count = track->keyframes.size();
    } else {
        for (const auto& t : **tracks) count += t.keyframes.size();
    }
    const std::string property = p.property ? fmt::format("Some({})", property_debug(*p.property)) : "None";
    log().info("Listed {} keyframes for clip {} property {}", count, p.clip_id, property);
    return output::Count{count};
}

}  // namespace ve_tools::keyframe_ops
