/*
 * Turns the JSON parameters of the editing tools into typed records. A constexpr field table per
 * record pairs each JSON key with a member, a kind of value and a rule for its absence, and a
 * macro near the end binds a table to its record and stamps out a reader. A reader runs the value
 * through read_record and hands a failure to tool_params_error, which gives it an error kind. Bare
 * values such as string lists and number pairs have no table and go through read_from_value. The
 * tables describe shape only: whether a track index exists, for example, is checked by the track
 * operations.
 */
#include "ve_tools/tool_params.hpp"

#include "ve_core/json/data_error.hpp"
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/value_source.hpp"
#include "ve_tools/read_from_value.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;
using json::Presence;

using Text = k::String;
using F64 = k::F64;
using F32 = k::F32;  // narrowed; a magnitude beyond the 32-bit range is clamped
using Usize = k::Usize;
using U32 = k::U32;
using Bool = k::Bool;
using Pair = k::Pair<k::F64>;
using AnyValue = k::JsonValue;
// One alias serves ClipType, TrackKind, ClipEdge and the other enums, and it nests in other kinds,
// as in ListOf<Word<ClipType>>.
template <class E>
using Word = k::Enum<E>;
// K is a kind, not a C++ type: ListOf<Usize> fills a std::vector<std::uint64_t>, as the
// single-value readers near the end spell out.
template <class K>
using ListOf = k::List<K>;

// Supplies true for a flag whose key is absent, such as delete_clips. It is passed as a template
// argument, so it has to be a function whose address is known at compile time; it writes straight
// into the member.
void set_true(bool& b) { b = true; }
// The counterpart for counts such as steps and frames, where an absent key has to mean one and not
// zero.
void set_one(std::uint64_t& n) { n = 1; }

}  // namespace

// Keys are the member names.
#define REQUIRED(R, member, Kind) json::field<R, &R::member, Kind>(#member)
// Kind is wrapped in k::Optional, so the member is a std::optional that keeps an absent value
// apart from a real 0 or false. AddTextParams wraps two of these in with_alias, which ties
// position_x and position_y to the short names x and y as well. Since #member makes the key,
// renaming a struct member changes the JSON a tool accepts.
#define OPTIONAL(R, member, Kind) json::field<R, &R::member, k::Optional<Kind>>(#member, Presence::OptionalDefaulted)
// The member is a plain value here, so an operation cannot tell an absent key from one sent with
// the default. fill is the function that writes the default, and nullptr supplies none. A Kind
// must not contain a bare comma, because the preprocessor would split the argument there.
#define DEFAULTED(R, member, Kind, fill) json::field<R, &R::member, Kind, fill>(#member, Presence::Defaulted)

