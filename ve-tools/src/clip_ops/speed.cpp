/*
 * Changes how fast a video clip of the active sequence plays, or flips its direction. A speed
 * change derives the new length from the source range, has the guard judge the clip with it, and
 * writes the result last. With ripple on, later clips on the track are checked and moved by the
 * change in length too.
 */
#include "ve_tools/clip_ops/speed.hpp"

#include <utility>

#include "clip_write_check.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::clip_ops {
namespace {

// The guard's verdict on `clip` played at `speed` for `duration`; the clip is
// left as it was.
GuardResult check_with_speed(ve_core::VideoClip& clip, double speed, double duration) {
    const double old_speed = std::exchange(clip.speed, speed);
    const double old_duration = std::exchange(clip.timeline_duration, duration);
    GuardResult verdict = check_clip(clip);
    clip.speed = old_speed;
    clip.timeline_duration = old_duration;
    return verdict;
}

}  // namespace

OpResult set_speed(EditingContext& ctx, SetSpeedParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    ve_core::VideoClip* clip = find_video_clip(*s, p.clip_id);
    if (clip == nullptr) return op_failure(video_clip_not_found_text);
    if (auto r = require_finite("speed", p.speed); !r) return ve_core::unexpected(std::move(r.error()));
    // A speed of 0 or below gives an infinite or negative length; the
    // direction is the clip's own, kept in the sign.
    if (!(p.speed > 0)) return op_failure("Speed must be a positive number");

    const double speed = clip->speed < 0 ? -p.speed : p.speed;
    // Dividing by the positive speed, not the signed one, keeps the length of a reversed clip
    // positive: source 0..10 at 2 gives 5 seconds, and a clip that took 10 gets a delta of -5.
    const double duration = (clip->source_out - clip->source_in) / p.speed;
    const double delta = duration - clip->timeline_duration;
    const double old_end = clip->timeline_start + clip->timeline_duration;
    const std::uint64_t track = clip->track_index;
    const auto follows = [&](const ve_core::VideoClip& c) {
        // The clip is left out by address, since one of zero length starts at its own end and
        // would count as its own follower.
        return &c != clip && c.track_index == track && c.timeline_start >= old_end;
    };

    if (auto r = check_with_speed(*clip, speed, duration); !r) return ve_core::unexpected(std::move(r.error()));
    if (p.ripple) {
        // Both checks come before the first write, so a refused shift leaves the clip at its old
        // speed as well.
        if (auto r = check_shifted(s->video_clips, follows, delta); !r) return ve_core::unexpected(std::move(r.error()));
        shift_starts(s->video_clips, follows, delta);
    }
    clip->speed = speed;
    clip->timeline_duration = duration;
    return output::Ok{};
}

OpResult reverse_clip(EditingContext& ctx, ReverseClipParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    ve_core::VideoClip* clip = find_video_clip(*s, p.clip_id);
    if (clip == nullptr) return op_failure(video_clip_not_found_text);
    // The length stays, as it depends on the size of the speed and not on its sign.
    clip->speed = -clip->speed;
    return output::Ok{};
}

}  // namespace ve_tools::clip_ops
