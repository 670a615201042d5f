/*
 * Applies audio edits to clips of the active sequence: level, pan, mute, fades, crossfades and
 * cutting the link between a video clip and its sound. An edit first finds its clip, then checks
 * its numbers, and writes to the project only after both have passed, so a refused call changes
 * nothing. Failures travel back as ToolFailure values inside the result. Level and pan are clamped
 * into range, while fade lengths outside the allowed range are refused. Normalizing touches no
 * clip and answers with a failure text.
 */
#include "ve_tools/audio_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::audio_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::audio_ops"); }

// The sequence is tested before the clip, so the caller's own "missing" text appears only when a
// sequence is active. The pointer leads into that sequence, so writing through it edits the
// project directly.
ve_core::expected<ve_core::AudioClip*, ToolFailure> audio_clip(EditingContext& ctx, const std::string& id,
                                                               std::string_view missing = audio_clip_not_found_text) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    ve_core::AudioClip* clip = find_audio_clip(*s, id);
    if (clip == nullptr) return op_failure(missing);
    return clip;
}

// A fade, crossfade or transition length: finite and not negative.
GuardResult check_fade(double duration) {
    // The finite test has to come first: NaN < 0 is false, so NaN would slip through the sign test
    // below.
    if (auto r = require_finite("duration", duration); !r) return r;
    if (duration < 0) return ve_core::unexpected(ToolFailure{"Invalid duration: must be 0 or more"});
    return {};
}

// The log's form of an optional text: None, or Some("…") quoted.
std::string optional_debug(const std::optional<std::string>& text) {
    return text ? "Some(" + ve_core::debug_quote(*text) + ")" : std::string("None");
}

// A clamp settles overflow (+inf to the top) but not NaN.
ve_core::expected<float, ToolFailure> clamped(std::string_view key, float value, float low, float high) {
    // NaN compares false with both bounds, so std::clamp would return it unchanged. require_finite
    // is called here just for the error it builds, and taking .error() relies on it refusing NaN.
    if (std::isnan(value)) return ve_core::unexpected(require_finite(key, value).error());
    return std::clamp(value, low, high);
}

}  // namespace

OpResult set_volume(EditingContext& ctx, SetVolumeParams&& p) {
    auto clip = audio_clip(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    // Out-of-range levels are pulled in, not refused: 3.5 is stored as 2.0 and -1 as 0.0.
    const auto volume = clamped("volume", p.volume, 0.0f, 2.0f);
    if (!volume) return ve_core::unexpected(volume.error());
    (*clip)->volume = *volume;
    // The reply holds the clamped level, so a caller who asked for 3.5 learns that 2.0 was stored.
    return output::Value{static_cast<double>(*volume)};
}

OpResult set_pan(EditingContext& ctx, SetPanParams&& p) {
    auto clip = audio_clip(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    // Pan runs from -1 to 1, so a request for -4 is stored and reported as -1.
    const auto pan = clamped("pan", p.pan, -1.0f, 1.0f);
    if (!pan) return ve_core::unexpected(pan.error());
    (*clip)->pan = *pan;
    return output::Value{static_cast<double>(*pan)};
}

// The call carries the wanted state instead of flipping the current one, so repeating it gives the
// same result.
OpResult set_clip_mute(EditingContext& ctx, SetClipMuteParams&& p) {
    auto clip = audio_clip(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    (*clip)->is_muted = p.muted;
    return output::Bool{p.muted};
}

OpResult audio_fade_in(EditingContext& ctx, AudioFadeInParams&& p) {
    auto clip = audio_clip(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    if (auto r = check_fade(p.duration); !r) return ve_core::unexpected(std::move(r.error()));
    (*clip)->fade_in = p.duration;
    log().info("Set fade in on clip {} for {:.2f}s with curve {}", p.clip_id, p.duration, optional_debug(p.curve));
    return output::Ok{};
}

OpResult audio_fade_out(EditingContext& ctx, AudioFadeOutParams&& p) {
    auto clip = audio_clip(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    if (auto r = check_fade(p.duration); !r) return ve_core::unexpected(std::move(r.error()));
    (*clip)->fade_out = p.duration;
    log().info("Set fade out on clip {} for {:.2f}s with curve {}", p.clip_id, p.duration, optional_debug(p.curve));
    return output::Ok{};
}

OpResult audio_crossfade(EditingContext& ctx, AudioCrossfadeParams&& p) {
    // Each lookup gets its own text, so the reply tells which of the two ids was not found.
    auto first = audio_clip(ctx, p.clip_id_1, "First audio clip not found");
    if (!first) return ve_core::unexpected(std::move(first.error()));
    auto second = audio_clip(ctx, p.clip_id_2, "Second audio clip not found");
    if (!second) return ve_core::unexpected(std::move(second.error()));
    // This is the last check before the two writes. Moving it, or the second lookup, below the
    // first write could leave a fade on one clip only.
    if (auto r = check_fade(p.duration); !r) return ve_core::unexpected(std::move(r.error()));
    (*first)->fade_out = p.duration;
    (*second)->fade_in = p.duration;
    return output::Ok{};
}

OpResult normalize_audio(EditingContext&, NormalizeAudioParams&& p) {
    // The -3.0 fills in for an absent target in the log line alone; no level is computed from it.
    log().info("Normalize audio requested for clip {} ({:.1f} dB); not available", p.clip_id,
               p.target_db.value_or(-3.0));
    return op_failure(
        "Audio normalization isn't available in the native app yet. Tell the user it's unavailable; do NOT claim it "
        "succeeded.");
}

OpResult detach_audio(EditingContext& ctx, DetachAudioParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    ve_core::VideoClip* video = find_video_clip(*s, p.clip_id);
    if (video == nullptr) return op_failure(video_clip_not_found_text);
    if (!video->linked_audio_id) return op_failure("No linked audio to detach");
    if (p.target_track) {
        // The index is checked before tracks are added or links cut, so a bad target leaves both
        // clips linked.
        if (auto r = check_track_index(*p.target_track); !r) return ve_core::unexpected(std::move(r.error()));
    }
    // A copy is needed because the reset below destroys the string inside the optional, and the id
    // is still used for the lookup and the reply.
    std::string linked = *video->linked_audio_id;
    // Indexes count from zero, so target 2 needs 3 tracks, hence the + 1.
    if (p.target_track) s->ensure_tracks(0, *p.target_track + 1);
    video->linked_audio_id.reset();
    // The stored id may match no audio clip. The video's link is cleared all the same, and the id
    // is still returned.
    if (ve_core::AudioClip* audio = find_audio_clip(*s, linked)) {
        audio->linked_video_id.reset();
        if (p.target_track) audio->track_index = *p.target_track;
    }
    return output::ClipId{std::move(linked)};
}

}  // namespace ve_tools::audio_ops