namespace {

// ---- clip editing ----------------------------------------------------------

constexpr json::Field<AddClipParams> add_clip_params_fields[] = {
    REQUIRED(AddClipParams, media_id, Text),         REQUIRED(AddClipParams, track_index, Usize),
    REQUIRED(AddClipParams, timeline_start, F64),    REQUIRED(AddClipParams, clip_type, Word<ClipType>),
    OPTIONAL(AddClipParams, source_in, F64),         OPTIONAL(AddClipParams, source_out, F64),
};
// delete_linked names no fill function; a default of true would need &set_true, as delete_clips
// has in the track removal table.
constexpr json::Field<DeleteClipParams> delete_clip_params_fields[] = {
    REQUIRED(DeleteClipParams, clip_id, Text),
    REQUIRED(DeleteClipParams, clip_type, Word<ClipType>),
    DEFAULTED(DeleteClipParams, delete_linked, Bool, nullptr),
};
// Only ids are asked for, while the copy, cut and group tables want clip types beside them.
constexpr json::Field<SelectClipsParams> select_clips_params_fields[] = {
    REQUIRED(SelectClipsParams, clip_ids, ListOf<Text>),
};
// The two targets are independent: a caller may give a track, a time, both or neither, and the
// optionals show which.
constexpr json::Field<DuplicateClipParams> duplicate_clip_params_fields[] = {
    REQUIRED(DuplicateClipParams, clip_id, Text),
    REQUIRED(DuplicateClipParams, clip_type, Word<ClipType>),
    OPTIONAL(DuplicateClipParams, target_track, Usize),
    OPTIONAL(DuplicateClipParams, target_time, F64),
};
// Either bound can be sent alone. One left out is an empty optional, which differs from sending 0.
constexpr json::Field<TrimClipParams> trim_clip_params_fields[] = {
    REQUIRED(TrimClipParams, clip_id, Text),
    REQUIRED(TrimClipParams, clip_type, Word<ClipType>),
    OPTIONAL(TrimClipParams, source_in, F64),
    OPTIONAL(TrimClipParams, source_out, F64),
};
// Both edge and delta are required, since an offset means nothing until the end it applies to is
// known.
constexpr json::Field<RippleTrimParams> ripple_trim_params_fields[] = {
    REQUIRED(RippleTrimParams, clip_id, Text),
    REQUIRED(RippleTrimParams, clip_type, Word<ClipType>),
    REQUIRED(RippleTrimParams, edge, Word<ClipEdge>),
    REQUIRED(RippleTrimParams, delta, F64),
};
// split_time has no default, so a request without it ends as a MissingField error instead of a
// split at 0.
constexpr json::Field<SplitClipParams> split_clip_params_fields[] = {
    REQUIRED(SplitClipParams, clip_id, Text),
    REQUIRED(SplitClipParams, clip_type, Word<ClipType>),
    REQUIRED(SplitClipParams, split_time, F64),
};
constexpr json::Field<RazorAllParams> razor_all_params_fields[] = {
    REQUIRED(RazorAllParams, time, F64),
};
// An absent track_indices is an empty optional, while an empty list is an optional that holds an
// empty vector; the operation can tell them apart. The two times are separate fields, and the
// table sets no order between them.
constexpr json::Field<RippleDeleteParams> ripple_delete_params_fields[] = {
    REQUIRED(RippleDeleteParams, start_time, F64),
    REQUIRED(RippleDeleteParams, end_time, F64),
    OPTIONAL(RippleDeleteParams, track_indices, ListOf<Usize>),
    OPTIONAL(RippleDeleteParams, track_kind, Word<TrackKind>),
};
// Pairs keep the two numbers of an entry together, where two parallel lists could differ in
// length.
constexpr json::Field<ApplyKeepSpansParams> apply_keep_spans_params_fields[] = {
    REQUIRED(ApplyKeepSpansParams, keep, ListOf<Pair>),
};
// Time and track are both optional, so a move can change one without restating the other.
constexpr json::Field<MoveClipParams> move_clip_params_fields[] = {
    REQUIRED(MoveClipParams, clip_id, Text),
    REQUIRED(MoveClipParams, clip_type, Word<ClipType>),
    OPTIONAL(MoveClipParams, new_timeline_start, F64),
    OPTIONAL(MoveClipParams, new_track_index, Usize),
    DEFAULTED(MoveClipParams, move_linked, Bool, nullptr),
};
// delta is read as F64 whatever in_frames says, so a count of frames also arrives as a
// floating-point number.
constexpr json::Field<NudgeClipParams> nudge_clip_params_fields[] = {
    REQUIRED(NudgeClipParams, clip_id, Text),
    REQUIRED(NudgeClipParams, clip_type, Word<ClipType>),
    REQUIRED(NudgeClipParams, delta, F64),
    DEFAULTED(NudgeClipParams, in_frames, Bool, nullptr),
};
// Uses the same two optional track filters as the ripple delete table, with the same difference
// between an absent and an empty list.
constexpr json::Field<CreateGapParams> create_gap_params_fields[] = {
    REQUIRED(CreateGapParams, time, F64),
    REQUIRED(CreateGapParams, duration, F64),
    OPTIONAL(CreateGapParams, track_indices, ListOf<Usize>),
    OPTIONAL(CreateGapParams, track_kind, Word<TrackKind>),
};
// Has the fields of the add clip table plus ripple_all_tracks. That flag is filled by set_true, so
// a caller who wants it off has to send false.
constexpr json::Field<InsertClipParams> insert_clip_params_fields[] = {
    REQUIRED(InsertClipParams, media_id, Text),
    REQUIRED(InsertClipParams, track_index, Usize),
    REQUIRED(InsertClipParams, timeline_start, F64),
    REQUIRED(InsertClipParams, clip_type, Word<ClipType>),
    OPTIONAL(InsertClipParams, source_in, F64),
    OPTIONAL(InsertClipParams, source_out, F64),
    DEFAULTED(InsertClipParams, ripple_all_tracks, Bool, &set_true),
};
// Ids and types travel as two lists that are described separately; nothing in the table ties the
// length of one to the other.
constexpr json::Field<CopyClipsParams> copy_clips_params_fields[] = {
    REQUIRED(CopyClipsParams, clip_ids, ListOf<Text>),
    REQUIRED(CopyClipsParams, clip_types, ListOf<Word<ClipType>>),
};
// The keys and kinds match the copy table, so one argument object fits both calls as long as the
// two tables stay alike.
constexpr json::Field<CutClipsParams> cut_clips_params_fields[] = {
    REQUIRED(CutClipsParams, clip_ids, ListOf<Text>),
    REQUIRED(CutClipsParams, clip_types, ListOf<Word<ClipType>>),
};
// track_index needs track_kind beside it, because video and audio tracks live in separate lists
// and each list counts from 0.
constexpr json::Field<PasteClipsParams> paste_clips_params_fields[] = {
    REQUIRED(PasteClipsParams, track_index, Usize),
    REQUIRED(PasteClipsParams, timeline_start, F64),
    REQUIRED(PasteClipsParams, track_kind, Word<TrackKind>),
};
constexpr json::Field<SlipEditParams> slip_edit_params_fields[] = {
    REQUIRED(SlipEditParams, clip_id, Text),
    REQUIRED(SlipEditParams, clip_type, Word<ClipType>),
    REQUIRED(SlipEditParams, delta, F64),
};
// Field for field the same as the slip table, so the JSON alone does not tell the two edits apart;
// the chosen reader does.
constexpr json::Field<SlideEditParams> slide_edit_params_fields[] = {
    REQUIRED(SlideEditParams, clip_id, Text),
    REQUIRED(SlideEditParams, clip_type, Word<ClipType>),
    REQUIRED(SlideEditParams, delta, F64),
};
// One clip_type covers both ids, so a request cannot name a different type for the left and the
// right clip.
constexpr json::Field<RollEditParams> roll_edit_params_fields[] = {
    REQUIRED(RollEditParams, left_clip_id, Text),
    REQUIRED(RollEditParams, right_clip_id, Text),
    REQUIRED(RollEditParams, clip_type, Word<ClipType>),
    REQUIRED(RollEditParams, delta, F64),
};
// Names an edge like the ripple trim table, but takes target_time where that one takes delta, so
// their arguments are not interchangeable.
constexpr json::Field<ExtendEditParams> extend_edit_params_fields[] = {
    REQUIRED(ExtendEditParams, clip_id, Text),
    REQUIRED(ExtendEditParams, clip_type, Word<ClipType>),
    REQUIRED(ExtendEditParams, edge, Word<ClipEdge>),
    REQUIRED(ExtendEditParams, target_time, F64),
};

// ---- tracks, playback, clip properties, transitions ------------------------

constexpr json::Field<AddTrackParams> add_track_params_fields[] = {
    REQUIRED(AddTrackParams, kind, Word<TrackKind>),
    OPTIONAL(AddTrackParams, position, Usize),
    OPTIONAL(AddTrackParams, name, Text),
};
// delete_clips is true when left out, so remove_track erases the clips of the track. Only an
// explicit false makes it move them to a neighbouring track.
constexpr json::Field<RemoveTrackParams> remove_track_params_fields[] = {
    REQUIRED(RemoveTrackParams, kind, Word<TrackKind>),
    REQUIRED(RemoveTrackParams, index, Usize),
    DEFAULTED(RemoveTrackParams, delete_clips, Bool, &set_true),
};
// An index with no track behind it still passes the reader; rename_track checks it against the
// list chosen by kind.
constexpr json::Field<RenameTrackParams> rename_track_params_fields[] = {
    REQUIRED(RenameTrackParams, kind, Word<TrackKind>),
    REQUIRED(RenameTrackParams, index, Usize),
    REQUIRED(RenameTrackParams, name, Text),
};
// The flags need three states: absent leaves a flag alone, true and false set it. As DEFAULTED
// fields, a request to mute would also overwrite the lock.
constexpr json::Field<SetTrackStateParams> set_track_state_params_fields[] = {
    REQUIRED(SetTrackStateParams, kind, Word<TrackKind>),
    REQUIRED(SetTrackStateParams, index, Usize),
    OPTIONAL(SetTrackStateParams, muted, Bool),
    OPTIONAL(SetTrackStateParams, locked, Bool),
};
// to_index is the place the track holds once the move is done, and both indexes have to name
// existing tracks when reorder_tracks runs.
constexpr json::Field<ReorderTracksParams> reorder_tracks_params_fields[] = {
    REQUIRED(ReorderTracksParams, kind, Word<TrackKind>),
    REQUIRED(ReorderTracksParams, from_index, Usize),
    REQUIRED(ReorderTracksParams, to_index, Usize),
};
constexpr json::Field<SeekParams> seek_params_fields[] = {
    REQUIRED(SeekParams, time, F64),
};
// The key is delta where the absolute seek has time, so arguments meant for one lack the required
// key of the other.
constexpr json::Field<SeekRelativeParams> seek_relative_params_fields[] = {
    REQUIRED(SeekRelativeParams, delta, F64),
};
// The direction is a field of its own, so frames can be an unsigned count. Left out, it becomes 1
// through set_one.
constexpr json::Field<StepFrameParams> step_frame_params_fields[] = {
    REQUIRED(StepFrameParams, direction, Word<StepDirection>),
    DEFAULTED(StepFrameParams, frames, Usize, &set_one),
};
// volume is narrowed to 32 bits: 0.1 arrives as about 0.100000001, so comparing it with the double
// that was sent fails.
constexpr json::Field<SetVolumeParams> set_volume_params_fields[] = {
    REQUIRED(SetVolumeParams, clip_id, Text),
    REQUIRED(SetVolumeParams, volume, F32),
};
// The F32 clamp concerns only the range of a float, so a pan of 5 comes through as 5.
constexpr json::Field<SetPanParams> set_pan_params_fields[] = {
    REQUIRED(SetPanParams, clip_id, Text),
    REQUIRED(SetPanParams, pan, F32),
};
// muted is required here, unlike in the track state table, as the call carries nothing else to
// change.
constexpr json::Field<SetClipMuteParams> set_clip_mute_params_fields[] = {
    REQUIRED(SetClipMuteParams, clip_id, Text),
    REQUIRED(SetClipMuteParams, muted, Bool),
};
// speed is F64 and keeps the full precision of a double, unlike volume and pan.
constexpr json::Field<SetSpeedParams> set_speed_params_fields[] = {
    REQUIRED(SetSpeedParams, clip_id, Text),
    REQUIRED(SetSpeedParams, speed, F64),
    DEFAULTED(SetSpeedParams, ripple, Bool, nullptr),
};
constexpr json::Field<ReverseClipParams> reverse_clip_params_fields[] = {
    REQUIRED(ReverseClipParams, clip_id, Text),
};
// scale stays required even when scale_x and scale_y are both sent.
constexpr json::Field<SetScaleParams> set_scale_params_fields[] = {
    REQUIRED(SetScaleParams, clip_id, Text),
    REQUIRED(SetScaleParams, scale, F64),
    OPTIONAL(SetScaleParams, scale_x, F64),
    OPTIONAL(SetScaleParams, scale_y, F64),
};
// Both coordinates are required, so a caller that changes one has to send the other as well.
constexpr json::Field<SetPositionParams> set_position_params_fields[] = {
    REQUIRED(SetPositionParams, clip_id, Text),
    REQUIRED(SetPositionParams, x, F64),
    REQUIRED(SetPositionParams, y, F64),
};
constexpr json::Field<SetRotationParams> set_rotation_params_fields[] = {
    REQUIRED(SetRotationParams, clip_id, Text),
    REQUIRED(SetRotationParams, rotation, F64),
};
constexpr json::Field<SetOpacityParams> set_opacity_params_fields[] = {
    REQUIRED(SetOpacityParams, clip_id, Text),
    REQUIRED(SetOpacityParams, opacity, F64),
};
// No side has a default; a side that needs no crop still has to be sent as a number.
constexpr json::Field<CropClipParams> crop_clip_params_fields[] = {
    REQUIRED(CropClipParams, clip_id, Text), REQUIRED(CropClipParams, left, F64),
    REQUIRED(CropClipParams, right, F64),    REQUIRED(CropClipParams, top, F64),
    REQUIRED(CropClipParams, bottom, F64),
};
// clip_id, clip_type and edge together say where the transition sits; the removal and duration
// tables use the same three.
constexpr json::Field<AddTransitionParams> add_transition_params_fields[] = {
    REQUIRED(AddTransitionParams, clip_id, Text),
    REQUIRED(AddTransitionParams, clip_type, Word<ClipType>),
    REQUIRED(AddTransitionParams, edge, Word<ClipEdge>),
    REQUIRED(AddTransitionParams, transition_type, Word<TransitionType>),
    REQUIRED(AddTransitionParams, duration, F64),
};
// No transition_type is asked for, so the clip and its edge have to be enough to find the
// transition.
constexpr json::Field<RemoveTransitionParams> remove_transition_params_fields[] = {
    REQUIRED(RemoveTransitionParams, clip_id, Text),
    REQUIRED(RemoveTransitionParams, clip_type, Word<ClipType>),
    REQUIRED(RemoveTransitionParams, edge, Word<ClipEdge>),
};
constexpr json::Field<SetTransitionDurationParams> set_transition_duration_params_fields[] = {
    REQUIRED(SetTransitionDurationParams, clip_id, Text),
    REQUIRED(SetTransitionDurationParams, clip_type, Word<ClipType>),
    REQUIRED(SetTransitionDurationParams, edge, Word<ClipEdge>),
    REQUIRED(SetTransitionDurationParams, duration, F64),
};

// ---- text, audio, links, markers, keyframes, effects -----------------------

constexpr json::Field<AddTextParams> add_text_params_fields[] = {
    REQUIRED(AddTextParams, track_index, Usize),
    REQUIRED(AddTextParams, timeline_start, F64),
    REQUIRED(AddTextParams, duration, F64),
    REQUIRED(AddTextParams, text, Text),
    OPTIONAL(AddTextParams, font, Text),
    OPTIONAL(AddTextParams, font_size, F64),
    OPTIONAL(AddTextParams, color, Text),
    OPTIONAL(AddTextParams, background_color, Text),
    json::with_alias(OPTIONAL(AddTextParams, position_x, F64), "x"),
    json::with_alias(OPTIONAL(AddTextParams, position_y, F64), "y"),
    OPTIONAL(AddTextParams, align, Text),
    OPTIONAL(AddTextParams, vertical_align, Text),
    OPTIONAL(AddTextParams, bold, Bool),
};
constexpr json::Field<EditTextParams> edit_text_params_fields[] = {
    REQUIRED(EditTextParams, clip_id, Text),
    REQUIRED(EditTextParams, text, Text),
};
constexpr json::Field<DeleteTextParams> delete_text_params_fields[] = {
    REQUIRED(DeleteTextParams, clip_id, Text),
};
// Everything but clip_id is optional, so a request can carry a single property. The key is
// alignment here but align in the add text table.
constexpr json::Field<StyleTextParams> style_text_params_fields[] = {
    REQUIRED(StyleTextParams, clip_id, Text),
    OPTIONAL(StyleTextParams, font, Text),
    OPTIONAL(StyleTextParams, font_size, F64),
    OPTIONAL(StyleTextParams, color, Text),
    OPTIONAL(StyleTextParams, background_color, Text),
    OPTIONAL(StyleTextParams, bold, Bool),
    OPTIONAL(StyleTextParams, italic, Bool),
    OPTIONAL(StyleTextParams, alignment, Text),
    OPTIONAL(StyleTextParams, stroke_color, Text),
    OPTIONAL(StyleTextParams, stroke_width, F64),
    OPTIONAL(StyleTextParams, shadow, Bool),
    OPTIONAL(StyleTextParams, opacity, F64),
};
// curve is Text and not an enum, so an unfamiliar name is not turned away as an unknown variant at
// this stage.
constexpr json::Field<AudioFadeInParams> audio_fade_in_params_fields[] = {
    REQUIRED(AudioFadeInParams, clip_id, Text),
    REQUIRED(AudioFadeInParams, duration, F64),
    OPTIONAL(AudioFadeInParams, curve, Text),
};
constexpr json::Field<AudioFadeOutParams> audio_fade_out_params_fields[] = {
    REQUIRED(AudioFadeOutParams, clip_id, Text),
    REQUIRED(AudioFadeOutParams, duration, F64),
    OPTIONAL(AudioFadeOutParams, curve, Text),
};
constexpr json::Field<AudioCrossfadeParams> audio_crossfade_params_fields[] = {
    REQUIRED(AudioCrossfadeParams, clip_id_1, Text),
    REQUIRED(AudioCrossfadeParams, clip_id_2, Text),
    REQUIRED(AudioCrossfadeParams, duration, F64),
};
// An absent target_db stays an empty optional, which leaves the choice of a default level to the
// operation.
constexpr json::Field<NormalizeAudioParams> normalize_audio_params_fields[] = {
    REQUIRED(NormalizeAudioParams, clip_id, Text),
    OPTIONAL(NormalizeAudioParams, target_db, F64),
};
constexpr json::Field<DetachAudioParams> detach_audio_params_fields[] = {
    REQUIRED(DetachAudioParams, clip_id, Text),
    OPTIONAL(DetachAudioParams, target_track, Usize),
};
// Each id has its own type, so the two clips may differ in type, which the roll edit table does
// not allow for.
constexpr json::Field<LinkClipsParams> link_clips_params_fields[] = {
    REQUIRED(LinkClipsParams, clip_id_1, Text),
    REQUIRED(LinkClipsParams, clip_type_1, Word<ClipType>),
    REQUIRED(LinkClipsParams, clip_id_2, Text),
    REQUIRED(LinkClipsParams, clip_type_2, Word<ClipType>),
};
// color is an enum here, while the text tables take a colour as Text; a name outside MarkerColor
// fails during reading.
constexpr json::Field<AddMarkerParams> add_marker_params_fields[] = {
    REQUIRED(AddMarkerParams, time, F64),
    REQUIRED(AddMarkerParams, name, Text),
    OPTIONAL(AddMarkerParams, color, Word<MarkerColor>),
    OPTIONAL(AddMarkerParams, comment, Text),
};
constexpr json::Field<DeleteMarkerParams> delete_marker_params_fields[] = {
    REQUIRED(DeleteMarkerParams, marker_id, Text),
};
constexpr json::Field<GoToMarkerParams> go_to_marker_params_fields[] = {
    REQUIRED(GoToMarkerParams, marker_id, Text),
};
constexpr json::Field<RenameMarkerParams> rename_marker_params_fields[] = {
    REQUIRED(RenameMarkerParams, marker_id, Text),
    REQUIRED(RenameMarkerParams, name, Text),
};
constexpr json::Field<AddKeyframeParams> add_keyframe_params_fields[] = {
    REQUIRED(AddKeyframeParams, clip_id, Text),
    REQUIRED(AddKeyframeParams, clip_type, Word<ClipType>),
    REQUIRED(AddKeyframeParams, property, Word<KeyframeProperty>),
    REQUIRED(AddKeyframeParams, time, F64),
    REQUIRED(AddKeyframeParams, value, F64),
    OPTIONAL(AddKeyframeParams, interpolation, Word<Interpolation>),
};
// There is no keyframe id: clip, property and time together have to identify the keyframe.
constexpr json::Field<DeleteKeyframeParams> delete_keyframe_params_fields[] = {
    REQUIRED(DeleteKeyframeParams, clip_id, Text),
    REQUIRED(DeleteKeyframeParams, clip_type, Word<ClipType>),
    REQUIRED(DeleteKeyframeParams, property, Word<KeyframeProperty>),
    REQUIRED(DeleteKeyframeParams, time, F64),
};
// The keys and kinds are those of the add keyframe table, so the same object fits either call.
constexpr json::Field<SetKeyframeValueParams> set_keyframe_value_params_fields[] = {
    REQUIRED(SetKeyframeValueParams, clip_id, Text),
    REQUIRED(SetKeyframeValueParams, clip_type, Word<ClipType>),
    REQUIRED(SetKeyframeValueParams, property, Word<KeyframeProperty>),
    REQUIRED(SetKeyframeValueParams, time, F64),
    REQUIRED(SetKeyframeValueParams, value, F64),
    OPTIONAL(SetKeyframeValueParams, interpolation, Word<Interpolation>),
};
// This is the one keyframe table where property is optional; its absence reaches the operation as
// an empty optional.
constexpr json::Field<ListKeyframesParams> list_keyframes_params_fields[] = {
    REQUIRED(ListKeyframesParams, clip_id, Text),
    REQUIRED(ListKeyframesParams, clip_type, Word<ClipType>),
    OPTIONAL(ListKeyframesParams, property, Word<KeyframeProperty>),
};
// params is kept as a JSON value, so its contents are not matched against effect_name here.
constexpr json::Field<AddEffectParams> add_effect_params_fields[] = {
    REQUIRED(AddEffectParams, clip_id, Text),
    REQUIRED(AddEffectParams, clip_type, Word<ClipType>),
    REQUIRED(AddEffectParams, effect_name, Text),
    OPTIONAL(AddEffectParams, params, AnyValue),
};
constexpr json::Field<RemoveEffectParams> remove_effect_params_fields[] = {
    REQUIRED(RemoveEffectParams, clip_id, Text),
    REQUIRED(RemoveEffectParams, clip_type, Word<ClipType>),
    REQUIRED(RemoveEffectParams, effect_name, Text),
};
// value may be a number, a string or another JSON type depending on the parameter, so it stays a
// JSON value, but it has to be present.
constexpr json::Field<SetEffectParamParams> set_effect_param_params_fields[] = {
    REQUIRED(SetEffectParamParams, clip_id, Text),
    REQUIRED(SetEffectParamParams, clip_type, Word<ClipType>),
    REQUIRED(SetEffectParamParams, effect_name, Text),
    REQUIRED(SetEffectParamParams, param_name, Text),
    REQUIRED(SetEffectParamParams, value, AnyValue),
};

// ---- groups, export, history, queries --------------------------------------

constexpr json::Field<GroupClipsParams> group_clips_params_fields[] = {
    REQUIRED(GroupClipsParams, clip_ids, ListOf<Text>),
    REQUIRED(GroupClipsParams, clip_types, ListOf<Word<ClipType>>),
    OPTIONAL(GroupClipsParams, name, Text),
};
constexpr json::Field<UngroupClipsParams> ungroup_clips_params_fields[] = {
    REQUIRED(UngroupClipsParams, group_id, Text),
};
// width and height are separate optionals, so one can arrive without the other, and the same holds
// for range_start and range_end.
constexpr json::Field<ExportVideoParams> export_video_params_fields[] = {
    REQUIRED(ExportVideoParams, output_path, Text),
    OPTIONAL(ExportVideoParams, codec, Word<VideoCodec>),
    OPTIONAL(ExportVideoParams, width, U32),
    OPTIONAL(ExportVideoParams, height, U32),
    OPTIONAL(ExportVideoParams, frame_rate, F64),
    OPTIONAL(ExportVideoParams, video_bitrate, U32),
    OPTIONAL(ExportVideoParams, audio_codec, Word<AudioCodec>),
    OPTIONAL(ExportVideoParams, audio_bitrate, U32),
    OPTIONAL(ExportVideoParams, range_start, F64),
    OPTIONAL(ExportVideoParams, range_end, F64),
    OPTIONAL(ExportVideoParams, caption_ass, Text),
};
// The keys are codec and bitrate, where the video table has audio_codec and audio_bitrate; its
// codec is a VideoCodec.
constexpr json::Field<ExportAudioParams> export_audio_params_fields[] = {
    REQUIRED(ExportAudioParams, output_path, Text),
    OPTIONAL(ExportAudioParams, codec, Word<AudioCodec>),
    OPTIONAL(ExportAudioParams, bitrate, U32),
    OPTIONAL(ExportAudioParams, sample_rate, U32),
    OPTIONAL(ExportAudioParams, range_start, F64),
    OPTIONAL(ExportAudioParams, range_end, F64),
};
// quality is described by its type alone; the table states no range for it.
constexpr json::Field<ExportFrameParams> export_frame_params_fields[] = {
    REQUIRED(ExportFrameParams, output_path, Text),
    REQUIRED(ExportFrameParams, time, F64),
    OPTIONAL(ExportFrameParams, format, Word<FrameFormat>),
    OPTIONAL(ExportFrameParams, width, U32),
    OPTIONAL(ExportFrameParams, height, U32),
    OPTIONAL(ExportFrameParams, quality, U32),
};
// Without steps, set_one makes the request go back one step; a count of zero would undo nothing.
constexpr json::Field<UndoParams> undo_params_fields[] = {
    DEFAULTED(UndoParams, steps, Usize, &set_one),
};
// Shares the default of undo, so a bare redo matches a bare undo.
constexpr json::Field<RedoParams> redo_params_fields[] = {
    DEFAULTED(RedoParams, steps, Usize, &set_one),
};
// limit is optional and not defaulted, so the operation can tell no limit from a limit of 0.
constexpr json::Field<GetHistoryParams> get_history_params_fields[] = {
    OPTIONAL(GetHistoryParams, limit, Usize),
};
constexpr json::Field<GetClipInfoParams> get_clip_info_params_fields[] = {
    REQUIRED(GetClipInfoParams, clip_id, Text),
    REQUIRED(GetClipInfoParams, clip_type, Word<ClipType>),
};
// Each filter is optional, so an empty object is valid and gives three empty optionals. time_range
// is one Pair, so its two numbers come together or not at all.
constexpr json::Field<ListClipsParams> list_clips_params_fields[] = {
    OPTIONAL(ListClipsParams, clip_type, Word<ClipType>),
    OPTIONAL(ListClipsParams, track_index, Usize),
    OPTIONAL(ListClipsParams, time_range, Pair),
};

#undef REQUIRED
#undef OPTIONAL
#undef DEFAULTED

}  // namespace

