/*
 * Builds typed tool records from loosely formed JSON arguments, with one reader for each listed
 * tool name. A reader collects its required fields first and returns a "Missing ..." failure if
 * one is absent; other fields take a default or stay empty so that the operation can tell they
 * were not given. Several keys for one field are aliases, tried in the order written. Readers do
 * not edit the project, and only trimming and splitting look into it, to work out which clip or
 * kind is meant. Ranges are not checked here, so numbers go on as sent, apart from volume and pan,
 * which are narrowed to 32 bits.
 */
#include "hand_read.hpp"

#include <array>

#include "arguments.hpp"

namespace ve_tools::bridge {
namespace {

using ve_core::json::Value;
using ve_core::Project;

Built fail(std::string_view text) { return ToolFailure{std::string(text)}; }

constexpr std::string_view missing_clip_id = "Missing clip_id";

// The clip kind `trim_clip` means when the model does not say: the kind of
// the clip with that id in the active sequence, video when none has it.
ClipType kind_of_clip(const Project& project, std::string_view id) {
    // The video lookup comes first, so an id present in both lists counts as video. Without an
    // active sequence the answer is video as well.
    const auto* s = active_sequence(project);
    if (s == nullptr || find_video_clip(*s, id) != nullptr) return ClipType::Video;
    return find_audio_clip(*s, id) != nullptr ? ClipType::Audio : ClipType::Video;
}

// A missing word and an unknown one both give a cross dissolve, so a misspelt type still adds a
// transition instead of failing.
TransitionType transition_type_arg(const Value& args) {
    const auto t = text_arg(args, "transition_type");
    if (!t) return TransitionType::CrossDissolve;
    static constexpr std::pair<std::string_view, TransitionType> words[] = {
        {"fade", TransitionType::Fade}, {"wipe", TransitionType::Wipe}, {"slide", TransitionType::Slide},
        {"push", TransitionType::Push}, {"zoom", TransitionType::Zoom}, {"iris", TransitionType::Iris}};
    for (const auto& [word, type] : words) {
        if (*t == word) return type;
    }
    return TransitionType::CrossDissolve;
}

ClipType link_type_arg(const Value& args, std::string_view key, ClipType otherwise) {
    const auto t = text_arg(args, key);
    // Comparing an empty optional with text is false, so an absent key falls through both tests to
    // `otherwise`.
    if (t == "audio") return ClipType::Audio;
    if (t == "video") return ClipType::Video;
    return otherwise;
}

// Serves records that share these five fields. The caller supplies the value used when none is
// sent, because adding and changing a keyframe differ there.
template <class Params>
Built keyframe_tool(const Value& args, double default_value) {
    auto id = text_arg(args, "clip_id");
    if (!id) return fail(missing_clip_id);
    Params p;
    // The id is moved out only after the test above; `id` must not be read again below this point.
    p.clip_id = std::move(*id);
    p.clip_type = clip_type_arg(args);
    p.property = keyframe_property_arg(args);
    p.time = number_arg(args, {"time"}).value_or(0.0);
    p.value = number_arg(args, {"value"}).value_or(default_value);
    return Tool(std::move(p));
}

// The length defaults to 1.0, and an absent curve stays empty. A negative length passes through
// here; check_fade in the audio operations refuses it.
template <class Params>
Built fade_tool(const Value& args) {
    auto id = text_arg(args, "clip_id");
    if (!id) return fail(missing_clip_id);
    Params p;
    p.clip_id = std::move(*id);
    p.duration = number_arg(args, {"duration"}).value_or(1.0);
    p.curve = text_arg(args, "curve");
    return Tool(std::move(p));
}

template <class Params>
Built clip_list_tool(const Value& args) {
    auto ids = clip_id_list_arg(args);
    // A missing key, an empty array and an array without strings all end in this one message.
    if (ids.empty()) return fail("Missing clip_ids");
    Params p;
    // The count must be taken before the ids are moved in the next statement. Three ids without a
    // clip_types array give three video entries.
    p.clip_types = clip_type_list_arg(args, ids.size());
    p.clip_ids = std::move(ids);
    return Tool(std::move(p));
}

// clip_id, clip_type and delta: the slip and slide edits.
template <class Params>
Built delta_edit_tool(const Value& args) {
    auto id = text_arg(args, "clip_id");
    if (!id) return fail(missing_clip_id);
    Params p;
    p.clip_id = std::move(*id);
    p.clip_type = clip_type_arg(args);
    // An absent delta becomes 0.0 instead of a failure, so only the clip id is required.
    p.delta = number_arg(args, {"delta"}).value_or(0.0);
    return Tool(std::move(p));
}

// A tool whose record holds only a required clip id.
template <class Params>
Built clip_id_tool(const Value& args) {
    auto id = text_arg(args, "clip_id");
    if (!id) return fail(missing_clip_id);
    Params p;
    p.clip_id = std::move(*id);
    return Tool(std::move(p));
}

// ---- clip placement and editing ---------------------------------------------

Built delete_clip(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // The last field is always set to true here; it is not read from the arguments, so the model
    // cannot turn it off.
    return Tool(DeleteClipParams{std::move(*id), clip_type_arg(a), true});
}

Built duplicate_clip(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // Track and time stay empty when not sent, which leaves the placement of the copy to the
    // operation.
    return Tool(DuplicateClipParams{std::move(*id), clip_type_arg(a), unsigned_arg(a, {"target_track", "track"}),
                                    number_arg(a, {"target_time", "time"})});
}

Built move_clip(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // If several of these keys hold numbers, "new_start_time" wins over "new_timeline_start", and
    // that over "position". The final true is fixed, as in delete_clip.
    return Tool(MoveClipParams{std::move(*id), clip_type_arg(a),
                               number_arg(a, {"new_start_time", "new_timeline_start", "position"}),
                               unsigned_arg(a, {"new_track_index", "track"}), true});
}

Built nudge_clip(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // Frame counting has to be asked for: in_frames must be a JSON true, and the text "true" reads
    // as absent and so as false.
    return Tool(NudgeClipParams{std::move(*id), clip_type_arg(a), number_arg(a, {"delta"}).value_or(0.0),
                                flag_arg(a, "in_frames").value_or(false)});
}

Built insert_clip(const Value& a, const Project&) {
    auto media = text_arg(a, "media_id");
    if (!media) return fail("Missing media_id");
    InsertClipParams p;
    p.media_id = std::move(*media);
    p.track_index = unsigned_arg(a, {"track_index", "track"}).value_or(0);
    p.timeline_start = number_arg(a, {"timeline_start", "time"}).value_or(0.0);
    p.clip_type = clip_type_arg(a);
    // Rippling across tracks is on unless the model sends false, so omitting the key affects more
    // than the target track.
    p.ripple_all_tracks = flag_arg(a, "ripple_all_tracks").value_or(true);
    return Tool(std::move(p));
}

// Nothing is required, so this reader cannot fail: empty arguments ask for a gap of length 1.0 at
// time 0.0.
Built create_gap(const Value& a, const Project&) {
    CreateGapParams p;
    p.time = number_arg(a, {"time"}).value_or(0.0);
    p.duration = number_arg(a, {"duration"}).value_or(1.0);
    return Tool(std::move(p));
}

Built trim_clip(const Value& a, const Project& project) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    TrimClipParams p;
    // The key is looked up directly because clip_type_arg answers video for an absent key too, and
    // would hide that the kind still has to be found in the project.
    const Value* type = a.find("clip_type");
    // kind_of_clip reads the id, so this must stay above the move on the next line.
    p.clip_type = type != nullptr && type->is_string() ? clip_type_arg(a) : kind_of_clip(project, *id);
    p.clip_id = std::move(*id);
    // An end that was not sent stays empty, so trimming only the out point does not pass on a
    // made-up in point.
    p.source_in = number_arg(a, {"source_in", "in"});
    p.source_out = number_arg(a, {"source_out", "out"});
    return Tool(std::move(p));
}

Built ripple_trim(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // The edge defaults to the end, so a call with only an id and a delta addresses the clip's
    // tail.
    return Tool(RippleTrimParams{std::move(*id), clip_type_arg(a), edge_arg(a), number_arg(a, {"delta"}).value_or(0.0)});
}

Built extend_edit(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // The target is a position, not an offset, and becomes 0.0 when neither key holds a number.
    return Tool(ExtendEditParams{std::move(*id), clip_type_arg(a), edge_arg(a),
                                 number_arg(a, {"target_time", "time"}).value_or(0.0)});
}

// Works in two ways: with a clip id it splits that clip, and without one it picks the clip lying
// under the given time. The time is required in both cases.
Built split_clip(const Value& a, const Project& project) {
    constexpr std::string_view missing = "Missing clip_id or time";
    const auto time = number_arg(a, {"time", "position", "split_time", "at"});
    const auto* s = active_sequence(project);
    // The active sequence is required even when an id is sent, although only the search below
    // reads its clips.
    if (!time || s == nullptr) return fail(missing);
    SplitClipParams p;
    p.split_time = *time;
    // A given id ends the search at once. Whether the time lies inside that clip is not tested
    // here.
    if (auto id = text_arg(a, "clip_id")) {
        p.clip_id = std::move(*id);
        p.clip_type = clip_type_arg(a);
        return Tool(std::move(p));
    }
    // The range includes its start but not its end. A clip from 2.0 lasting 3.0 covers 2.0 up to
    // just below 5.0, so a time of 5.0 goes to a clip starting there and no cut point belongs to
    // two adjoining clips.
    const auto covers = [t = *time](const auto& c) {
        return c.timeline_start <= t && t < c.timeline_start + c.timeline_duration;
    };
    // Video is searched before audio, and the first match in list order wins, so clips overlapping
    // on several tracks give just one split.
    for (const auto& c : s->video_clips) {
        if (covers(c)) {
            p.clip_id = c.id;
            p.clip_type = ClipType::Video;
            return Tool(std::move(p));
        }
    }
    // Reached only when no video clip covers the time, so sound lying under a picture is never
    // chosen without its id.
    for (const auto& c : s->audio_clips) {
        if (covers(c)) {
            p.clip_id = c.id;
            p.clip_type = ClipType::Audio;
            return Tool(std::move(p));
        }
    }
    // A time that falls in a gap gets the same text as a missing argument, since there is no clip
    // to name.
    return fail(missing);
}

// Without a time the cut is requested at 0.0 instead of being refused.
Built razor_all(const Value& a, const Project&) { return Tool(RazorAllParams{number_arg(a, {"time"}).value_or(0.0)}); }

// Each bound defaults to 0.0 by itself: sending only an end of 4 describes the range 0 to 4, and
// sending nothing gives an empty range.
Built ripple_delete(const Value& a, const Project&) {
    RippleDeleteParams p;
    p.start_time = number_arg(a, {"start_time", "start"}).value_or(0.0);
    p.end_time = number_arg(a, {"end_time", "end"}).value_or(0.0);
    return Tool(std::move(p));
}

Built slip_edit(const Value& a, const Project&) { return delta_edit_tool<SlipEditParams>(a); }
Built slide_edit(const Value& a, const Project&) { return delta_edit_tool<SlideEditParams>(a); }

Built roll_edit(const Value& a, const Project&) {
    auto left = text_arg(a, "left_clip_id");
    auto right = text_arg(a, "right_clip_id");
    if (!left || !right) return fail("Missing left_clip_id or right_clip_id");
    // One clip_type covers both clips, so the record cannot describe a roll between a video and an
    // audio clip.
    return Tool(RollEditParams{std::move(*left), std::move(*right), clip_type_arg(a),
                               number_arg(a, {"delta"}).value_or(0.0)});
}

Built copy_clips(const Value& a, const Project&) { return clip_list_tool<CopyClipsParams>(a); }
Built cut_clips(const Value& a, const Project&) { return clip_list_tool<CutClipsParams>(a); }

Built paste_clips(const Value& a, const Project&) {
    PasteClipsParams p;
    p.track_index = unsigned_arg(a, {"track_index", "track"}).value_or(0);
    p.timeline_start = number_arg(a, {"timeline_start", "time"}).value_or(0.0);
    // The key is "track_kind" here, not the reader's default "kind" used by the track tools, so it
    // has to be named.
    p.track_kind = track_kind_arg(a, "track_kind");
    return Tool(std::move(p));
}

Built group_clips(const Value& a, const Project&) {
    auto ids = clip_id_list_arg(a);
    if (ids.empty()) return fail("Missing clip_ids");
    GroupClipsParams p;
    // As in clip_list_tool, the types are sized from the ids before those are moved away.
    p.clip_types = clip_type_list_arg(a, ids.size());
    p.clip_ids = std::move(ids);
    p.name = text_arg(a, "name");
    return Tool(std::move(p));
}

Built ungroup_clips(const Value& a, const Project&) {
    auto id = text_arg(a, "group_id");
    if (!id) return fail("Missing group_id");
    return Tool(UngroupClipsParams{std::move(*id)});
}

Built link_clips(const Value& a, const Project&) {
    auto first = text_arg(a, "clip_id_1");
    auto second = text_arg(a, "clip_id_2");
    if (!first || !second) return fail("Missing clip_id_1 or clip_id_2");
    // The defaults differ on purpose of position: the first clip is taken as video and the second
    // as audio, so two bare ids describe a picture and its sound.
    return Tool(LinkClipsParams{std::move(*first), link_type_arg(a, "clip_type_1", ClipType::Video), std::move(*second),
                                link_type_arg(a, "clip_type_2", ClipType::Audio)});
}

Built get_clip_info(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    return Tool(GetClipInfoParams{std::move(*id), clip_type_arg(a)});
}

Built list_clips(const Value& a, const Project&) {
    ListClipsParams p;
    p.track_index = unsigned_arg(a, {"track_index"});
    const Value* type = a.find("clip_type");
    // The kind is set only when a string was sent. Calling clip_type_arg regardless would turn
    // "not given" into video and lose the difference.
    if (type != nullptr && type->is_string()) p.clip_type = clip_type_arg(a);
    return Tool(std::move(p));
}

// Arguments are ignored altogether, so stray keys sent with this call cannot make it fail.
Built get_timeline_info(const Value&, const Project&) { return Tool(GetTimelineInfo{}); }

Built set_speed(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    const auto speed = number_arg(a, {"speed"});
    // The speed has no default, so a speed sent as text such as "2" counts as missing and is
    // refused.
    if (!id || !speed) return fail("Missing clip_id or speed");
    return Tool(SetSpeedParams{std::move(*id), *speed, flag_arg(a, "ripple").value_or(false)});
}

Built reverse_clip(const Value& a, const Project&) { return clip_id_tool<ReverseClipParams>(a); }

// ---- tracks, playback and transform ------------------------------------------

Built add_track(const Value& a, const Project&) {
    // A kind other than "audio" means a video track. Position and name stay empty when absent, so
    // the operation can choose them.
    return Tool(AddTrackParams{track_kind_arg(a), unsigned_arg(a, {"position"}), text_arg(a, "name")});
}

Built remove_track(const Value& a, const Project&) {
    // Both defaults matter here: with empty arguments the record names video track 0 and asks for
    // its clips to be deleted too.
    return Tool(RemoveTrackParams{track_kind_arg(a), unsigned_arg(a, {"index"}).value_or(0),
                                  flag_arg(a, "delete_clips").value_or(true)});
}

Built rename_track(const Value& a, const Project&) {
    // Only the name is required; an absent index means track 0.
    auto name = text_arg(a, "name");
    if (!name) return fail("Missing name");
    return Tool(RenameTrackParams{track_kind_arg(a), unsigned_arg(a, {"index"}).value_or(0), std::move(*name)});
}

Built set_track_state(const Value& a, const Project&) {
    // Both flags stay optional, so "set to false" and "not mentioned" remain distinct and one can
    // be changed without stating the other.
    return Tool(SetTrackStateParams{track_kind_arg(a), unsigned_arg(a, {"index"}).value_or(0), flag_arg(a, "muted"),
                                    flag_arg(a, "locked")});
}

Built reorder_tracks(const Value& a, const Project&) {
    // A missing index becomes 0 on either side, so sending only from_index 2 asks for a move to
    // the front.
    return Tool(ReorderTracksParams{track_kind_arg(a), unsigned_arg(a, {"from_index"}).value_or(0),
                                    unsigned_arg(a, {"to_index"}).value_or(0)});
}

Built seek(const Value& a, const Project&) {
    const auto time = number_arg(a, {"time", "position"});
    // Time is required because a default of 0.0 would silently jump to the start.
    if (!time) return fail("Missing time");
    return Tool(SeekParams{*time});
}

Built set_position(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // Each coordinate defaults separately: sending only x = 10 gives the position (10, 0) and does
    // not keep the old y.
    return Tool(SetPositionParams{std::move(*id), number_arg(a, {"x"}).value_or(0.0), number_arg(a, {"y"}).value_or(0.0)});
}

Built set_scale(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    const auto scale = number_arg(a, {"scale"});
    // An absent id and an absent number share one message, here and in the other setters that need
    // both.
    if (!id || !scale) return fail("Missing clip_id or scale");
    SetScaleParams p;
    p.clip_id = std::move(*id);
    p.scale = *scale;
    return Tool(std::move(p));
}

Built set_rotation(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    // "angle" is read only when "rotation" holds no number.
    const auto rotation = number_arg(a, {"rotation", "angle"});
    if (!id || !rotation) return fail("Missing clip_id or rotation");
    return Tool(SetRotationParams{std::move(*id), *rotation});
}

Built set_opacity(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    const auto opacity = number_arg(a, {"opacity"});
    if (!id || !opacity) return fail("Missing clip_id or opacity");
    // The number is handed on as sent, so 1.5 or -1 reaches the operation unchanged.
    return Tool(SetOpacityParams{std::move(*id), *opacity});
}

Built crop_clip(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    CropClipParams p;
    p.clip_id = std::move(*id);
    // A side that was not sent becomes 0.0, so the record always states all four and cannot
    // express "leave this one as it is".
    p.top = number_arg(a, {"top"}).value_or(0.0);
    p.bottom = number_arg(a, {"bottom"}).value_or(0.0);
    p.left = number_arg(a, {"left"}).value_or(0.0);
    p.right = number_arg(a, {"right"}).value_or(0.0);
    return Tool(std::move(p));
}

// ---- transitions, text, audio, markers, keyframes, effects -------------------

Built add_transition(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // Only the id is needed; the rest falls back to a cross dissolve of length 1.0 at the end of a
    // video clip.
    return Tool(AddTransitionParams{std::move(*id), clip_type_arg(a), edge_arg(a), transition_type_arg(a),
                                    number_arg(a, {"duration"}).value_or(1.0)});
}

Built remove_transition(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    return Tool(RemoveTransitionParams{std::move(*id), clip_type_arg(a), edge_arg(a)});
}

Built set_transition_duration(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // The fallback length here is 0.5, not the 1.0 used when a transition is added.
    return Tool(SetTransitionDurationParams{std::move(*id), clip_type_arg(a), edge_arg(a),
                                            number_arg(a, {"duration"}).value_or(0.5)});
}

// Cannot fail: empty arguments give the word "Text" on track 0 at 0.0 for a length of 5.0. The
// styling fields stay empty unless sent.
Built add_text(const Value& a, const Project&) {
    AddTextParams p;
    p.text = text_arg(a, "text").value_or("Text");
    p.track_index = unsigned_arg(a, {"track_index", "track"}).value_or(0);
    p.timeline_start = number_arg(a, {"timeline_start", "start", "time"}).value_or(0.0);
    p.duration = number_arg(a, {"duration"}).value_or(5.0);
    p.font = text_arg(a, "font");
    p.font_size = number_arg(a, {"font_size"});
    p.color = text_arg(a, "color");
    p.background_color = text_arg(a, "background_color");
    // The short key wins when both are numbers: {"x": 1, "position_x": 2} gives 1.
    p.position_x = number_arg(a, {"x", "position_x"});
    p.position_y = number_arg(a, {"y", "position_y"});
    p.align = text_arg(a, "align");
    p.vertical_align = text_arg(a, "vertical_align");
    p.bold = flag_arg(a, "bold");
    return Tool(std::move(p));
}

Built edit_text(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    auto text = text_arg(a, "text");
    // Only an absent text is refused. An empty string counts as present, so a caption can be
    // blanked.
    if (!id || !text) return fail("Missing clip_id or text");
    return Tool(EditTextParams{std::move(*id), std::move(*text)});
}

Built delete_text(const Value& a, const Project&) { return clip_id_tool<DeleteTextParams>(a); }

// Every style field stays optional, so the operation can tell the ones sent from the rest. The
// alignment key is "alignment" here, while add_text reads "align".
Built style_text(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    StyleTextParams p;
    p.clip_id = std::move(*id);
    p.font = text_arg(a, "font");
    p.font_size = number_arg(a, {"font_size"});
    p.color = text_arg(a, "color");
    p.background_color = text_arg(a, "background_color");
    p.bold = flag_arg(a, "bold");
    p.italic = flag_arg(a, "italic");
    p.alignment = text_arg(a, "alignment");
    p.stroke_color = text_arg(a, "stroke_color");
    p.stroke_width = number_arg(a, {"stroke_width"});
    p.shadow = flag_arg(a, "shadow");
    p.opacity = number_arg(a, {"opacity"});
    return Tool(std::move(p));
}

Built set_volume(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    const auto volume = number_arg(a, {"volume"});
    if (!id || !volume) return fail("Missing clip_id or volume");
    // The record holds 32-bit floats. A request of 1e300 is narrowed to FLT_MAX, which the volume
    // operation then clamps to 2.0 instead of seeing an overflow.
    return Tool(SetVolumeParams{std::move(*id), narrow_to_f32(*volume)});
}

Built set_pan(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    const auto pan = number_arg(a, {"pan"});
    if (!id || !pan) return fail("Missing clip_id or pan");
    // Narrowed like the volume: -1e300 becomes -FLT_MAX and ends up as a pan of -1.0.
    return Tool(SetPanParams{std::move(*id), narrow_to_f32(*pan)});
}

Built set_clip_mute(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    const auto muted = flag_arg(a, "muted");
    // The flag needs a JSON true or false. There is no default, so 1 or "true" is refused as
    // missing.
    if (!id || !muted) return fail("Missing clip_id or muted");
    return Tool(SetClipMuteParams{std::move(*id), *muted});
}

Built audio_fade_in(const Value& a, const Project&) { return fade_tool<AudioFadeInParams>(a); }
Built audio_fade_out(const Value& a, const Project&) { return fade_tool<AudioFadeOutParams>(a); }

Built audio_crossfade(const Value& a, const Project&) {
    auto first = text_arg(a, "clip_id_1");
    auto second = text_arg(a, "clip_id_2");
    if (!first || !second) return fail("Missing clip_id_1 or clip_id_2");
    // The ids keep their order because the roles differ: the first clip fades out and the second
    // fades in over the same length.
    return Tool(AudioCrossfadeParams{std::move(*first), std::move(*second), number_arg(a, {"duration"}).value_or(1.0)});
}

Built normalize_audio(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // An absent target stays empty here; the operation supplies its own figure for the log.
    return Tool(NormalizeAudioParams{std::move(*id), number_arg(a, {"target_db"})});
}

Built detach_audio(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // A negative track reads as absent, so -1 detaches the sound and leaves it on its present
    // track.
    return Tool(DetachAudioParams{std::move(*id), unsigned_arg(a, {"target_track"})});
}

Built add_marker(const Value& a, const Project&) {
    // Nothing is required. An unknown colour word is dropped and the marker is still added, named
    // "Marker" at 0.0 if those are absent too.
    return Tool(AddMarkerParams{number_arg(a, {"time"}).value_or(0.0), text_arg(a, "name").value_or("Marker"),
                                marker_color_arg(a), text_arg(a, "comment")});
}

Built delete_marker(const Value& a, const Project&) {
    auto id = text_arg(a, "marker_id");
    if (!id) return fail("Missing marker_id");
    return Tool(DeleteMarkerParams{std::move(*id)});
}

Built rename_marker(const Value& a, const Project&) {
    auto id = text_arg(a, "marker_id");
    auto name = text_arg(a, "name");
    if (!id || !name) return fail("Missing marker_id or name");
    return Tool(RenameMarkerParams{std::move(*id), std::move(*name)});
}

// A new keyframe without a value gets 1.0, whereas changing one without a value sets it to 0.0.
Built add_keyframe(const Value& a, const Project&) { return keyframe_tool<AddKeyframeParams>(a, 1.0); }
Built set_keyframe_value(const Value& a, const Project&) { return keyframe_tool<SetKeyframeValueParams>(a, 0.0); }

Built delete_keyframe(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    if (!id) return fail(missing_clip_id);
    // A keyframe is addressed by clip, property and time together, so leaving out the last two
    // means the opacity keyframe at 0.0.
    return Tool(DeleteKeyframeParams{std::move(*id), clip_type_arg(a), keyframe_property_arg(a),
                                     number_arg(a, {"time"}).value_or(0.0)});
}

// "effect" is an alias tried only when "effect_name" holds no string; sharing this reader keeps
// adding, removing and changing effects in agreement.
std::optional<std::string> effect_name_arg(const Value& a) {
    if (auto name = text_arg(a, "effect_name")) return name;
    return text_arg(a, "effect");
}

Built add_effect(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    auto effect = effect_name_arg(a);
    if (!id || !effect) return fail("Missing clip_id or effect_name");
    AddEffectParams p;
    p.clip_id = std::move(*id);
    p.clip_type = clip_type_arg(a);
    p.effect_name = std::move(*effect);
    // The record keeps no null: null reads as no parameters.
    if (const Value* params = a.find("params"); params != nullptr && !params->is_null()) p.params = *params;
    return Tool(std::move(p));
}

Built remove_effect(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    auto effect = effect_name_arg(a);
    if (!id || !effect) return fail("Missing clip_id or effect_name");
    return Tool(RemoveEffectParams{std::move(*id), clip_type_arg(a), std::move(*effect)});
}

Built set_effect_param(const Value& a, const Project&) {
    auto id = text_arg(a, "clip_id");
    auto effect = effect_name_arg(a);
    auto param = text_arg(a, "param_name");
    if (!param) param = text_arg(a, "param");
    // The value may have any JSON type, so the key is looked up directly and only its absence
    // fails. Unlike the params of add_effect, an explicit null is kept.
    const Value* value = a.find("value");
    if (!id || !effect || !param || value == nullptr) return fail("Missing effect param fields");
    return Tool(SetEffectParamParams{std::move(*id), clip_type_arg(a), std::move(*effect), std::move(*param), *value});
}

// Pairs each public name with its reader. The order here is free, since the route table sorts its
// own copy; a reader left out of this list is never called, and its name takes the generic path.
constexpr HandReadTool tools[] = {
    {"delete_clip", delete_clip},
    {"duplicate_clip", duplicate_clip},
    {"move_clip", move_clip},
    {"nudge_clip", nudge_clip},
    {"insert_clip", insert_clip},
    {"create_gap", create_gap},
    {"trim_clip", trim_clip},
    {"ripple_trim", ripple_trim},
    {"extend_edit", extend_edit},
    {"split_clip", split_clip},
    {"razor_all", razor_all},
    {"ripple_delete", ripple_delete},
    {"slip_edit", slip_edit},
    {"slide_edit", slide_edit},
    {"roll_edit", roll_edit},
    {"copy_clips", copy_clips},
    {"cut_clips", cut_clips},
    {"paste_clips", paste_clips},
    {"group_clips", group_clips},
    {"ungroup_clips", ungroup_clips},
    {"link_clips", link_clips},
    {"get_clip_info", get_clip_info},
    {"list_clips", list_clips},
    {"get_timeline_info", get_timeline_info},
    {"set_speed", set_speed},
    {"reverse_clip", reverse_clip},
    {"add_track", add_track},
    {"remove_track", remove_track},
    {"rename_track", rename_track},
    {"set_track_state", set_track_state},
    {"reorder_tracks", reorder_tracks},
    {"seek", seek},
    {"set_position", set_position},
    {"set_scale", set_scale},
    {"set_rotation", set_rotation},
    {"set_opacity", set_opacity},
    {"crop_clip", crop_clip},
    {"add_transition", add_transition},
    {"remove_transition", remove_transition},
    {"set_transition_duration", set_transition_duration},
    {"add_text", add_text},
    {"edit_text", edit_text},
    {"delete_text", delete_text},
    {"style_text", style_text},
    {"set_volume", set_volume},
    {"set_pan", set_pan},
    {"set_clip_mute", set_clip_mute},
    {"audio_fade_in", audio_fade_in},
    {"audio_fade_out", audio_fade_out},
    {"audio_crossfade", audio_crossfade},
    {"normalize_audio", normalize_audio},
    {"detach_audio", detach_audio},
    {"add_marker", add_marker},
    {"delete_marker", delete_marker},
    {"rename_marker", rename_marker},
    {"add_keyframe", add_keyframe},
    {"set_keyframe_value", set_keyframe_value},
    {"delete_keyframe", delete_keyframe},
    {"add_effect", add_effect},
    {"remove_effect", remove_effect},
    {"set_effect_param", set_effect_param},
};
// The count must be changed together with the table, so an entry lost or added by accident stops
// the build.
static_assert(std::size(tools) == 61);

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and
// callers may keep the names and readers.
std::span<const HandReadTool> hand_read_tools() { return tools; }

}  // namespace ve_tools::bridge
