/*
 * Defines the argument records of the tools and declares, from one macro list, the field table and
 * JSON reader of each. The list takes the caller's macros R and U, so the same entries also yield
 * the content readers, the unit tags and the variant order of `Tool`. A JSON value goes to the
 * reader named after the record, which gives a filled record or a `ToolParamsError`; the operation
 * then takes the record over. Records are plain data and check no ranges themselves. A new tool
 * needs a list entry, a struct declared before the readers, the definitions behind them, and a
 * matching `tool_count`; where it goes in the list shifts the index of later tools.
 */
#pragma once
// The parameter records of the editing tools: one plain record per tool that
// takes arguments, complete once read (defaults applied, absent optional
// fields none). Each is read from a parsed value, in object form (keys) or
// array form (fields in declared order), by the one record walk of the JSON
// layer over the record's field table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_core/json/record.hpp"
#include "ve_core/json/value.hpp"
#include "ve_tools/field_enums.hpp"

namespace ve_tools {

// Every tool in index order: R(tool, record, record in snake case) for the
// tools that take arguments, U(tool) for those that take none. Records,
// readers and the tool enumeration all come from this one list.
#define VE_TOOLS_TOOLS(R, U) \
    R(AddClip, AddClipParams, add_clip_params) \
    R(DeleteClip, DeleteClipParams, delete_clip_params) \
    R(SelectClips, SelectClipsParams, select_clips_params) \
    R(DuplicateClip, DuplicateClipParams, duplicate_clip_params) \
    R(TrimClip, TrimClipParams, trim_clip_params) \
    R(RippleTrim, RippleTrimParams, ripple_trim_params) \
    R(SplitClip, SplitClipParams, split_clip_params) \
    R(RazorAll, RazorAllParams, razor_all_params) \
    R(RippleDelete, RippleDeleteParams, ripple_delete_params) \
    R(ApplyKeepSpans, ApplyKeepSpansParams, apply_keep_spans_params) \
    R(MoveClip, MoveClipParams, move_clip_params) \
    R(NudgeClip, NudgeClipParams, nudge_clip_params) \
    R(CreateGap, CreateGapParams, create_gap_params) \
    R(InsertClip, InsertClipParams, insert_clip_params) \
    R(CopyClips, CopyClipsParams, copy_clips_params) \
    R(CutClips, CutClipsParams, cut_clips_params) \
    R(PasteClips, PasteClipsParams, paste_clips_params) \
    R(SlipEdit, SlipEditParams, slip_edit_params) \
    R(SlideEdit, SlideEditParams, slide_edit_params) \
    R(RollEdit, RollEditParams, roll_edit_params) \
    R(ExtendEdit, ExtendEditParams, extend_edit_params) \
    R(AddTrack, AddTrackParams, add_track_params) \
    R(RemoveTrack, RemoveTrackParams, remove_track_params) \
    R(RenameTrack, RenameTrackParams, rename_track_params) \
    R(SetTrackState, SetTrackStateParams, set_track_state_params) \
    R(ReorderTracks, ReorderTracksParams, reorder_tracks_params) \
    U(Play) \
    U(Pause) \
    U(TogglePlayback) \
    R(Seek, SeekParams, seek_params) \
    R(SeekRelative, SeekRelativeParams, seek_relative_params) \
    R(StepFrame, StepFrameParams, step_frame_params) \
    U(GoToStart) \
    U(GoToEnd) \
    R(SetVolume, SetVolumeParams, set_volume_params) \
    R(SetPan, SetPanParams, set_pan_params) \
    R(SetClipMute, SetClipMuteParams, set_clip_mute_params) \
    R(SetSpeed, SetSpeedParams, set_speed_params) \
    R(ReverseClip, ReverseClipParams, reverse_clip_params) \
    R(SetScale, SetScaleParams, set_scale_params) \
    R(SetPosition, SetPositionParams, set_position_params) \
    R(SetRotation, SetRotationParams, set_rotation_params) \
    R(SetOpacity, SetOpacityParams, set_opacity_params) \
    R(CropClip, CropClipParams, crop_clip_params) \
    R(AddTransition, AddTransitionParams, add_transition_params) \
    R(RemoveTransition, RemoveTransitionParams, remove_transition_params) \
    R(SetTransitionDuration, SetTransitionDurationParams, set_transition_duration_params) \
    R(AddText, AddTextParams, add_text_params) \
    R(EditText, EditTextParams, edit_text_params) \
    R(DeleteText, DeleteTextParams, delete_text_params) \
    R(StyleText, StyleTextParams, style_text_params) \
    R(AudioFadeIn, AudioFadeInParams, audio_fade_in_params) \
    R(AudioFadeOut, AudioFadeOutParams, audio_fade_out_params) \
    R(AudioCrossfade, AudioCrossfadeParams, audio_crossfade_params) \
    R(NormalizeAudio, NormalizeAudioParams, normalize_audio_params) \
    R(DetachAudio, DetachAudioParams, detach_audio_params) \
    R(LinkClips, LinkClipsParams, link_clips_params) \
    R(AddMarker, AddMarkerParams, add_marker_params) \
    R(DeleteMarker, DeleteMarkerParams, delete_marker_params) \
    R(GoToMarker, GoToMarkerParams, go_to_marker_params) \
    U(ListMarkers) \
    R(RenameMarker, RenameMarkerParams, rename_marker_params) \
    R(AddKeyframe, AddKeyframeParams, add_keyframe_params) \
    R(DeleteKeyframe, DeleteKeyframeParams, delete_keyframe_params) \
    R(SetKeyframeValue, SetKeyframeValueParams, set_keyframe_value_params) \
    R(ListKeyframes, ListKeyframesParams, list_keyframes_params) \
    R(AddEffect, AddEffectParams, add_effect_params) \
    R(RemoveEffect, RemoveEffectParams, remove_effect_params) \
    R(SetEffectParam, SetEffectParamParams, set_effect_param_params) \
    U(ListEffects) \
    R(GroupClips, GroupClipsParams, group_clips_params) \
    R(UngroupClips, UngroupClipsParams, ungroup_clips_params) \
    R(ExportVideo, ExportVideoParams, export_video_params) \
    R(ExportAudio, ExportAudioParams, export_audio_params) \
    R(ExportFrame, ExportFrameParams, export_frame_params) \
    R(Undo, UndoParams, undo_params) \
    R(Redo, RedoParams, redo_params) \
    R(GetHistory, GetHistoryParams, get_history_params) \
    U(GetTimelineInfo) \
    R(GetClipInfo, GetClipInfoParams, get_clip_info_params) \
    R(ListClips, ListClipsParams, list_clips_params)

// Expands to nothing, so a U entry such as Play vanishes from the record list. It has to stay
// defined after this header: a macro is expanded where it is used, and other headers use
// VE_TOOLS_PARAMS_RECORDS.
#define VE_TOOLS_IGNORE_UNIT(Variant)
// The records alone, in the same order: X(tool, record, record in snake case).
#define VE_TOOLS_PARAMS_RECORDS(X) VE_TOOLS_TOOLS(X, VE_TOOLS_IGNORE_UNIT)

using F64Pair = std::pair<double, double>;

// ---- clip editing ----------------------------------------------------------

struct AddClipParams {
    // In every record the member order is part of the input format, since the array form fills
    // fields by position. Here element 0 is the media id, 1 the track, 2 the start and 3 the clip
    // type; swapping two members and their table entries would change what existing arrays mean.
    std::string media_id;
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    ClipType clip_type = ClipType::Video;
    // Optional because 0 is a usable source time: none means the caller gave no in point, while 0
    // means the very start was asked for. Test `has_value()`, not the number.
    std::optional<double> source_in;
    std::optional<double> source_out;
    // Memberwise, with exact comparison of doubles. An optional that is none differs from one
    // holding 0, and a record holding NaN is not equal even to itself.
    friend bool operator==(const AddClipParams&, const AddClipParams&) = default;
};

struct DeleteClipParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    // The initialiser gives a record built in C++ the narrower deletion;
    // `RemoveTrackParams::delete_clips` starts out true instead, so the two flags cannot be
    // assumed to share a default.
    bool delete_linked = false;
    friend bool operator==(const DeleteClipParams&, const DeleteClipParams&) = default;
};

