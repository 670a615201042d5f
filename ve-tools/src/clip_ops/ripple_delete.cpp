#include "ve_tools/clip_ops/ripple_delete.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ve_core/new_id.hpp"
#include "ve_tools/clip_ops/clip_piece.hpp"

namespace ve_tools::clip_ops {
namespace {

using ve_core::AudioClip;
using ve_core::VideoClip;

// The tracks a ripple delete works on: all, or the listed ones.
class TrackFilter {
public:
    explicit TrackFilter(const std::optional<std::vector<std::uint64_t>>& listed) : all_(!listed) {
        if (listed) {
            tracks_ = *listed;
            std::sort(tracks_.begin(), tracks_.end());
        }
    }
    bool selects(std::uint64_t track) const {
        return all_ || std::binary_search(tracks_.begin(), tracks_.end(), track);
    }

private:
    bool all_;
    std::vector<std::uint64_t> tracks_;
};

// The removed range [from, to), `gap` = to - from > 0.
struct Range {
    double from;
    double to;
    double gap;
};

enum class Fate : std::uint8_t { Keep, Shift, Remove, Cut };

// What happens to one clip list, worked out and checked before anything is
// written; unchanged clips are neither copied nor checked.
template <class Clip>
struct ListPlan {
    std::vector<Fate> fates;                 // one per clip
    std::vector<Clip> pieces;                // of the cut clips, in list order
    std::vector<std::uint8_t> piece_counts;  // one per cut clip
    std::vector<PieceOrigin> new_pieces;
    std::uint64_t count = 0;  // clips removed or cut
};

// An audio piece keeps its link to the video; a video piece split off the
// right loses its link to the audio, which stays with the left piece.
void drop_right_piece_link(VideoClip& clip) { clip.linked_audio_id.reset(); }
void drop_right_piece_link(AudioClip&) {}

template <class Clip>
GuardResult plan_list(const std::vector<Clip>& clips, const Range& r, const TrackFilter& tracks, GuardProbe& probe,
                      ListPlan<Clip>& plan) {
    plan.fates.assign(clips.size(), Fate::Keep);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& clip = clips[i];
        const double start = clip.timeline_start;
        const double end = clip_end(clip);
        // A clip without a place on the timeline is not the range's to judge.
        if (!tracks.selects(clip.track_index) || !std::isfinite(start) || !std::isfinite(end) || end <= r.from) {
            continue;
        }
        if (start >= r.to) {
            plan.fates[i] = Fate::Shift;
            if (auto g = probe.check(clip, start - r.gap, clip.timeline_duration, clip.source_in, clip.source_out);
                !g) {
                return g;
            }
            continue;
        }
        ++plan.count;
        if (r.from <= start && end <= r.to) {
            plan.fates[i] = Fate::Remove;
            continue;
        }
        plan.fates[i] = Fate::Cut;
        const bool has_left = r.from > start;
        const bool has_right = r.to < end;
        std::uint8_t made = 0;
        if (has_left) {
            Clip left = make_piece(clip, start, r.from);
            left.source_duration = left.source_out - left.source_in;
            if (auto g = check_clip(left); !g) return g;
            plan.pieces.push_back(std::move(left));
            ++made;
        }
        if (has_right) {
            Clip right = make_piece(clip, std::max(r.to, start), end);
            right.timeline_start -= r.gap;
            right.source_duration = right.source_out - right.source_in;
            if (has_left) {
                right.id = ve_core::new_id();
                drop_right_piece_link(right);
                plan.new_pieces.push_back({clip.id, right.id});
            }
            if (auto g = check_clip(right); !g) return g;
            plan.pieces.push_back(std::move(right));
            ++made;
        }
        plan.piece_counts.push_back(made);
    }
    return {};
}

// Nothing here can fail: the plan was checked whole.
template <class Clip>
void apply_plan(std::vector<Clip>& clips, ListPlan<Clip>& plan, double gap) {
    std::size_t piece = 0;
    std::size_t cut = 0;
    rewrite_in_place(clips, [&](std::size_t i, Clip& clip, const auto& put) {
        switch (plan.fates[i]) {
            case Fate::Shift:
                clip.timeline_start -= gap;
                [[fallthrough]];
            case Fate::Keep:
                put(std::move(clip));
                break;
            case Fate::Remove:
                break;
            case Fate::Cut:
                for (std::uint8_t k = 0; k < plan.piece_counts[cut]; ++k) put(std::move(plan.pieces[piece++]));
                ++cut;
                break;
        }
    });
}

}  // namespace

OpResult ripple_delete(EditingContext& ctx, RippleDeleteParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("start_time", params.start_time); !r) return ve_core::unexpected(r.error());
    if (auto r = require_finite("end_time", params.end_time); !r) return ve_core::unexpected(r.error());

    // Nothing lies before 0: a range reaching below it removes only from 0.
    const double from = std::max(params.start_time, 0.0);
    const Range range{from, params.end_time, std::max(params.end_time - from, 0.0)};
    if (!(range.gap > 0)) return output::Count{0};

    const TrackFilter tracks(params.track_indices);
    const bool video_too = params.track_kind != TrackKind::Audio;
    const bool audio_too = params.track_kind != TrackKind::Video;
    GuardProbe probe;
    ListPlan<VideoClip> video;
    ListPlan<AudioClip> audio;
    if (video_too) {
        if (auto g = plan_list(seq->video_clips, range, tracks, probe, video); !g) return ve_core::unexpected(g.error());
    }
    if (audio_too) {
        if (auto g = plan_list(seq->audio_clips, range, tracks, probe, audio); !g) return ve_core::unexpected(g.error());
    }

    if (video_too) apply_plan(seq->video_clips, video, range.gap);
    if (audio_too) apply_plan(seq->audio_clips, audio, range.gap);
    add_pieces_to_groups(*seq, video.new_pieces, audio.new_pieces);
    return output::Count{video.count + audio.count};
}

}  // namespace ve_tools::clip_ops