// Reads into a fresh record and returns it only on success, so a caller does not get a half-filled
// one. The body lives in this source file, so other files depend on the explicit instantiations
// made by the macro below.
template <class R>
ParamsResult<R> read_params_from_json_value(json::Value value) {
    // value is a by-value parameter and lives until the function returns, so it outlasts the
    // source built on it.
    json::ValueSource source(value);
    R out{};
    auto r = json::read_record(source, out, params_description<R>());
    // The kind is worked out from the start of the message, so callers get a ToolParamsError
    // whichever field failed.
    if (!r.has_value()) return ve_core::unexpected(tool_params_error(r.error()));
    return out;
}

// Builds three things per record: the description, the named reader and the explicit
// instantiation. The snake name is pasted into identifiers, so add_clip_params picks the table
// add_clip_params_fields and defines deserialize_add_clip_params_from_json_value. The
// specialisation of params_description has to come before the code that uses it, and its
// description is static so that the returned reference stays valid.
#define VE_TOOLS_DEFINE_PARAMS_READER(Variant, Record, snake)                          \
    template <>                                                                         \
    const json::RecordDescription<Record>& params_description<Record>() {               \
        static constexpr json::RecordDescription<Record> description{#Record, snake##_fields}; \
        return description;                                                             \
    }                                                                                   \
    ParamsResult<Record> deserialize_##snake##_from_json_value(json::Value value) {     \
        return read_params_from_json_value<Record>(std::move(value));                   \
    }                                                                                   \
    template ParamsResult<Record> read_params_from_json_value<Record>(json::Value);
