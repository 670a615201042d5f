/*
 * Three trims that keep neighbouring clips in step: slip shifts the source range inside a clip,
 * slide moves a clip between its neighbours, and roll moves the edge two clips share. Each entry
 * point finds the active sequence, checks the delta and picks the video or audio version of a
 * shared template. The template stages its changes in pending edits and writes them only if the
 * guard accepts them all, so a refused edit changes nothing.
 */
#include "ve_tools/clip_ops/fine_edit.hpp"

#include <string_view>

#include "ve_tools/clip_ops/clip_piece.hpp"

namespace ve_tools::clip_ops {
namespace {

using ve_core::AudioClip;
using ve_core::VideoClip;

template <class Clip>
OpResult slip_in(ve_core::Sequence& seq, const SlipEditParams& p) {
    const auto i = index_of(clips_of<Clip>(seq), p.clip_id);
    if (!i) return op_failure(clip_not_found_text(p.clip_type));
    PendingEdits edits(seq);
    auto& clip = edits.at<Clip>(*i);
    // Source seconds, whatever the speed.
    clip.source_in += p.delta;
    // Both points move by the same amount, so the source length holds: 2 to 5 with delta 1 becomes
    // 3 to 6. The timeline position is not touched.
    clip.source_out += p.delta;
    return edits.write_checked();
}

template <class Clip>
OpResult slide_in(ve_core::Sequence& seq, const SlideEditParams& p) {
    const auto& clips = clips_of<Clip>(seq);
    const auto i = index_of(clips, p.clip_id);
    if (!i) return op_failure(clip_not_found_text(p.clip_type));
    // Start, end and track are taken up front, so each neighbour is compared with the clip's place
    // before the slide.
    const double start = clips[*i].timeline_start;
    const double end = clip_end(clips[*i]);
    const auto track = clips[*i].track_index;
    PendingEdits edits(seq);
    // Neighbours count only when they touch exactly.
    for (std::size_t j = 0; j < clips.size(); ++j) {
        if (j == *i || clips[j].track_index != track) continue;
        // Exact comparison without tolerance: for a clip starting at 4, one ending at 3.999 is not
        // a neighbour and stays put.
        const bool ends_at_start = clip_end(clips[j]) == start;
        const bool starts_at_end = clips[j].timeline_start == end;
        // Sliding a clip at 4 to 6 by 1 puts it at 5 to 7; the end edge at 4 and the start edge at
        // 6 are given the same delta to follow it.
        if (ends_at_start) move_end_edge(edits.at<Clip>(j), p.delta);
        if (starts_at_end) move_start_edge(edits.at<Clip>(j), p.delta);
    }
    edits.at<Clip>(*i).timeline_start += p.delta;
    return edits.write_checked();
}

// The caller supplies both texts because they name the clip kind. The left clip is looked up
// first, so its text is the answer when both are missing.
template <class Clip>
OpResult roll_in(ve_core::Sequence& seq, const RollEditParams& p, std::string_view left_missing,
                 std::string_view right_missing) {
    const auto& clips = clips_of<Clip>(seq);
    const auto left = index_of(clips, p.left_clip_id);
    if (!left) return op_failure(left_missing);
    const auto right = index_of(clips, p.right_clip_id);
    if (!right) return op_failure(right_missing);
    PendingEdits edits(seq);
    // One delta goes to both edges, so a cut where the clips touch moves as one.
    move_end_edge(edits.at<Clip>(*left), p.delta);
    move_start_edge(edits.at<Clip>(*right), p.delta);
    return edits.write_checked();
}

}  // namespace

OpResult slip_edit(EditingContext& ctx, SlipEditParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("delta", params.delta); !r) return ve_core::unexpected(r.error());
    return params.clip_type == ClipType::Video ? slip_in<VideoClip>(*seq, params) : slip_in<AudioClip>(*seq, params);
}

OpResult slide_edit(EditingContext& ctx, SlideEditParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("delta", params.delta); !r) return ve_core::unexpected(r.error());
    return params.clip_type == ClipType::Video ? slide_in<VideoClip>(*seq, params)
                                               : slide_in<AudioClip>(*seq, params);
}

OpResult roll_edit(EditingContext& ctx, RollEditParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("delta", params.delta); !r) return ve_core::unexpected(r.error());
    if (params.clip_type == ClipType::Video) {
        return roll_in<VideoClip>(*seq, params, "Left video clip not found", "Right video clip not found");
    }
    return roll_in<AudioClip>(*seq, params, "Left audio clip not found", "Right audio clip not found");
}

}  // namespace ve_tools::clip_ops
