#include "ve_tools/clip_ops/keep_spans.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ve_core/new_id.hpp"
#include "ve_tools/clip_ops/clip_piece.hpp"

namespace ve_tools::clip_ops {
namespace {

using ve_core::AudioClip;
using ve_core::VideoClip;

// Spans closer than this join into one.
constexpr double merge_tolerance = 0.000001;

struct Span {
    double from;
    double to;
    double offset;  // where the span begins once the cuts are closed
};

// Clamped to 0, empty ones dropped, sorted and merged: disjoint and in order,
// so their ends increase too.
std::vector<Span> merged_spans(const std::vector<F64Pair>& keep) {
    std::vector<Span> spans;
    spans.reserve(keep.size());
    for (const auto& [from, to] : keep) {
        const double clamped = std::max(from, 0.0);
        if (clamped < to) spans.push_back({clamped, to, 0});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.from < y.from; });
    std::vector<Span> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.from <= merged.back().to + merge_tolerance) {
            merged.back().to = std::max(merged.back().to, s.to);
        } else {
            merged.push_back(s);
        }
    }
    double offset = 0;
    for (auto& s : merged) {
        s.offset = offset;
        offset += s.to - s.from;
    }
    return merged;
}

void drop_link(VideoClip& clip) { clip.linked_audio_id.reset(); }
void drop_link(AudioClip& clip) { clip.linked_video_id.reset(); }

// Pieces per clip: none (the clip goes), some, or the clip kept untouched.
constexpr std::uint32_t untouched = UINT32_MAX;

// The pieces of one clip list, worked out and checked before anything is
// written: only further pieces are copies; a clip's first piece is the clip.
template <class Clip>
struct ListPlan {
    std::vector<std::uint32_t> piece_counts;  // one per clip
    std::vector<PieceWindow> windows;          // every piece, in list order
    std::vector<std::string> new_ids;          // every further piece, in order
    std::vector<PieceOrigin> new_pieces;
    std::uint64_t count = 0;  // pieces
};

template <class Clip>
GuardResult plan_list(const std::vector<Clip>& clips, const std::vector<Span>& spans, GuardProbe& probe,
                      ListPlan<Clip>& plan) {
    plan.piece_counts.assign(clips.size(), 0);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& clip = clips[i];
        const double start = clip.timeline_start;
        const double end = clip_end(clip);
        // A clip without a place on the timeline cannot be placed in the spans.
        if (!std::isfinite(start) || !std::isfinite(end)) {
            plan.piece_counts[i] = untouched;
            continue;
        }
        // The first span ending after the clip starts; the spans after it that
        // begin before the clip ends are the only ones that can cut it.
        auto span = std::partition_point(spans.begin(), spans.end(), [&](const Span& s) { return s.to <= start; });
        for (; span != spans.end() && span->from < end; ++span) {
            const double from = std::max(start, span->from);
            const double to = std::min(end, span->to);
            if (!(to > from)) continue;
            PieceWindow w = piece_window(clip, from, to);
            w.timeline_start = from - span->from + span->offset;
            std::string_view id = clip.id;
            if (plan.piece_counts[i] > 0) {
                plan.new_ids.push_back(ve_core::new_id());
                plan.new_pieces.push_back({clip.id, plan.new_ids.back()});
                id = plan.new_ids.back();
            }
            if (auto g = probe.check(clip, id, w); !g) return g;
            plan.windows.push_back(w);
            ++plan.piece_counts[i];
            ++plan.count;
        }
    }
    return {};
}

template <class Clip>
void cut_piece(Clip& piece, const PieceWindow& w) {
    cut_to_window(piece, w);
    piece.source_duration = piece.source_out - piece.source_in;
}

// Nothing here can fail: the plan was checked whole.
template <class Clip>
void apply_plan(std::vector<Clip>& clips, const ListPlan<Clip>& plan) {
    std::size_t window = 0;
    std::size_t new_id = 0;
    rewrite_in_place(clips, [&](std::size_t i, Clip& clip, const auto& put) {
        const auto pieces = plan.piece_counts[i];
        if (pieces == untouched) {
            put(std::move(clip));
            return;
        }
        if (pieces == 0) return;
        // Further pieces copy the clip before it becomes its first piece.
        std::vector<Clip> extras;
        extras.reserve(pieces - 1);
        for (std::uint32_t k = 1; k < pieces; ++k) {
            Clip extra = clip;
            cut_piece(extra, plan.windows[window + k]);
            extra.id = plan.new_ids[new_id++];
            drop_link(extra);
            extras.push_back(std::move(extra));
        }
        cut_piece(clip, plan.windows[window]);
        window += pieces;
        put(std::move(clip));
        for (auto& extra : extras) put(std::move(extra));
    });
}

}  // namespace

OpResult apply_keep_spans(EditingContext& ctx, ApplyKeepSpansParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    for (const auto& [from, to] : params.keep) {
        if (auto r = require_finite("keep", from); !r) return ve_core::unexpected(r.error());
        if (auto r = require_finite("keep", to); !r) return ve_core::unexpected(r.error());
    }
    const auto spans = merged_spans(params.keep);
    if (spans.empty()) return output::Count{0};

    GuardProbe probe;
    ListPlan<VideoClip> video;
    ListPlan<AudioClip> audio;
    if (auto g = plan_list(seq->video_clips, spans, probe, video); !g) return ve_core::unexpected(g.error());
    if (auto g = plan_list(seq->audio_clips, spans, probe, audio); !g) return ve_core::unexpected(g.error());

    apply_plan(seq->video_clips, video);
    apply_plan(seq->audio_clips, audio);
    add_pieces_to_groups(*seq, video.new_pieces, audio.new_pieces);
    return output::Count{video.count + audio.count};
}

}  // namespace ve_tools::clip_ops