struct SelectClipsParams {
    // Ids alone, without the clip types that the copy, cut and group records carry beside theirs.
    // An empty list is a representable value.
    std::vector<std::string> clip_ids;
    friend bool operator==(const SelectClipsParams&, const SelectClipsParams&) = default;
};

struct DuplicateClipParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    // None says that no track was named; track 0 is a real index and must not stand for it.
    std::optional<std::uint64_t> target_track;
    std::optional<double> target_time;
    friend bool operator==(const DuplicateClipParams&, const DuplicateClipParams&) = default;
};

struct TrimClipParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    std::optional<double> source_in;
    std::optional<double> source_out;
    friend bool operator==(const TrimClipParams&, const TrimClipParams&) = default;
};

struct RippleTrimParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    ClipEdge edge = ClipEdge::Start;
    // Signed, so one field covers both directions of the change; the edge is chosen separately
    // above.
    double delta = 0;
    friend bool operator==(const RippleTrimParams&, const RippleTrimParams&) = default;
};

struct SplitClipParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    double split_time = 0;
    friend bool operator==(const SplitClipParams&, const SplitClipParams&) = default;
};

struct RazorAllParams {
    double time = 0;
    friend bool operator==(const RazorAllParams&, const RazorAllParams&) = default;
};

