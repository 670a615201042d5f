#include "ve_tools/clip_ops/keep_spans.hpp"

#include <algorithm>
#include <cmath>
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

template <class Clip>
struct Rebuilt {
    std::vector<Clip> clips;
    std::vector<std::size_t> written;
    std::vector<PieceOrigin> pieces;
    std::uint64_t count = 0;  // pieces emitted
};

template <class Clip>
Rebuilt<Clip> rebuild(const std::vector<Clip>& clips, const std::vector<Span>& spans) {
    Rebuilt<Clip> out;
    out.clips.reserve(clips.size());
    for (const auto& clip : clips) {
        const double start = clip.timeline_start;
        const double end = clip_end(clip);
        // A clip without a place on the timeline cannot be placed in the spans.
        if (!std::isfinite(start) || !std::isfinite(end)) {
            out.clips.push_back(clip);
            continue;
        }
        // The first span ending after the clip starts; the spans after it that
        // begin before the clip ends are the only ones that can cut it.
        auto span = std::partition_point(spans.begin(), spans.end(), [&](const Span& s) { return s.to <= start; });
        bool first = true;
        for (; span != spans.end() && span->from < end; ++span) {
            const double from = std::max(start, span->from);
            const double to = std::min(end, span->to);
            if (!(to > from)) continue;
            Clip piece = make_piece(clip, from, to);
            piece.timeline_start = from - span->from + span->offset;
            piece.source_duration = piece.source_out - piece.source_in;
            if (!first) {
                piece.id = ve_core::new_id();
                drop_link(piece);
                out.pieces.push_back({clip.id, piece.id});
            }
            first = false;
            ++out.count;
            out.written.push_back(out.clips.size());
            out.clips.push_back(std::move(piece));
        }
    }
    return out;
}

template <class Clip>
void list_writes(const Rebuilt<Clip>& list, std::vector<const Clip*>& out) {
    out.reserve(list.written.size());
    for (const auto i : list.written) out.push_back(&list.clips[i]);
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

    auto video = rebuild(seq->video_clips, spans);
    auto audio = rebuild(seq->audio_clips, spans);
    ClipWrites writes;
    list_writes(video, writes.video);
    list_writes(audio, writes.audio);
    if (auto checked = check_clips(writes); !checked) return ve_core::unexpected(checked.error());

    seq->video_clips = std::move(video.clips);
    seq->audio_clips = std::move(audio.clips);
    add_pieces_to_groups(*seq, video.pieces, audio.pieces);
    return output::Count{video.count + audio.count};
}

}  // namespace ve_tools::clip_ops
