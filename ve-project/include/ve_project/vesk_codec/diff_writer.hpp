#pragma once
// The diff writer: brings the root map "project" of a live document in line with a
// project, writing only what differs, so an unchanged project records nothing and a
// change records operations for the changed fields only. Lists of records are
// matched by position (never by id, never moved), the media pool by key. It never
// commits; the first failure ends the write and the writes before it stay pending.
#include <optional>
#include <span>
#include <string_view>

#include "ve_core/project.hpp"
#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec {

MappingResult<void> write_project(const vesk::VeskDoc& doc, const ve_core::Project& project);

MappingResult<void> write_sequences(ListHandler& list, std::span<const ve_core::Sequence> sequences);
MappingResult<void> write_tracks(ListHandler& list, std::span<const ve_core::Track> tracks);
MappingResult<void> write_video_clips(MovableListHandler& list, std::span<const ve_core::VideoClip> clips);
MappingResult<void> write_audio_clips(MovableListHandler& list, std::span<const ve_core::AudioClip> clips);
MappingResult<void> write_text_clips(MovableListHandler& list, std::span<const ve_core::TextClip> clips);
MappingResult<void> write_markers(ListHandler& list, std::span<const ve_core::Marker> markers);
MappingResult<void> write_groups(ListHandler& list, std::span<const ve_core::ClipGroup> groups);
MappingResult<void> write_keyframe_tracks(ListHandler& list, std::span<const ve_core::KeyframeTrack> tracks);
MappingResult<void> write_effects(ListHandler& list, std::span<const ve_core::Effect> effects);
// Kind-exact: an integer parameter never equals a double one.
MappingResult<void> write_effect_params(MapHandler& params, const ve_core::EffectParams& values);
MappingResult<void> write_transform(MapHandler& map, const ve_core::Transform& transform);
MappingResult<void> write_transition(MapHandler& map, const ve_core::Transition& transition);
MappingResult<void> write_text_mask(MapHandler& map, const ve_core::TextMask& mask);
MappingResult<void> write_waveform(ListHandler& list, std::span<const float> peaks);

// Present: the map under `key` (kept, or made new over anything else). Absent: the
// key is deleted when it holds anything.
MappingResult<std::optional<MapHandler>> set_opt_sub_map(MapHandler& map, std::string_view key, bool present);

}  // namespace ve_project::vesk_codec
