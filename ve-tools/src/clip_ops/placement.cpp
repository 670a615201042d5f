/*
 * Places clips on the active sequence's timeline and changes where they sit: adding, inserting,
 * deleting, duplicating, moving and nudging them, and opening gaps. Apart from deletion, the
 * operations share one path: find the sequence and the media or clip, work out the new values, run
 * them through the guard checks, and only then write, so a refused edit leaves the clips as they
 * were. Adding and inserting build the clip the same way and differ in that inserting first pushes
 * later clips out of the way. The templates carry the logic common to video and audio, while the
 * public functions pick the clip type and look up link partners.
 */
#include "ve_tools/clip_ops/placement.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "clip_write_check.hpp"
#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"

namespace ve_tools::clip_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::clip_ops"); }

// Turns a failed check into a failure that fits either an OpResult or another expected type. Call
// it only after testing that the result failed, since it takes the error out without looking.
ve_core::unexpected<ToolFailure> refused(GuardResult&& r) { return ve_core::unexpected(std::move(r.error())); }

std::string_view not_found_text(ClipType type) {
    return type == ClipType::Video ? video_clip_not_found_text : audio_clip_not_found_text;
}

// What AddClip and InsertClip share: the media, the sequence and the source
// range, checked in that order.
struct Placement {
    // Set from a pointer already tested for null, so callers of place may dereference it once they
    // have a value.
    ve_core::Sequence* sequence = nullptr;
    double source_in = 0;
    double source_out = 0;
    double media_duration = 0;
};

ve_core::expected<Placement, ToolFailure> place(EditingContext& ctx, const std::string& media_id,
                                                std::optional<double> source_in, std::optional<double> source_out) {
    // Looked up before the sequence, so when both are missing the failure names the media.
    const ve_core::MediaItem* media = ctx.project.media(media_id);
    if (media == nullptr) return op_failure(fmt::format("Media not found: {}", media_id));
    ve_core::Sequence* sequence = active_sequence(ctx);
    if (sequence == nullptr) return op_failure(no_active_sequence_text);
    // Without a given range the whole media is used: a 10 s media yields 0 to 10. The range is not
    // judged here; it reaches the guard as part of the finished clip.
    return Placement{sequence, source_in.value_or(0.0), source_out.value_or(media->duration), media->duration};
}

// The new clip of AddClip and InsertClip, built but not yet placed.
template <class Clip>
Clip new_clip(const std::string& media_id, std::uint64_t track, double start, const Placement& p) {
    // The timeline length follows from the source range: 2 to 5 of a 10 s media gives a 3 s clip,
    // while its source_duration below is still 10.
    Clip c = Clip::make(media_id, track, start, p.source_out - p.source_in);
    c.source_in = p.source_in;
    c.source_out = p.source_out;
    // The whole media, not the placed part: the material past either end
    // is what trims and transitions reach for.
    c.source_duration = std::max(p.media_duration, p.source_out);
    return c;
}

void append(ve_core::Sequence& s, ve_core::VideoClip&& c) {
    // An index counts from 0 and ensure_tracks takes counts, so track 2 asks for 3 video tracks;
    // the 0 asks for no audio tracks. This runs before the push so that the clip's track exists
    // when it arrives.
    s.ensure_tracks(c.track_index + 1, 0);
    s.push_video_clip(std::move(c));
}

void append(ve_core::Sequence& s, ve_core::AudioClip&& c) {
    // The mirror of the video overload, with the audio count as the second argument.
    s.ensure_tracks(0, c.track_index + 1);
    s.push_audio_clip(std::move(c));
}

template <class Clip>
OpResult add_new_clip(ve_core::Sequence& s, Clip&& clip) {
    if (auto r = check_clip(clip); !r) return refused(std::move(r));
    // Copied before append moves the clip away, as the caller needs the id for the result.
    std::string id = clip.id;
    append(s, std::move(clip));
    return output::ClipId{std::move(id)};
}

