#include "ve_tools/dispatch.hpp"

#include <fmt/format.h>

#include "ve_tools/clip_ops/context_ops.hpp"
#include "ve_tools/clip_ops/fine_edit.hpp"
#include "ve_tools/clip_ops/keep_spans.hpp"
#include "ve_tools/clip_ops/ripple_delete.hpp"
#include "ve_tools/clip_ops/split.hpp"
#include "ve_tools/clip_ops/trim.hpp"

namespace ve_tools {
namespace {

OpResult not_implemented(std::string_view variant) {
    return op_failure(fmt::format("Not implemented yet: {}", variant));
}

// The route table: one handler per tool, in index order. A tool without a
// handler does not compile; a placeholder answers until its operation lands.
struct Routes {
    EditingContext& ctx;

    OpResult operator()(AddClipParams&&) { return not_implemented("AddClip"); }
    OpResult operator()(DeleteClipParams&&) { return not_implemented("DeleteClip"); }
    OpResult operator()(SelectClipsParams&& p) { return clip_ops::select_clips(ctx, std::move(p)); }
    OpResult operator()(DuplicateClipParams&&) { return not_implemented("DuplicateClip"); }
    OpResult operator()(TrimClipParams&& p) { return clip_ops::trim_clip(ctx, std::move(p)); }
    OpResult operator()(RippleTrimParams&& p) { return clip_ops::ripple_trim(ctx, std::move(p)); }
    OpResult operator()(SplitClipParams&& p) { return clip_ops::split_clip(ctx, std::move(p)); }
    OpResult operator()(RazorAllParams&& p) { return clip_ops::razor_all(ctx, std::move(p)); }
    OpResult operator()(RippleDeleteParams&& p) { return clip_ops::ripple_delete(ctx, std::move(p)); }
    OpResult operator()(ApplyKeepSpansParams&& p) { return clip_ops::apply_keep_spans(ctx, std::move(p)); }
    OpResult operator()(MoveClipParams&&) { return not_implemented("MoveClip"); }
    OpResult operator()(NudgeClipParams&&) { return not_implemented("NudgeClip"); }
    OpResult operator()(CreateGapParams&&) { return not_implemented("CreateGap"); }
    OpResult operator()(InsertClipParams&&) { return not_implemented("InsertClip"); }
    OpResult operator()(CopyClipsParams&&) { return not_implemented("CopyClips"); }
    OpResult operator()(CutClipsParams&&) { return not_implemented("CutClips"); }
    OpResult operator()(PasteClipsParams&&) { return not_implemented("PasteClips"); }
    OpResult operator()(SlipEditParams&& p) { return clip_ops::slip_edit(ctx, std::move(p)); }
    OpResult operator()(SlideEditParams&& p) { return clip_ops::slide_edit(ctx, std::move(p)); }
    OpResult operator()(RollEditParams&& p) { return clip_ops::roll_edit(ctx, std::move(p)); }
    OpResult operator()(ExtendEditParams&& p) { return clip_ops::extend_edit(ctx, std::move(p)); }
    OpResult operator()(AddTrackParams&&) { return not_implemented("AddTrack"); }
    OpResult operator()(RemoveTrackParams&&) { return not_implemented("RemoveTrack"); }
    OpResult operator()(RenameTrackParams&&) { return not_implemented("RenameTrack"); }
    OpResult operator()(SetTrackStateParams&&) { return not_implemented("SetTrackState"); }
    OpResult operator()(ReorderTracksParams&&) { return not_implemented("ReorderTracks"); }
    OpResult operator()(Play&&) { return clip_ops::play(ctx); }
    OpResult operator()(Pause&&) { return clip_ops::pause(ctx); }
    OpResult operator()(TogglePlayback&&) { return clip_ops::toggle_playback(ctx); }
    OpResult operator()(SeekParams&&) { return not_implemented("Seek"); }
    OpResult operator()(SeekRelativeParams&&) { return not_implemented("SeekRelative"); }
    OpResult operator()(StepFrameParams&&) { return not_implemented("StepFrame"); }
    OpResult operator()(GoToStart&&) { return clip_ops::go_to_start(ctx); }
    OpResult operator()(GoToEnd&&) { return not_implemented("GoToEnd"); }
    OpResult operator()(SetVolumeParams&&) { return not_implemented("SetVolume"); }
    OpResult operator()(SetPanParams&&) { return not_implemented("SetPan"); }
    OpResult operator()(SetClipMuteParams&&) { return not_implemented("SetClipMute"); }
    OpResult operator()(SetSpeedParams&&) { return not_implemented("SetSpeed"); }
    OpResult operator()(ReverseClipParams&&) { return not_implemented("ReverseClip"); }
    OpResult operator()(SetScaleParams&&) { return not_implemented("SetScale"); }
    OpResult operator()(SetPositionParams&&) { return not_implemented("SetPosition"); }
    OpResult operator()(SetRotationParams&&) { return not_implemented("SetRotation"); }
    OpResult operator()(SetOpacityParams&&) { return not_implemented("SetOpacity"); }
    OpResult operator()(CropClipParams&&) { return not_implemented("CropClip"); }
    OpResult operator()(AddTransitionParams&&) { return not_implemented("AddTransition"); }
    OpResult operator()(RemoveTransitionParams&&) { return not_implemented("RemoveTransition"); }
    OpResult operator()(SetTransitionDurationParams&&) { return not_implemented("SetTransitionDuration"); }
    OpResult operator()(AddTextParams&&) { return not_implemented("AddText"); }
    OpResult operator()(EditTextParams&&) { return not_implemented("EditText"); }
    OpResult operator()(DeleteTextParams&&) { return not_implemented("DeleteText"); }
    OpResult operator()(StyleTextParams&&) { return not_implemented("StyleText"); }
    OpResult operator()(AudioFadeInParams&&) { return not_implemented("AudioFadeIn"); }
    OpResult operator()(AudioFadeOutParams&&) { return not_implemented("AudioFadeOut"); }
    OpResult operator()(AudioCrossfadeParams&&) { return not_implemented("AudioCrossfade"); }
    OpResult operator()(NormalizeAudioParams&&) { return not_implemented("NormalizeAudio"); }
    OpResult operator()(DetachAudioParams&&) { return not_implemented("DetachAudio"); }
    OpResult operator()(LinkClipsParams&&) { return not_implemented("LinkClips"); }
    OpResult operator()(AddMarkerParams&&) { return not_implemented("AddMarker"); }
    OpResult operator()(DeleteMarkerParams&&) { return not_implemented("DeleteMarker"); }
    OpResult operator()(GoToMarkerParams&&) { return not_implemented("GoToMarker"); }
    OpResult operator()(ListMarkers&&) { return not_implemented("ListMarkers"); }
    OpResult operator()(RenameMarkerParams&&) { return not_implemented("RenameMarker"); }
    OpResult operator()(AddKeyframeParams&&) { return not_implemented("AddKeyframe"); }
    OpResult operator()(DeleteKeyframeParams&&) { return not_implemented("DeleteKeyframe"); }
    OpResult operator()(SetKeyframeValueParams&&) { return not_implemented("SetKeyframeValue"); }
    OpResult operator()(ListKeyframesParams&&) { return not_implemented("ListKeyframes"); }
    OpResult operator()(AddEffectParams&&) { return not_implemented("AddEffect"); }
    OpResult operator()(RemoveEffectParams&&) { return not_implemented("RemoveEffect"); }
    OpResult operator()(SetEffectParamParams&&) { return not_implemented("SetEffectParam"); }
    OpResult operator()(ListEffects&&) { return not_implemented("ListEffects"); }
    OpResult operator()(GroupClipsParams&&) { return not_implemented("GroupClips"); }
    OpResult operator()(UngroupClipsParams&&) { return not_implemented("UngroupClips"); }
    OpResult operator()(ExportVideoParams&&) { return not_implemented("ExportVideo"); }
    OpResult operator()(ExportAudioParams&&) { return not_implemented("ExportAudio"); }
    OpResult operator()(ExportFrameParams&&) { return not_implemented("ExportFrame"); }
    OpResult operator()(UndoParams&& p) { return clip_ops::undo(ctx, std::move(p)); }
    OpResult operator()(RedoParams&& p) { return clip_ops::redo(ctx, std::move(p)); }
    OpResult operator()(GetHistoryParams&& p) { return clip_ops::get_history(ctx, std::move(p)); }
    OpResult operator()(GetTimelineInfo&&) { return clip_ops::get_timeline_info(ctx); }
    OpResult operator()(GetClipInfoParams&&) { return not_implemented("GetClipInfo"); }
    OpResult operator()(ListClipsParams&&) { return not_implemented("ListClips"); }
};

}  // namespace

ToolResult dispatch_tool(EditingContext& ctx, Tool&& tool) {
    OpResult r = std::visit(Routes{ctx}, std::move(tool));
    if (!r.has_value()) return ToolResult::failed(std::move(r.error().text));
    return ToolResult::succeeded(std::move(*r));
}

}  // namespace ve_tools
