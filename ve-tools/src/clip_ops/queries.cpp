#include "ve_tools/clip_ops/queries.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ve_tools::clip_ops {
namespace {

template <class Clip>
void collect(const std::vector<Clip>& clips, const ListClipsParams& p, std::vector<ClipSummary>& out) {
    for (const Clip& c : clips) {
        if (p.track_index && c.track_index != *p.track_index) continue;
        if (p.time_range) {
            const auto [from, to] = *p.time_range;
            if (!(c.timeline_start <= to && c.timeline_start + c.timeline_duration >= from)) continue;
        }
        out.push_back(clip_summary(c));
    }
}

// Plain less-than, with NaN starts (a project may hold anything) placed after
// every number so that the order stays strict and the sort well defined.
bool starts_before(const ClipSummary& a, const ClipSummary& b) {
    if (std::isnan(a.timeline_start)) return false;
    if (std::isnan(b.timeline_start)) return true;
    return a.timeline_start < b.timeline_start;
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
    output::ClipList list;
    if (p.clip_type != ClipType::Audio) collect(s->video_clips, p, list.clips);
    if (p.clip_type != ClipType::Video) collect(s->audio_clips, p, list.clips);
    std::stable_sort(list.clips.begin(), list.clips.end(), starts_before);
    return list;
}

}  // namespace ve_tools::clip_ops
