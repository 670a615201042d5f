/*
 * Moves the edges of clips in the active sequence: by new source bounds, by an amount that also
 * shifts later clips on the track, or to a given timeline time. Each operation checks that its
 * numbers are finite, picks the video or audio list by clip type and collects its changes in a
 * PendingEdits. Calling write_checked at the end settles them together, so a linked or shifted
 * clip is part of the same result as the trimmed one.
 */
#include "ve_tools/clip_ops/trim.hpp"

#include <optional>

#include "ve_tools/clip_ops/clip_piece.hpp"

namespace ve_tools::clip_ops {
namespace {

using ve_core::AudioClip;
using ve_core::VideoClip;

// New source bounds of a trim and how far each moved.
struct SourceTrim {
    // An empty bound is left as it is, and its moved amount stays 0, which tells the linked clip
    // not to move that edge either.
    std::optional<double> source_in;
    std::optional<double> source_out;
    double moved_in = 0;
    double moved_out = 0;
};

// Sets the bounds and moves the edges that show them.
template <class Clip>
void apply_source_trim(Clip& clip, SourceTrim& trim) {
    // The factor is source seconds per timeline second. At 2, moving source_in from 4 to 6 gives
    // moved_in 2 and makes the clip 1 second shorter, with the start 1 second later if it plays
    // forward.
    const double f = source_factor(clip);
    if (trim.source_in) {
        trim.moved_in = *trim.source_in - clip.source_in;
        clip.source_in = *trim.source_in;
        // A reversed clip shows `source_in` at its end.
        if (!is_reversed(clip)) clip.timeline_start += trim.moved_in / f;
        clip.timeline_duration -= trim.moved_in / f;
    }
    if (trim.source_out) {
        // Negative when the bound moves in: source_out from 10 to 8 at factor 2 gives -2 and takes
        // 1 second off the length. A reversed clip shows this bound at its start, which then moves
        // 1 second later.
        trim.moved_out = *trim.source_out - clip.source_out;
        clip.source_out = *trim.source_out;
        if (is_reversed(clip)) clip.timeline_start -= trim.moved_out / f;
        clip.timeline_duration += trim.moved_out / f;
    }
}

OpResult trim_video(ve_core::Sequence& seq, const TrimClipParams& p) {
    const auto i = index_of(seq.video_clips, p.clip_id);
    if (!i) return op_failure(video_clip_not_found_text);
    PendingEdits edits(seq);
    auto& video = edits.at<VideoClip>(*i);
    SourceTrim trim{p.source_in, p.source_out};
    apply_source_trim(video, trim);
    // The linked audio follows by the video's amounts, in its own seconds.
    const double f = source_factor(video);
    if (video.linked_audio_id) {
        // A link to an id that is not in the list is passed over, and the video is trimmed alone.
        if (const auto j = index_of(seq.audio_clips, *video.linked_audio_id)) {
            auto& audio = edits.at<AudioClip>(*j);
            if (trim.moved_in != 0) {
                audio.timeline_start += trim.moved_in / f;
                audio.timeline_duration -= trim.moved_in / f;
                audio.source_in += trim.moved_in;
            }
            if (trim.moved_out != 0) {
                audio.source_out += trim.moved_out;
                audio.timeline_duration += trim.moved_out / f;
            }
        }
    }
    return edits.write_checked();
}

OpResult trim_audio(ve_core::Sequence& seq, const TrimClipParams& p) {
    const auto i = index_of(seq.audio_clips, p.clip_id);
    if (!i) return op_failure(audio_clip_not_found_text);
    PendingEdits edits(seq);
    auto& audio = edits.at<AudioClip>(*i);
    SourceTrim trim{p.source_in, p.source_out};
    apply_source_trim(audio, trim);
    if (audio.linked_video_id) {
        if (const auto j = index_of(seq.video_clips, *audio.linked_video_id)) {
            auto& video = edits.at<VideoClip>(*j);
            const double f = source_factor(video);
            // Here the amounts moved count as timeline seconds and are scaled up to video source
            // seconds: with a factor of 2, a moved_in of 1 starts the video 1 second later and its
            // source_in 2 seconds later.
            if (trim.moved_in != 0) {
                video.timeline_start += trim.moved_in;
                video.timeline_duration -= trim.moved_in;
                video.source_in += trim.moved_in * f;
            }
            if (trim.moved_out != 0) {
                video.source_out += trim.moved_out * f;
                video.timeline_duration += trim.moved_out;
            }
        }
    }
    return edits.write_checked();
}

template <class Clip>
OpResult ripple_trim_in(ve_core::Sequence& seq, const RippleTrimParams& p) {
    auto& clips = clips_of<Clip>(seq);
    const auto i = index_of(clips, p.clip_id);
    if (!i) return op_failure(clip_not_found_text(p.clip_type));
    PendingEdits edits(seq);
    auto& clip = edits.at<Clip>(*i);
    if (p.edge == ClipEdge::End) {
        move_end_edge(clip, p.delta);
    } else {
        // The sign is turned so that a positive delta lengthens the clip at either edge: here it
        // moves the start earlier.
        move_start_edge(clip, -p.delta);
    }
    // For an end trim this gives back the end from before the edit: an end at 10 with a delta of
    // -2 is now at 8, and 8 + 2 is 10. Clips from there on follow.
    const double threshold = clip.timeline_start + clip.timeline_duration - p.delta;
    const auto track = clip.track_index;
    for (std::size_t j = 0; j < clips.size(); ++j) {
        // The trimmed clip is skipped because its edge has already been moved above.
        if (j == *i || clips[j].track_index != track || !(clips[j].timeline_start >= threshold)) continue;
        edits.at<Clip>(j).timeline_start += p.delta;
    }
    return edits.write_checked();
}

template <class Clip>
OpResult extend_edit_in(ve_core::Sequence& seq, const ExtendEditParams& p) {
    const auto i = index_of(clips_of<Clip>(seq), p.clip_id);
    if (!i) return op_failure(clip_not_found_text(p.clip_type));
    PendingEdits edits(seq);
    auto& clip = edits.at<Clip>(*i);
    if (p.edge == ClipEdge::End) {
        // The edge moves by a distance, so the target is turned into one: an end at 10 with a
        // target of 12 moves by 2.
        move_end_edge(clip, p.target_time - clip_end(clip));
    } else {
        move_start_edge(clip, p.target_time - clip.timeline_start);
        // Set outright, because adding the difference to the old start can miss the target by a
        // rounding error.
        clip.timeline_start = p.target_time;
    }
    return edits.write_checked();
}

}  // namespace

OpResult trim_clip(EditingContext& ctx, TrimClipParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    // Each bound is checked only when given; with neither, the trim goes on with both amounts at
    // 0.
    if (params.source_in) {
        if (auto r = require_finite("source_in", *params.source_in); !r) return ve_core::unexpected(r.error());
    }
    if (params.source_out) {
        if (auto r = require_finite("source_out", *params.source_out); !r) return ve_core::unexpected(r.error());
    }
    return params.clip_type == ClipType::Video ? trim_video(*seq, params) : trim_audio(*seq, params);
}

OpResult ripple_trim(EditingContext& ctx, RippleTrimParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("delta", params.delta); !r) return ve_core::unexpected(r.error());
    return params.clip_type == ClipType::Video ? ripple_trim_in<VideoClip>(*seq, params)
                                               : ripple_trim_in<AudioClip>(*seq, params);
}

OpResult extend_edit(EditingContext& ctx, ExtendEditParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("target_time", params.target_time); !r) return ve_core::unexpected(r.error());
    return params.clip_type == ClipType::Video ? extend_edit_in<VideoClip>(*seq, params)
                                               : extend_edit_in<AudioClip>(*seq, params);
}

}  // namespace ve_tools::clip_ops