struct RippleDeleteParams {
    double start_time = 0;
    double end_time = 0;
    // Has two kinds of empty: none when no list was given or it was null, and a present list
    // without elements for `[]`. Code that calls `value()` must first rule out none.
    std::optional<std::vector<std::uint64_t>> track_indices;
    std::optional<TrackKind> track_kind;
    friend bool operator==(const RippleDeleteParams&, const RippleDeleteParams&) = default;
};

struct ApplyKeepSpansParams {
    // Pairs in the caller's order. The type does not keep them sorted, apart from each other, or
    // with the first number below the second.
    std::vector<F64Pair> keep;
    friend bool operator==(const ApplyKeepSpansParams&, const ApplyKeepSpansParams&) = default;
};

struct MoveClipParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    // The new start and the new track are independent: either, both or neither may be present in a
    // record. A start of 0 is a request to move to 0, not a missing value.
    std::optional<double> new_timeline_start;
    std::optional<std::uint64_t> new_track_index;
    bool move_linked = false;
    friend bool operator==(const MoveClipParams&, const MoveClipParams&) = default;
};

struct NudgeClipParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    // Stays a double whatever `in_frames` says, so a record can hold 1.5 together with `in_frames`
    // true.
    double delta = 0;
    bool in_frames = false;
    friend bool operator==(const NudgeClipParams&, const NudgeClipParams&) = default;
};

struct CreateGapParams {
    double time = 0;
    double duration = 0;
    std::optional<std::vector<std::uint64_t>> track_indices;
    std::optional<TrackKind> track_kind;
    friend bool operator==(const CreateGapParams&, const CreateGapParams&) = default;
};

struct InsertClipParams {
    std::string media_id;
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    ClipType clip_type = ClipType::Video;
    std::optional<double> source_in;
    std::optional<double> source_out;
    // The first six members match `AddClipParams` in order and type; this flag comes last so that
    // those positions agree in the array form of both records. It starts out true, unlike most
    // flags in these records.
    bool ripple_all_tracks = true;
    friend bool operator==(const InsertClipParams&, const InsertClipParams&) = default;
};

struct CopyClipsParams {
    std::vector<std::string> clip_ids;
    // A list parallel to `clip_ids`, but nothing in the record ties the two lengths: two ids with
    // one type is representable, so check sizes before indexing one list by the other.
    std::vector<ClipType> clip_types;
    friend bool operator==(const CopyClipsParams&, const CopyClipsParams&) = default;
};

