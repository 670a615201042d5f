/*
 * Takes one tool request, picks the handler for the parameter type it holds, and turns the outcome
 * into a reply for the caller. dispatch_tool visits the request as an rvalue, Routes forwards the
 * parameters and the shared editing context to an operation in one of the ops namespaces, and the
 * OpResult that comes back becomes a failed or a succeeded ToolResult. No validation or editing
 * happens at this level; both are left to the operations. The context is borrowed for the call,
 * while the request is consumed by it.
 */
#include "ve_tools/dispatch.hpp"

#include <fmt/format.h>

#include "ve_tools/audio_ops.hpp"
#include "ve_tools/clip_ops/clipboard.hpp"
#include "ve_tools/clip_ops/context_ops.hpp"
#include "ve_tools/clip_ops/groups_links.hpp"
#include "ve_tools/clip_ops/placement.hpp"
#include "ve_tools/clip_ops/queries.hpp"
#include "ve_tools/clip_ops/speed.hpp"
#include "ve_tools/effect_ops.hpp"
#include "ve_tools/export_ops/export_audio_frame.hpp"
#include "ve_tools/export_ops/export_video.hpp"
#include "ve_tools/keyframe_ops.hpp"
#include "ve_tools/marker_ops.hpp"
#include "ve_tools/playback_ops.hpp"
#include "ve_tools/text_ops.hpp"
#include "ve_tools/track_ops.hpp"
#include "ve_tools/transform_ops.hpp"
#include "ve_tools/transition_ops.hpp"
#include "ve_tools/clip_ops/fine_edit.hpp"
#include "ve_tools/clip_ops/keep_spans.hpp"
#include "ve_tools/clip_ops/ripple_delete.hpp"
#include "ve_tools/clip_ops/split.hpp"
#include "ve_tools/clip_ops/trim.hpp"

namespace ve_tools {
namespace {

// The route table: one handler per tool, in index order. A tool without a
// handler does not compile; a placeholder answers until its operation lands.
struct Routes {
    // Held by reference, so handlers work on the caller's own context and their edits outlive this
    // object. A Routes value must not be kept longer than the context it was built with.
    EditingContext& ctx;