// Ripples every clip at or after `t` by `d` (ripple_all_tracks), or only the
// new clip's kind on its track; checks them all before moving any.
template <class Clip>
ve_core::expected<std::size_t, ToolFailure> ripple_for_insert(ve_core::Sequence& s, const Clip& inserted,
                                                               bool all_tracks, double t, double d) {
    // The bound is inclusive: with `t` at 4, a clip starting at 4 moves, while one running from 3
    // to 6 stays whole where it is, even though it spans `t`.
    const auto later = [t](const auto& c) { return c.timeline_start >= t; };
    const auto later_on_track = [t, track = inserted.track_index](const auto& c) {
        return c.timeline_start >= t && c.track_index == track;
    };
    constexpr bool video = std::is_same_v<Clip, ve_core::VideoClip>;
    if (all_tracks) {
        if (auto r = check_shifted(s.video_clips, later, d); !r) return refused(std::move(r));
        if (auto r = check_shifted(s.audio_clips, later, d); !r) return refused(std::move(r));
        if (auto r = check_shifted(s.text_clips, later, d); !r) return refused(std::move(r));
        return shift_starts(s.video_clips, later, d) + shift_starts(s.audio_clips, later, d) +
               shift_starts(s.text_clips, later, d);
    }
    // The two lists have different element types, so the choice has to be made at compile time; a
    // plain conditional expression could not yield a reference to either.
    auto& own = [&]() -> auto& {
        if constexpr (video) {
            return s.video_clips;
        } else {
            return s.audio_clips;
        }
    }();
    if (auto r = check_shifted(own, later_on_track, d); !r) return refused(std::move(r));
    return shift_starts(own, later_on_track, d);
}

template <class Clip>
OpResult insert_new_clip(ve_core::Sequence& s, Clip&& clip, bool all_tracks) {
    // The new clip is checked before the ripple because its own duration is the distance the
    // others move.
    if (auto r = check_clip(clip); !r) return refused(std::move(r));
    const double t = clip.timeline_start;
    const double d = clip.timeline_duration;
    // The ripple has to come before append: the new clip starts exactly at `t`, so once in the
    // list it would be pushed along with the rest. Inserting 3 s at 4 moves a clip from 4 to 7 and
    // leaves the new one at 4.
    auto pushed = ripple_for_insert(s, clip, all_tracks, t, d);
    if (!pushed.has_value()) return ve_core::unexpected(std::move(pushed.error()));
    log().info("Inserted clip at {:.2f}s (duration {:.2f}s), pushed {} clips forward", t, d, *pushed);
    std::string id = clip.id;
    append(s, std::move(clip));
    return output::ClipId{std::move(id)};
}

// The link id of the first clip with `id`, when it exists and has one.
std::optional<std::string> link_of_first(ve_core::Sequence& s, const DeleteClipParams& p) {
    if (p.clip_type == ClipType::Video) {
        const auto* c = find_video_clip(s, p.clip_id);
        // Returned by value, so the id stays usable after delete_clip has removed the clip it came
        // from.
        return c != nullptr ? c->linked_audio_id : std::nullopt;
    }
    const auto* c = find_audio_clip(s, p.clip_id);
    return c != nullptr ? c->linked_video_id : std::nullopt;
}

template <class Clip>
Clip duplicate_of(const Clip& source, const DuplicateClipParams& p) {
    // Built with make instead of copying the source, so only the fields set in this function carry
    // over; the source's group and link ids do not. A clip field that duplicates should keep needs
    // its own line here. Without a target time the copy starts where the source ends: a 3 s clip
    // at 2 is duplicated at 5.
    Clip copy = Clip::make(source.media_id, p.target_track.value_or(source.track_index),
                           p.target_time.value_or(source.timeline_start + source.timeline_duration),
                           source.timeline_duration);
    copy.source_in = source.source_in;
    copy.source_out = source.source_out;
    copy.source_duration = source.source_duration;
    // Speed exists for the video branch only, volume and pan for the audio branch, so the choice
    // must be made at compile time.
    if constexpr (std::is_same_v<Clip, ve_core::VideoClip>) {
        copy.speed = source.speed;
    } else {
        copy.volume = source.volume;
        copy.pan = source.pan;
    }
    return copy;
}

template <class Clip>
OpResult push_duplicate(ve_core::Sequence& s, Clip&& copy) {
    // Checked after the target time and track are filled in, so the guard sees the copy exactly as
    // it would be stored.
    if (auto r = check_clip(copy); !r) return refused(std::move(r));
    std::string id = copy.id;
    if constexpr (std::is_same_v<Clip, ve_core::VideoClip>) {
        s.push_video_clip(std::move(copy));
    } else {
        s.push_audio_clip(std::move(copy));
    }
    return output::ClipId{std::move(id)};
}