struct CutClipsParams {
    std::vector<std::string> clip_ids;
    std::vector<ClipType> clip_types;
    friend bool operator==(const CutClipsParams&, const CutClipsParams&) = default;
};

struct PasteClipsParams {
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    // A `TrackKind`, not a `ClipType`. Both are written "video" and "audio", but as scoped enums
    // they do not convert into each other, so passing this on as a clip type takes an explicit
    // mapping.
    TrackKind track_kind = TrackKind::Video;
    friend bool operator==(const PasteClipsParams&, const PasteClipsParams&) = default;
};

struct SlipEditParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    double delta = 0;
    friend bool operator==(const SlipEditParams&, const SlipEditParams&) = default;
};

struct SlideEditParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    double delta = 0;
    friend bool operator==(const SlideEditParams&, const SlideEditParams&) = default;
};

struct RollEditParams {
    std::string left_clip_id;
    std::string right_clip_id;
    // One type serves both ids, so this record cannot describe a video clip next to an audio clip.
    // `LinkClipsParams` carries a type for each id for that purpose.
    ClipType clip_type = ClipType::Video;
    double delta = 0;
    friend bool operator==(const RollEditParams&, const RollEditParams&) = default;
};

struct ExtendEditParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    ClipEdge edge = ClipEdge::Start;
    double target_time = 0;
    friend bool operator==(const ExtendEditParams&, const ExtendEditParams&) = default;
};

// ---- tracks, playback, clip properties, transitions ------------------------

struct AddTrackParams {
    TrackKind kind = TrackKind::Video;
    // Unsigned and optional: none leaves the place open, while 0 names the first index.
    std::optional<std::uint64_t> position;
    std::optional<std::string> name;
    friend bool operator==(const AddTrackParams&, const AddTrackParams&) = default;
};

struct RemoveTrackParams {
    TrackKind kind = TrackKind::Video;
    std::uint64_t index = 0;
    // True unless set otherwise, so a record built in C++ with only the kind and index asks for
    // the clips to go as well.
    bool delete_clips = true;
    friend bool operator==(const RemoveTrackParams&, const RemoveTrackParams&) = default;
};

struct RenameTrackParams {
    TrackKind kind = TrackKind::Video;
    std::uint64_t index = 0;
    std::string name;
    friend bool operator==(const RenameTrackParams&, const RenameTrackParams&) = default;
};

struct SetTrackStateParams {
    TrackKind kind = TrackKind::Video;
    std::uint64_t index = 0;
    // Three states: none, false and true. `if (muted)` tests only whether a value is present, so a
    // given false would pass it; read the flag itself with `*muted` after that test.
    std::optional<bool> muted;
    std::optional<bool> locked;
    friend bool operator==(const SetTrackStateParams&, const SetTrackStateParams&) = default;
};

struct ReorderTracksParams {
    TrackKind kind = TrackKind::Video;
    // Both indices are unsigned, so compare them before subtracting: from 0 to 1, `from_index -
    // to_index` wraps to 18446744073709551615 rather than giving -1.
    std::uint64_t from_index = 0;
    std::uint64_t to_index = 0;
    friend bool operator==(const ReorderTracksParams&, const ReorderTracksParams&) = default;
};

struct SeekParams {
    // Stored as given, even outside the sequence. The limits are applied by `playback_ops::seek`:
    // in a 10 s sequence, 12 leads to 10 and -3 leads to 0.
    double time = 0;
    friend bool operator==(const SeekParams&, const SeekParams&) = default;
};

struct SeekRelativeParams {
    double delta = 0;
    friend bool operator==(const SeekRelativeParams&, const SeekRelativeParams&) = default;
};

