#pragma once
// Levels, pan, mute and fades of audio clips, and undoing a video clip's link
// to its audio. Only stored here; playback and export apply them.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::audio_ops {

// Clamped to [0, 2]; answers the stored value.
OpResult set_volume(EditingContext& ctx, SetVolumeParams&& params);
// Clamped to [-1, 1]; answers the stored value.
OpResult set_pan(EditingContext& ctx, SetPanParams&& params);
OpResult set_clip_mute(EditingContext& ctx, SetClipMuteParams&& params);
// A fade may outlast its clip; it may not be negative. The curve is only
// logged: clips have no curve.
OpResult audio_fade_in(EditingContext& ctx, AudioFadeInParams&& params);
OpResult audio_fade_out(EditingContext& ctx, AudioFadeOutParams&& params);
// The first clip's fade-out and the second's fade-in, once both are found.
OpResult audio_crossfade(EditingContext& ctx, AudioCrossfadeParams&& params);
// Not available: always fails with a text that tells the model so.
OpResult normalize_audio(EditingContext& ctx, NormalizeAudioParams&& params);
// Clears the link both ways and, with `target_track`, moves the audio there
// (adding audio tracks as needed). A dangling link is cleared on the video
// side only.
OpResult detach_audio(EditingContext& ctx, DetachAudioParams&& params);

}  // namespace ve_tools::audio_ops
