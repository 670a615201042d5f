#pragma once
// The whole-project writer: a new document holding one project, every key written
// unconditionally into new containers, committed once and returned with its
// automatic transaction open again. A failure drops the half-filled document.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/project.hpp"
#include "ve_project/vesk_codec/primitives.hpp"

namespace ve_project::vesk_codec {

MappingResult<vesk::VeskDoc> new_project_document(const ve_core::Project& project);

// One writer per record, each filling a new map.
MappingResult<void> put_project(const ve_core::Project& project, MapHandler& root);
MappingResult<void> put_media_item(const ve_core::MediaItem& item, MapHandler& map);
MappingResult<void> put_sequence(const ve_core::Sequence& sequence, MapHandler& map);
MappingResult<void> put_track(const ve_core::Track& track, MapHandler& map);
MappingResult<void> put_video_clip(const ve_core::VideoClip& clip, MapHandler& map);
MappingResult<void> put_audio_clip(const ve_core::AudioClip& clip, MapHandler& map);
MappingResult<void> put_text_clip(const ve_core::TextClip& clip, MapHandler& map);
MappingResult<void> put_text_mask(const ve_core::TextMask& mask, MapHandler& map);
MappingResult<void> put_transform(const ve_core::Transform& transform, MapHandler& map);
MappingResult<void> put_filters(const ve_core::ClipFilters& filters, MapHandler& map);
MappingResult<void> put_transition(const ve_core::Transition& transition, MapHandler& map);
MappingResult<void> put_effect(const ve_core::Effect& effect, MapHandler& map);
MappingResult<void> put_keyframe(const ve_core::Keyframe& keyframe, MapHandler& map);
MappingResult<void> put_marker(const ve_core::Marker& marker, MapHandler& map);
MappingResult<void> put_group(const ve_core::ClipGroup& group, MapHandler& map);
MappingResult<void> write_keyframe_track(const ve_core::KeyframeTrack& track, MapHandler& map);
MappingResult<void> put_video_stream(const ve_core::VideoStreamInfo& stream, MapHandler& map);
MappingResult<void> put_audio_stream(const ve_core::AudioStreamInfo& stream, MapHandler& map);

// A new list of the ids under `key`.
MappingResult<void> put_id_list(MapHandler& map, std::string_view key, std::span<const std::string> ids);
// The ranges flat under "keep_ranges"; no key at all when there are none.
MappingResult<void> put_keep_ranges(MapHandler& map, const std::vector<ve_core::KeepRange>& ranges);

}  // namespace ve_project::vesk_codec