// Applies the macro to each record in the list. A new record needs a table above and an entry in
// that list; if the table name does not match, the build stops at the pasted identifier.
VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_DEFINE_PARAMS_READER)
#undef VE_TOOLS_DEFINE_PARAMS_READER

ParamsResult<std::vector<std::string>> deserialize_string_vec_from_json_value(json::Value value) {
    // The first template argument says how the JSON is read, the second which C++ type is filled;
    // the two have to fit each other.
    return read_from_value<ListOf<Text>, std::vector<std::string>>(std::move(value));
}

ParamsResult<std::vector<F64Pair>> deserialize_f64_pair_vec_from_json_value(json::Value value) {
    return read_from_value<ListOf<Pair>, std::vector<F64Pair>>(std::move(value));
}

ParamsResult<std::optional<std::vector<std::uint64_t>>> deserialize_optional_usize_vec_from_json_value(
    json::Value value) {
    // Optional goes around the list and not around its elements, so the list as a whole may be
    // absent but a single entry may not.
    return read_from_value<k::Optional<ListOf<Usize>>, std::optional<std::vector<std::uint64_t>>>(std::move(value));
}

ParamsResult<std::optional<std::uint32_t>> deserialize_optional_u32_from_json_value(json::Value value) {
    return read_from_value<k::Optional<U32>, std::optional<std::uint32_t>>(std::move(value));
}

ParamsResult<F64Pair> deserialize_f64_pair_from_json_value(json::Value value) {
    return read_from_value<Pair, F64Pair>(std::move(value));
}

ParamsResult<json::Value> deserialize_json_value_from_json_value(json::Value value) {
    // AnyValue asks for no particular shape; this reader exists so that raw JSON comes back in the
    // same ParamsResult as the rest.
    return read_from_value<AnyValue, json::Value>(std::move(value));
}

// For tools that take no parameters. Only null is accepted: an empty object is not null and is
// refused like a number or a string.
ParamsResult<void> check_unit_variant_params(json::Value value, std::string_view type_name,
                                             std::string_view variant_name) {
    if (value.is_null()) return {};
    std::string expected = "unit variant ";
    expected.append(type_name).append("::").append(variant_name);
    // The kind is known here, so the error is built directly instead of going through
    // tool_params_error. The expected part reads "unit variant Type::Name", put together from the
    // two names passed in.
    return ve_core::unexpected(ToolParamsError{
        ToolParamsErrorKind::InvalidType, json::invalid_type_message(json::describe_value(value), expected)});
}

}  // namespace ve_tools
