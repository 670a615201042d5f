#pragma once
// The editor's flat timeline record and the engine's project, each made from the
// other. Only the active sequence crosses; what the record cannot carry is kept
// from the project on the way back (see apply_timeline).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ve_core/expected.hpp"
#include "ve_core/marker.hpp"
#include "ve_core/project.hpp"
#include "ve_core/transition.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

// "video", "audio" or "image": "image" for a still, otherwise from the path's
// extension (lower-cased; none or an unknown one gives "video").
std::string_view media_kind_word(std::string_view path, bool is_still);

// The boundary form of a pool entry. When no file is found at the stored path, a
// running collaboration session's received copy of the item's file is named
// instead (see received_media_for).
FfiSaveMedia media_to_save_media(const ve_core::MediaItem& item);

// ("none", 0), ("dissolve", d) for a cross dissolve, ("fade", d) for every other type.
std::pair<std::string_view, double> transition_kind(const std::optional<ve_core::Transition>& t);

// The marker colour as "#" and six upper-case hexadecimal digits.
std::string marker_color_text(ve_core::SequenceMarkerColor color);
// The colour whose digits equal `text` without its leading "#"s, in any letter case;
// orange for every other text.
ve_core::SequenceMarkerColor marker_color_from_text(std::string_view text);

// Linear gain to decibels on the boundary: -60 at or below 0.0001, otherwise
// limited to -60 … 6.
double volume_to_db(float volume);
// Decibels to linear gain: 0 at or below -60, at most 2.
float db_to_volume(double db);

// The boundary forms of single clips, as project_to_timeline fills them (no link).
// A video clip reads as "image" when it is marked still or its media is a picture.
FfiSaveClip video_clip_record(const ve_core::VideoClip& clip, const ve_core::MediaItem* media = nullptr);
FfiSaveClip audio_clip_record(const ve_core::AudioClip& clip);
FfiSaveClip text_clip_record(const ve_core::TextClip& clip);

// The active sequence and the media pool as the editor's record; link texts are new
// on every call. Never fails; the project is not changed.
FfiTimeline project_to_timeline(const ve_core::Project& project);

// Writes `timeline` into `project` (the live project just read), changing only the
// media pool and the active sequence: what the caller changed since `base`, the
// timeline it last read or saved, is merged into what the project holds now.
// Elements whose ids match a record (ignoring ASCII case) start from what they
// were, so what the record cannot carry, and every field the record leaves as the
// base had it, stays as the model has it: a collaborator's newer value included.
// Where both changed one field, the record's value wins. An element the record
// leaves out is removed only when the base had it; one the base never had is
// kept. A record element the base had and the project no longer holds comes back
// only when the record changed it. With no base, each matched element's own
// reading stands in for its base element, and nothing is removed.
// Matched clips and markers keep their places in the model's lists (the record's
// order is not the model's); new ones follow in record order. Track lists follow
// the clips the sequence holds afterwards.
// Fails with FfiError::parse, before anything changes, when a clip's track is
// beyond ve_core::max_track_index.
ve_core::expected<void, FfiError> apply_timeline(ve_core::Project& project, const FfiTimeline& timeline,
                                                 const FfiTimeline* base = nullptr);

}  // namespace ve_ffi