// Moves `clip` (and with `move_linked` the partner its link names) once both
// pass the guard; tracks are added only then.
template <class Clip, class Partner>
OpResult move_found(ve_core::Sequence& s, Clip& clip, Partner* partner, const MoveClipParams& p) {
    // A move that changes only the track keeps the present start, which still goes through the
    // guard.
    const double new_start = p.new_timeline_start.value_or(clip.timeline_start);
    if (auto r = check_clip_with_start(clip, new_start); !r) return refused(std::move(r));
    double partner_start = 0;
    if (partner != nullptr) {
        // The partner moves by the same distance, not to the same start, so an offset between the
        // two survives: with the clip going from 10 to 12, a partner at 10.5 goes to 12.5. This
        // has to be computed before clip.timeline_start is overwritten.
        partner_start = partner->timeline_start + (new_start - clip.timeline_start);
        if (auto r = check_clip_with_start(*partner, partner_start); !r) return refused(std::move(r));
    }
    clip.timeline_start = new_start;
    if (partner != nullptr) partner->timeline_start = partner_start;
    // Only the named clip changes track; its partner stays on its own. The index has already
    // passed check_track_index in move_clip.
    if (p.new_track_index) {
        clip.track_index = *p.new_track_index;
        if constexpr (std::is_same_v<Clip, ve_core::VideoClip>) {
            s.ensure_tracks(*p.new_track_index + 1, 0);
        } else {
            s.ensure_tracks(0, *p.new_track_index + 1);
        }
    }
    return output::Ok{};
}

template <class Clip>
OpResult nudge_found(Clip& clip, double step) {
    // A step back past the beginning stops at 0: a clip at 1 nudged by -3 would land at -2 and is
    // placed at 0. Link partners are not moved along.
    const double moved = clip.timeline_start + step;
    // A start that is not finite is left as it is so the guard refuses it;
    // clamping -inf to 0 would hide a broken step.
    const double start = std::isfinite(moved) ? std::max(moved, 0.0) : moved;
    if (auto r = check_clip_with_start(clip, start); !r) return refused(std::move(r));
    clip.timeline_start = start;
    return output::Ok{};
}

// Relies on the list being in ascending order, which create_gap ensures by sorting its copy.
// Duplicates do no harm, and an empty list selects no track.
bool listed(const std::vector<std::uint64_t>& sorted, std::uint64_t track) {
    return std::binary_search(sorted.begin(), sorted.end(), track);
}

}  // namespace

OpResult add_clip(EditingContext& ctx, AddClipParams&& p) {
    auto placed = place(ctx, p.media_id, p.source_in, p.source_out);
    if (!placed.has_value()) return ve_core::unexpected(std::move(placed.error()));
    // The index is checked before append adds 1 to it to get a track count.
    if (auto r = check_track_index(p.track_index); !r) return refused(std::move(r));
    auto& s = *placed->sequence;
    if (p.clip_type == ClipType::Video) {
        return add_new_clip(s, new_clip<ve_core::VideoClip>(p.media_id, p.track_index, p.timeline_start, *placed));
    }
    return add_new_clip(s, new_clip<ve_core::AudioClip>(p.media_id, p.track_index, p.timeline_start, *placed));
}

OpResult insert_clip(EditingContext& ctx, InsertClipParams&& p) {
    auto placed = place(ctx, p.media_id, p.source_in, p.source_out);
    if (!placed.has_value()) return ve_core::unexpected(std::move(placed.error()));
    // Tested ahead of the ripple, so a refused index cannot leave later clips pushed aside.
    if (auto r = check_track_index(p.track_index); !r) return refused(std::move(r));
    auto& s = *placed->sequence;
    if (p.clip_type == ClipType::Video) {
        return insert_new_clip(s, new_clip<ve_core::VideoClip>(p.media_id, p.track_index, p.timeline_start, *placed),
                               p.ripple_all_tracks);
    }
    return insert_new_clip(s, new_clip<ve_core::AudioClip>(p.media_id, p.track_index, p.timeline_start, *placed),
                           p.ripple_all_tracks);
}

OpResult delete_clip(EditingContext& ctx, DeleteClipParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    // The link is read before the removal: only the deleted clip's own link
    // is followed.
    const std::optional<std::string> link = p.delete_linked ? link_of_first(*s, p) : std::nullopt;
    // A link crosses kinds, so the partner is removed from the other list. An unknown clip id is
    // no failure: it yields no link, and the result is still Ok.
    if (p.clip_type == ClipType::Video) {
        s->remove_video_clip(p.clip_id);
        if (link) s->remove_audio_clip(*link);
    } else {
        s->remove_audio_clip(p.clip_id);
        if (link) s->remove_video_clip(*link);
    }
    return output::Ok{};
}