struct StepFrameParams {
    StepDirection direction = StepDirection::Forward;
    // Unsigned, which is why the direction is a field of its own. At 25 frames per second, 5
    // frames are a move of 5 / 25 = 0.2 s, forward or backward. The initialiser makes a plain step
    // one frame.
    std::uint64_t frames = 1;
    friend bool operator==(const StepFrameParams&, const StepFrameParams&) = default;
};

struct SetVolumeParams {
    std::string clip_id;
    // Held in 32 bits while most other numbers here are doubles. A given 0.1 becomes about
    // 0.1000000015, so comparing it with the double 0.1 fails.
    float volume = 0;
    friend bool operator==(const SetVolumeParams&, const SetVolumeParams&) = default;
};

struct SetPanParams {
    std::string clip_id;
    float pan = 0;
    friend bool operator==(const SetPanParams&, const SetPanParams&) = default;
};

struct SetClipMuteParams {
    std::string clip_id;
    bool muted = false;
    friend bool operator==(const SetClipMuteParams&, const SetClipMuteParams&) = default;
};

struct SetSpeedParams {
    std::string clip_id;
    double speed = 0;
    bool ripple = false;
    friend bool operator==(const SetSpeedParams&, const SetSpeedParams&) = default;
};

struct ReverseClipParams {
    std::string clip_id;
    friend bool operator==(const ReverseClipParams&, const ReverseClipParams&) = default;
};

struct SetScaleParams {
    std::string clip_id;
    double scale = 0;
    // The per-axis values are optional beside a plain `scale`, so the record shows whether an axis
    // was named. A scale of 2 with no `scale_x` is a different record from a scale of 2 with
    // `scale_x` 2.
    std::optional<double> scale_x;
    std::optional<double> scale_y;
    friend bool operator==(const SetScaleParams&, const SetScaleParams&) = default;
};

struct SetPositionParams {
    std::string clip_id;
    double x = 0;
    double y = 0;
    friend bool operator==(const SetPositionParams&, const SetPositionParams&) = default;
};

struct SetRotationParams {
    std::string clip_id;
    double rotation = 0;
    friend bool operator==(const SetRotationParams&, const SetRotationParams&) = default;
};

struct SetOpacityParams {
    std::string clip_id;
    double opacity = 0;
    friend bool operator==(const SetOpacityParams&, const SetOpacityParams&) = default;
};

struct CropClipParams {
    std::string clip_id;
    // The horizontal sides come first, then the vertical ones, not clockwise. In array form ["c1",
    // 0.1, 0.2, 0, 0] gives left 0.1 and right 0.2.
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
    friend bool operator==(const CropClipParams&, const CropClipParams&) = default;
};

struct AddTransitionParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    ClipEdge edge = ClipEdge::Start;
    // Read from the snake-case word, so this value is written "cross_dissolve"; "CrossDissolve"
    // does not match, because words are compared byte for byte.
    TransitionType transition_type = TransitionType::CrossDissolve;
    double duration = 0;
    friend bool operator==(const AddTransitionParams&, const AddTransitionParams&) = default;
};

struct RemoveTransitionParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    ClipEdge edge = ClipEdge::Start;
    friend bool operator==(const RemoveTransitionParams&, const RemoveTransitionParams&) = default;
};

struct SetTransitionDurationParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    ClipEdge edge = ClipEdge::Start;
    double duration = 0;
    friend bool operator==(const SetTransitionDurationParams&, const SetTransitionDurationParams&) = default;
};

// ---- text, audio, links, markers, keyframes, effects -----------------------

struct AddTextParams {
    std::uint64_t track_index = 0;
    double timeline_start = 0;
    // The initial 0 is only a placeholder: `text_ops::add_text` requires a duration above 0, so a
    // record built in C++ must set it.
    double duration = 0;
    std::string text;
    std::optional<std::string> font;
    std::optional<double> font_size;
    std::optional<std::string> color;
    std::optional<std::string> background_color;
    std::optional<double> position_x;  // also given as "x"
    std::optional<double> position_y;  // also given as "y"
    // Kept as text, so an unfamiliar word is not a read error. `text_ops::horizontal_align`
    // matches exactly, which makes "Left" with a capital come out as center.
    std::optional<std::string> align;
    std::optional<std::string> vertical_align;
    std::optional<bool> bold;
    friend bool operator==(const AddTextParams&, const AddTextParams&) = default;
};

