#include "ve_tools/clip_ops/queries.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace ve_tools::clip_ops {
namespace {

// A clip that passed the filters: its start, and its place in the video list
// followed by the audio list, which breaks ties as a stable sort would.
struct Listed {
    double start;
    std::size_t place;
};

template <class Clip>
void collect(const std::vector<Clip>& clips, std::size_t first_place, const ListClipsParams& p,
             std::vector<Listed>& out) {
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        if (p.track_index && c.track_index != *p.track_index) continue;
        if (p.time_range) {
            const auto [from, to] = *p.time_range;
            if (!(c.timeline_start <= to && c.timeline_start + c.timeline_duration >= from)) continue;
        }
        out.push_back(Listed{c.timeline_start, first_place + i});
    }
}

// Plain less-than on starts, with NaN starts (a project may hold anything)
// after every number so that the order stays strict; equal starts keep list
// order. Sorting these small keys, not the summaries, keeps the copying
// linear.
bool listed_before(const Listed& a, const Listed& b) {
    const bool a_nan = std::isnan(a.start);
    const bool b_nan = std::isnan(b.start);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.start != b.start) return a.start < b.start;
    return a.place < b.place;
}

}  // namespace

OpResult get_clip_info(EditingContext& ctx, GetClipInfoParams&& p) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (p.clip_type == ClipType::Video) {
        const auto* c = find_video_clip(*s, p.clip_id);
        if (c == nullptr) return op_failure(video_clip_not_found_text);
        return output::ClipInfo{clip_summary(*c)};
    }
    const auto* c = find_audio_clip(*s, p.clip_id);
    if (c == nullptr) return op_failure(audio_clip_not_found_text);
    return output::ClipInfo{clip_summary(*c)};
}

OpResult list_clips(EditingContext& ctx, ListClipsParams&& p) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    const std::size_t videos = s->video_clips.size();
    std::vector<Listed> listed;
    if (p.clip_type != ClipType::Audio) collect(s->video_clips, 0, p, listed);
    if (p.clip_type != ClipType::Video) collect(s->audio_clips, videos, p, listed);
    std::sort(listed.begin(), listed.end(), listed_before);
    output::ClipList list;
    list.clips.reserve(listed.size());
    for (const Listed& l : listed) {
        list.clips.push_back(l.place < videos ? clip_summary(s->video_clips[l.place])
                                              : clip_summary(s->audio_clips[l.place - videos]));
    }
    return list;
}

}  // namespace ve_tools::clip_ops