OpResult duplicate_clip(EditingContext& ctx, DuplicateClipParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (p.clip_type == ClipType::Video) {
        const auto* source = find_video_clip(*s, p.clip_id);
        if (source == nullptr) return op_failure(video_clip_not_found_text);
        // Only a track given by the caller is checked; otherwise the copy takes the track its
        // source is already on.
        if (p.target_track) {
            if (auto r = check_track_index(*p.target_track); !r) return refused(std::move(r));
        }
        // The duplicate is complete before the push begins, so it does not matter if growing the
        // list invalidates `source`.
        return push_duplicate(*s, duplicate_of(*source, p));
    }
    const auto* source = find_audio_clip(*s, p.clip_id);
    if (source == nullptr) return op_failure(audio_clip_not_found_text);
    if (p.target_track) {
        if (auto r = check_track_index(*p.target_track); !r) return refused(std::move(r));
    }
    return push_duplicate(*s, duplicate_of(*source, p));
}

OpResult move_clip(EditingContext& ctx, MoveClipParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (p.clip_type == ClipType::Video) {
        auto* clip = find_video_clip(*s, p.clip_id);
        if (clip == nullptr) return op_failure(video_clip_not_found_text);
        if (p.new_track_index) {
            if (auto r = check_track_index(*p.new_track_index); !r) return refused(std::move(r));
        }
        ve_core::AudioClip* partner = nullptr;
        // The partner takes part only when a new start is given, so a pure track change leaves it
        // alone. A link to a clip that no longer exists gives a null partner, and the clip then
        // moves by itself.
        if (p.move_linked && p.new_timeline_start && clip->linked_audio_id) {
            partner = find_audio_clip(*s, *clip->linked_audio_id);
        }
        return move_found(*s, *clip, partner, p);
    }
    auto* clip = find_audio_clip(*s, p.clip_id);
    if (clip == nullptr) return op_failure(audio_clip_not_found_text);
    if (p.new_track_index) {
        if (auto r = check_track_index(*p.new_track_index); !r) return refused(std::move(r));
    }
    ve_core::VideoClip* partner = nullptr;
    // The same conditions as for video, following the audio clip's link in the other direction.
    if (p.move_linked && p.new_timeline_start && clip->linked_video_id) {
        partner = find_video_clip(*s, *clip->linked_video_id);
    }
    return move_found(*s, *clip, partner, p);
}

OpResult nudge_clip(EditingContext& ctx, NudgeClipParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    // Frames become seconds through the sequence's rate: 12 frames at 24 per second are a step of
    // 0.5.
    const double step = p.in_frames ? p.delta / s->frame_rate : p.delta;
    if (p.clip_type == ClipType::Video) {
        auto* clip = find_video_clip(*s, p.clip_id);
        if (clip == nullptr) return op_failure(not_found_text(p.clip_type));
        return nudge_found(*clip, step);
    }
    auto* clip = find_audio_clip(*s, p.clip_id);
    if (clip == nullptr) return op_failure(not_found_text(p.clip_type));
    return nudge_found(*clip, step);
}

OpResult create_gap(EditingContext& ctx, CreateGapParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    // A sorted copy, as `listed` searches it by halves.
    std::vector<std::uint64_t> tracks = p.track_indices.value_or(std::vector<std::uint64_t>{});
    std::sort(tracks.begin(), tracks.end());
    // The track list narrows only the kind it is given for. With tracks {1} and kind Video, video
    // clips move on track 1 alone, while audio and text clips from `t` on move on whatever track
    // they are.
    const bool filter_video = p.track_indices && p.track_kind == TrackKind::Video;
    const bool filter_audio = p.track_indices && p.track_kind == TrackKind::Audio;
    const double t = p.time;
    const auto video_moves = [&](const ve_core::VideoClip& c) {
        return c.timeline_start >= t && (!filter_video || listed(tracks, c.track_index));
    };
    const auto audio_moves = [&](const ve_core::AudioClip& c) {
        return c.timeline_start >= t && (!filter_audio || listed(tracks, c.track_index));
    };
    // Text clips follow the time alone and are never filtered by track.
    const auto text_moves = [&](const ve_core::TextClip& c) { return c.timeline_start >= t; };
    const double d = p.duration;
    // All three lists are checked before the first shift, so a refusal in the last one cannot
    // leave the others already moved.
    if (auto r = check_shifted(s->video_clips, video_moves, d); !r) return refused(std::move(r));
    if (auto r = check_shifted(s->audio_clips, audio_moves, d); !r) return refused(std::move(r));
    if (auto r = check_shifted(s->text_clips, text_moves, d); !r) return refused(std::move(r));
    // Clips starting at or after `t` move as a whole and none is split: a 2 s gap at 5 takes a
    // clip from 5 to 7, but one running from 3 to 8 stays put.
    const std::size_t moved = shift_starts(s->video_clips, video_moves, d) +
                              shift_starts(s->audio_clips, audio_moves, d) + shift_starts(s->text_clips, text_moves, d);
    return output::Count{moved};
}

}  // namespace ve_tools::clip_ops