struct EditTextParams {
    std::string clip_id;
    std::string text;
    friend bool operator==(const EditTextParams&, const EditTextParams&) = default;
};

struct DeleteTextParams {
    std::string clip_id;
    friend bool operator==(const DeleteTextParams&, const DeleteTextParams&) = default;
};

struct StyleTextParams {
    std::string clip_id;
    // From here on, none means "leave as it is", so a record with only the id changes nothing.
    // Filling in defaults at reading time would overwrite styling the caller never mentioned.
    std::optional<std::string> font;
    std::optional<double> font_size;
    std::optional<std::string> color;
    std::optional<std::string> background_color;
    std::optional<bool> bold;
    std::optional<bool> italic;
    // Named `alignment` here but `align` in `AddTextParams`; code shared between the two records
    // cannot use one member name for both.
    std::optional<std::string> alignment;
    std::optional<std::string> stroke_color;
    std::optional<double> stroke_width;
    std::optional<bool> shadow;
    // May lie outside 0 to 1 in the record; the operation clamps it, so 1.5 is applied as 1.
    std::optional<double> opacity;
    friend bool operator==(const StyleTextParams&, const StyleTextParams&) = default;
};

struct AudioFadeInParams {
    std::string clip_id;
    double duration = 0;
    // Free text rather than one of the fixed word sets of field_enums.hpp, so its wording is not
    // checked against a list there.
    std::optional<std::string> curve;
    friend bool operator==(const AudioFadeInParams&, const AudioFadeInParams&) = default;
};

struct AudioFadeOutParams {
    std::string clip_id;
    double duration = 0;
    std::optional<std::string> curve;
    friend bool operator==(const AudioFadeOutParams&, const AudioFadeOutParams&) = default;
};

struct AudioCrossfadeParams {
    std::string clip_id_1;
    std::string clip_id_2;
    double duration = 0;
    friend bool operator==(const AudioCrossfadeParams&, const AudioCrossfadeParams&) = default;
};

struct NormalizeAudioParams {
    std::string clip_id;
    // Optional because 0 dB is a meaningful level and cannot double as "not given".
    std::optional<double> target_db;
    friend bool operator==(const NormalizeAudioParams&, const NormalizeAudioParams&) = default;
};

struct DetachAudioParams {
    std::string clip_id;
    std::optional<std::uint64_t> target_track;
    friend bool operator==(const DetachAudioParams&, const DetachAudioParams&) = default;
};

struct LinkClipsParams {
    std::string clip_id_1;
    // Each type directly follows its id, so the array form reads id, type, id, type, as in ["a",
    // "video", "b", "audio"]. Grouping the ids together would break it.
    ClipType clip_type_1 = ClipType::Video;
    std::string clip_id_2;
    ClipType clip_type_2 = ClipType::Video;
    friend bool operator==(const LinkClipsParams&, const LinkClipsParams&) = default;
};

struct AddMarkerParams {
    double time = 0;
    std::string name;
    // None is kept so that the operation picks the colour; it uses blue.
    std::optional<MarkerColor> color;
    std::optional<std::string> comment;
    friend bool operator==(const AddMarkerParams&, const AddMarkerParams&) = default;
};

struct DeleteMarkerParams {
    // The id that `add_marker` answered. It arrives there in a `ClipId` output, so the caller
    // finds it under `clip_id` although it names a marker.
    std::string marker_id;
    friend bool operator==(const DeleteMarkerParams&, const DeleteMarkerParams&) = default;
};

struct GoToMarkerParams {
    std::string marker_id;
    friend bool operator==(const GoToMarkerParams&, const GoToMarkerParams&) = default;
};

struct RenameMarkerParams {
    std::string marker_id;
    std::string name;
    friend bool operator==(const RenameMarkerParams&, const RenameMarkerParams&) = default;
};