    // The rvalue reference parameter matches the rvalue alternative that std::visit passes in.
    // Inside the body p has a name and is therefore an lvalue, so std::move is needed again to
    // hand it on as an rvalue. The choice of handler rests on the type alone, so two tools with
    // identical fields still need distinct parameter types.
    OpResult operator()(AddClipParams&& p) { return clip_ops::add_clip(ctx, std::move(p)); }
    OpResult operator()(DeleteClipParams&& p) { return clip_ops::delete_clip(ctx, std::move(p)); }
    OpResult operator()(SelectClipsParams&& p) { return clip_ops::select_clips(ctx, std::move(p)); }
    OpResult operator()(DuplicateClipParams&& p) { return clip_ops::duplicate_clip(ctx, std::move(p)); }
    OpResult operator()(TrimClipParams&& p) { return clip_ops::trim_clip(ctx, std::move(p)); }
    OpResult operator()(RippleTrimParams&& p) { return clip_ops::ripple_trim(ctx, std::move(p)); }
    OpResult operator()(SplitClipParams&& p) { return clip_ops::split_clip(ctx, std::move(p)); }
    OpResult operator()(RazorAllParams&& p) { return clip_ops::razor_all(ctx, std::move(p)); }
    OpResult operator()(RippleDeleteParams&& p) { return clip_ops::ripple_delete(ctx, std::move(p)); }
    OpResult operator()(ApplyKeepSpansParams&& p) { return clip_ops::apply_keep_spans(ctx, std::move(p)); }
    OpResult operator()(MoveClipParams&& p) { return clip_ops::move_clip(ctx, std::move(p)); }
    OpResult operator()(NudgeClipParams&& p) { return clip_ops::nudge_clip(ctx, std::move(p)); }
    OpResult operator()(CreateGapParams&& p) { return clip_ops::create_gap(ctx, std::move(p)); }
    OpResult operator()(InsertClipParams&& p) { return clip_ops::insert_clip(ctx, std::move(p)); }
    OpResult operator()(CopyClipsParams&& p) { return clip_ops::copy_clips(ctx, std::move(p)); }
    OpResult operator()(CutClipsParams&& p) { return clip_ops::cut_clips(ctx, std::move(p)); }
    OpResult operator()(PasteClipsParams&& p) { return clip_ops::paste_clips(ctx, std::move(p)); }
    OpResult operator()(SlipEditParams&& p) { return clip_ops::slip_edit(ctx, std::move(p)); }
    OpResult operator()(SlideEditParams&& p) { return clip_ops::slide_edit(ctx, std::move(p)); }
    OpResult operator()(RollEditParams&& p) { return clip_ops::roll_edit(ctx, std::move(p)); }
    OpResult operator()(ExtendEditParams&& p) { return clip_ops::extend_edit(ctx, std::move(p)); }
    OpResult operator()(AddTrackParams&& p) { return track_ops::add_track(ctx, std::move(p)); }
    OpResult operator()(RemoveTrackParams&& p) { return track_ops::remove_track(ctx, std::move(p)); }
    OpResult operator()(RenameTrackParams&& p) { return track_ops::rename_track(ctx, std::move(p)); }
    OpResult operator()(SetTrackStateParams&& p) { return track_ops::set_track_state(ctx, std::move(p)); }
    OpResult operator()(ReorderTracksParams&& p) { return track_ops::reorder_tracks(ctx, std::move(p)); }
    // An unnamed argument, here and in the similar entries below, serves only to select the
    // handler by type. Nothing from the request is forwarded, and the operation works from the
    // context alone.
    OpResult operator()(Play&&) { return clip_ops::play(ctx); }
    OpResult operator()(Pause&&) { return clip_ops::pause(ctx); }
    OpResult operator()(TogglePlayback&&) { return clip_ops::toggle_playback(ctx); }
    // Playback is split over two namespaces: play, pause, toggle_playback and go_to_start are in
    // clip_ops, while seeking, frame stepping and go_to_end are in playback_ops. Look in both
    // before changing playback behaviour.
    OpResult operator()(SeekParams&& p) { return playback_ops::seek(ctx, std::move(p)); }
    OpResult operator()(SeekRelativeParams&& p) { return playback_ops::seek_relative(ctx, std::move(p)); }
    OpResult operator()(StepFrameParams&& p) { return playback_ops::step_frame(ctx, std::move(p)); }
    OpResult operator()(GoToStart&&) { return clip_ops::go_to_start(ctx); }
    OpResult operator()(GoToEnd&&) { return playback_ops::go_to_end(ctx); }
    OpResult operator()(SetVolumeParams&& p) { return audio_ops::set_volume(ctx, std::move(p)); }
    OpResult operator()(SetPanParams&& p) { return audio_ops::set_pan(ctx, std::move(p)); }
    OpResult operator()(SetClipMuteParams&& p) { return audio_ops::set_clip_mute(ctx, std::move(p)); }
    // Speed and reversal go to clip_ops, although their entries sit between the audio and
    // transform groups. The order of entries has no effect on which overload is chosen.
    OpResult operator()(SetSpeedParams&& p) { return clip_ops::set_speed(ctx, std::move(p)); }
    OpResult operator()(ReverseClipParams&& p) { return clip_ops::reverse_clip(ctx, std::move(p)); }
    OpResult operator()(SetScaleParams&& p) { return transform_ops::set_scale(ctx, std::move(p)); }
    OpResult operator()(SetPositionParams&& p) { return transform_ops::set_position(ctx, std::move(p)); }
    OpResult operator()(SetRotationParams&& p) { return transform_ops::set_rotation(ctx, std::move(p)); }
    OpResult operator()(SetOpacityParams&& p) { return transform_ops::set_opacity(ctx, std::move(p)); }
    OpResult operator()(CropClipParams&& p) { return transform_ops::crop_clip(ctx, std::move(p)); }
    OpResult operator()(AddTransitionParams&& p) { return transition_ops::add_transition(ctx, std::move(p)); }
    OpResult operator()(RemoveTransitionParams&& p) { return transition_ops::remove_transition(ctx, std::move(p)); }
    OpResult operator()(SetTransitionDurationParams&& p) { return transition_ops::set_transition_duration(ctx, std::move(p)); }
    OpResult operator()(AddTextParams&& p) { return text_ops::add_text(ctx, std::move(p)); }
    OpResult operator()(EditTextParams&& p) { return text_ops::edit_text(ctx, std::move(p)); }
    OpResult operator()(DeleteTextParams&& p) { return text_ops::delete_text(ctx, std::move(p)); }
    OpResult operator()(StyleTextParams&& p) { return text_ops::style_text(ctx, std::move(p)); }
    OpResult operator()(AudioFadeInParams&& p) { return audio_ops::audio_fade_in(ctx, std::move(p)); }
    OpResult operator()(AudioFadeOutParams&& p) { return audio_ops::audio_fade_out(ctx, std::move(p)); }
    OpResult operator()(AudioCrossfadeParams&& p) { return audio_ops::audio_crossfade(ctx, std::move(p)); }
    OpResult operator()(NormalizeAudioParams&& p) { return audio_ops::normalize_audio(ctx, std::move(p)); }
    OpResult operator()(DetachAudioParams&& p) { return audio_ops::detach_audio(ctx, std::move(p)); }
    // Linking is handled in clip_ops, next to grouping, even though its entry follows the audio
    // tools.
    OpResult operator()(LinkClipsParams&& p) { return clip_ops::link_clips(ctx, std::move(p)); }
    OpResult operator()(AddMarkerParams&& p) { return marker_ops::add_marker(ctx, std::move(p)); }
    OpResult operator()(DeleteMarkerParams&& p) { return marker_ops::delete_marker(ctx, std::move(p)); }
    OpResult operator()(GoToMarkerParams&& p) { return marker_ops::go_to_marker(ctx, std::move(p)); }
    OpResult operator()(ListMarkers&&) { return marker_ops::list_markers(ctx); }
    OpResult operator()(RenameMarkerParams&& p) { return marker_ops::rename_marker(ctx, std::move(p)); }
    OpResult operator()(AddKeyframeParams&& p) { return keyframe_ops::add_keyframe(ctx, std::move(p)); }
    OpResult operator()(DeleteKeyframeParams&& p) { return keyframe_ops::delete_keyframe(ctx, std::move(p)); }
    OpResult operator()(SetKeyframeValueParams&& p) { return keyframe_ops::set_keyframe_value(ctx, std::move(p)); }
    OpResult operator()(ListKeyframesParams&& p) { return keyframe_ops::list_keyframes(ctx, std::move(p)); }
    OpResult operator()(AddEffectParams&& p) { return effect_ops::add_effect(ctx, std::move(p)); }
    OpResult operator()(RemoveEffectParams&& p) { return effect_ops::remove_effect(ctx, std::move(p)); }
    OpResult operator()(SetEffectParamParams&& p) { return effect_ops::set_effect_param(ctx, std::move(p)); }
    OpResult operator()(ListEffects&&) { return effect_ops::list_effects(ctx); }
    OpResult operator()(GroupClipsParams&& p) { return clip_ops::group_clips(ctx, std::move(p)); }
    OpResult operator()(UngroupClipsParams&& p) { return clip_ops::ungroup_clips(ctx, std::move(p)); }
    // Exports go through the same direct call as the edits, so dispatch_tool does not return
    // before the export operation has returned its result.
    OpResult operator()(ExportVideoParams&& p) { return export_ops::export_video_tool(ctx, std::move(p)); }
    OpResult operator()(ExportAudioParams&& p) { return export_ops::export_audio(ctx, std::move(p)); }
    OpResult operator()(ExportFrameParams&& p) { return export_ops::export_frame(ctx, std::move(p)); }
    // Undo and redo are ordinary entries. This layer records no history around a call, so a new
    // editing tool gets no undo step merely by being added to the table.
    OpResult operator()(UndoParams&& p) { return clip_ops::undo(ctx, std::move(p)); }
    OpResult operator()(RedoParams&& p) { return clip_ops::redo(ctx, std::move(p)); }
    OpResult operator()(GetHistoryParams&& p) { return clip_ops::get_history(ctx, std::move(p)); }
    OpResult operator()(GetTimelineInfo&&) { return clip_ops::get_timeline_info(ctx); }
    OpResult operator()(GetClipInfoParams&& p) { return clip_ops::get_clip_info(ctx, std::move(p)); }
    OpResult operator()(ListClipsParams&& p) { return clip_ops::list_clips(ctx, std::move(p)); }
};

}  // namespace

// The handler may move strings and lists out of tool, so the caller must not rely on its
// parameters afterwards, even when the result is a failure. Nothing here catches exceptions, so
// one thrown by an operation passes straight through to the caller.
ToolResult dispatch_tool(EditingContext& ctx, Tool&& tool) {
    // std::move makes visit hand over the held alternative as an rvalue; an lvalue would not bind
    // to the handlers' && parameters and the call would not compile. For example, a request
    // holding SplitClipParams selects that overload and ends in clip_ops::split_clip. The
    // temporary Routes lives until visit has returned.
    OpResult r = std::visit(Routes{ctx}, std::move(tool));
    // Only the failure's text is passed on, so an operation must put all that the caller needs to
    // know into that string. Returning here also protects the dereference below, which is valid
    // only when r holds a value.
    if (!r.has_value()) return ToolResult::failed(std::move(r.error().text));
    // The payload is moved out of the local result. An operation with nothing to report still
    // takes this path, because it returns a value such as output::Ok.
    return ToolResult::succeeded(std::move(*r));
}

}  // namespace ve_tools