struct AddKeyframeParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    KeyframeProperty property = KeyframeProperty::Opacity;
    // Matched with a tolerance when added: with a keyframe at 2.0, adding one at 2.0005 replaces
    // it, as they lie 0.0005 s apart, within 0.001 s.
    double time = 0;
    double value = 0;
    std::optional<Interpolation> interpolation;
    friend bool operator==(const AddKeyframeParams&, const AddKeyframeParams&) = default;
};

struct DeleteKeyframeParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    KeyframeProperty property = KeyframeProperty::Opacity;
    double time = 0;
    friend bool operator==(const DeleteKeyframeParams&, const DeleteKeyframeParams&) = default;
};

struct SetKeyframeValueParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    KeyframeProperty property = KeyframeProperty::Opacity;
    // Looks up an existing keyframe strictly less than 0.001 s away, whereas adding and deleting
    // include the limit itself. Without a match no keyframe is created.
    double time = 0;
    double value = 0;
    std::optional<Interpolation> interpolation;
    friend bool operator==(const SetKeyframeValueParams&, const SetKeyframeValueParams&) = default;
};

struct ListKeyframesParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    // Optional here, unlike in the other keyframe records, because none asks for every property; a
    // plain enum would turn a missing field into opacity.
    std::optional<KeyframeProperty> property;
    friend bool operator==(const ListKeyframesParams&, const ListKeyframesParams&) = default;
};

struct AddEffectParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    std::string effect_name;
    std::optional<ve_core::json::Value> params;  // any value but null, kept whole
    friend bool operator==(const AddEffectParams&, const AddEffectParams&) = default;
};

struct RemoveEffectParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    std::string effect_name;
    friend bool operator==(const RemoveEffectParams&, const RemoveEffectParams&) = default;
};

// The doubled ending is regular: the tool is SetEffectParam and records add Params. The list must
// spell it the same way, since the reader's name is pasted from `set_effect_param_params`.
struct SetEffectParamParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    std::string effect_name;
    std::string param_name;
    // Not optional, unlike `AddEffectParams::params`: there a null counts as no parameters, here
    // it is the value to set, so presence cannot be inferred from it.
    ve_core::json::Value value;  // null is a value here
    friend bool operator==(const SetEffectParamParams&, const SetEffectParamParams&) = default;
};

// ---- groups, export, history, queries --------------------------------------

struct GroupClipsParams {
    std::vector<std::string> clip_ids;
    std::vector<ClipType> clip_types;
    std::optional<std::string> name;
    friend bool operator==(const GroupClipsParams&, const GroupClipsParams&) = default;
};

struct UngroupClipsParams {
    std::string group_id;
    friend bool operator==(const UngroupClipsParams&, const UngroupClipsParams&) = default;
};

struct ExportVideoParams {
    std::string output_path;
    std::optional<VideoCodec> codec;
    // Width and height are separate optionals, so a record can carry one without the other. Being
    // unsigned 32-bit, neither can hold a negative or fractional size.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> frame_rate;
    std::optional<std::uint32_t> video_bitrate;
    std::optional<AudioCodec> audio_codec;
    std::optional<std::uint32_t> audio_bitrate;
    // Either end of the range may be present alone, in contrast to `ListClipsParams::time_range`,
    // which holds both ends or none.
    std::optional<double> range_start;
    std::optional<double> range_end;
    std::optional<std::string> caption_ass;
    friend bool operator==(const ExportVideoParams&, const ExportVideoParams&) = default;
};

struct ExportAudioParams {
    std::string output_path;
    std::optional<AudioCodec> codec;
    std::optional<std::uint32_t> bitrate;
    std::optional<std::uint32_t> sample_rate;
    std::optional<double> range_start;
    std::optional<double> range_end;
    friend bool operator==(const ExportAudioParams&, const ExportAudioParams&) = default;
};

struct ExportFrameParams {
    std::string output_path;
    double time = 0;
    std::optional<FrameFormat> format;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> quality;
    friend bool operator==(const ExportFrameParams&, const ExportFrameParams&) = default;
};

struct UndoParams {
    // One step unless set. Zero is representable too, so a loop over it has to allow for no
    // rounds.
    std::uint64_t steps = 1;
    friend bool operator==(const UndoParams&, const UndoParams&) = default;
};

struct RedoParams {
    std::uint64_t steps = 1;
    friend bool operator==(const RedoParams&, const RedoParams&) = default;
};

struct GetHistoryParams {
    std::optional<std::uint64_t> limit;
    friend bool operator==(const GetHistoryParams&, const GetHistoryParams&) = default;
};

struct GetClipInfoParams {
    std::string clip_id;
    ClipType clip_type = ClipType::Video;
    friend bool operator==(const GetClipInfoParams&, const GetClipInfoParams&) = default;
};

struct ListClipsParams {
    // Optional so that "no filter" stays distinct from "video"; the plain `ClipType` members
    // elsewhere start as Video and could not show the difference.
    std::optional<ClipType> clip_type;
    std::optional<std::uint64_t> track_index;
    std::optional<F64Pair> time_range;
    friend bool operator==(const ListClipsParams&, const ListClipsParams&) = default;
};

// ---- field tables and readers ----------------------------------------------

// The field table of a record: its name for the texts "struct X" and
// "struct X with N elements", and its fields in declared order.
template <class R>
const ve_core::json::RecordDescription<R>& params_description();

// The declared position of the field a key names (an alias names its field),
// or the field count for a key the record skips.
template <class R>
std::size_t params_field_position(std::string_view key) {
    // Works on the table's order. For `AddTextParams`, "x" and "position_x" both give 8, and an
    // unknown key gives 13, the number of fields, so compare the result with that count before
    // using it as an index.
    return ve_core::json::field_position(params_description<R>(), key);
}

// The reader of record R (any of the list), for code that goes by type.
template <class R>
ParamsResult<R> read_params_from_json_value(ve_core::json::Value value);

// Each entry declares a specialisation of `params_description` and an ordinary function;
// add_clip_params gives `deserialize_add_clip_params_from_json_value`. The specialisation must be
// declared before anything instantiates the template for that record, or the program is
// ill-formed.
#define VE_TOOLS_DECLARE_PARAMS_READER(Variant, Record, snake)         \
    template <>                                                         \
    const ve_core::json::RecordDescription<Record>& params_description<Record>(); \
    ParamsResult<Record> deserialize_##snake##_from_json_value(ve_core::json::Value value);
// Stands below the structs because the declarations name every record type. A list entry without
// its struct fails to compile here.
VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_DECLARE_PARAMS_READER)
#undef VE_TOOLS_DECLARE_PARAMS_READER

// Shared readers of the value kinds the records use, by the same rules.
ParamsResult<std::vector<std::string>> deserialize_string_vec_from_json_value(ve_core::json::Value value);
// Its result is a plain list, not an optional, so it has no way to report none as the two readers
// below do.
ParamsResult<std::vector<F64Pair>> deserialize_f64_pair_vec_from_json_value(ve_core::json::Value value);
// null gives none.
ParamsResult<std::optional<std::vector<std::uint64_t>>> deserialize_optional_usize_vec_from_json_value(
    ve_core::json::Value value);
// null gives none.
ParamsResult<std::optional<std::uint32_t>> deserialize_optional_u32_from_json_value(ve_core::json::Value value);
ParamsResult<F64Pair> deserialize_f64_pair_from_json_value(ve_core::json::Value value);
// Any value, kept whole.
ParamsResult<ve_core::json::Value> deserialize_json_value_from_json_value(ve_core::json::Value value);

// The arguments of a tool without a record: only null is accepted; anything
// else fails with "invalid type: {found}, expected unit variant {type}::{variant}".
ParamsResult<void> check_unit_variant_params(ve_core::json::Value value, std::string_view type_name,
                                             std::string_view variant_name);

}  // namespace ve_tools
