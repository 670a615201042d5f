#include "ve_tools/clip_ops/ripple_delete.hpp"

#include <algorithm>
#include <cmath>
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

// One rebuilt list, the positions in it the edit wrote, and the new pieces.
template <class Clip>
struct Rebuilt {
    std::vector<Clip> clips;
    std::vector<std::size_t> written;
    std::vector<PieceOrigin> pieces;
    std::uint64_t count = 0;  // clips removed or cut

    void keep(const Clip& clip) { clips.push_back(clip); }
    void write(Clip clip) {
        written.push_back(clips.size());
        clips.push_back(std::move(clip));
    }
};

// An audio piece keeps its link to the video; a video piece split off the
// right loses its link to the audio, which stays with the left piece.
void drop_right_piece_link(VideoClip& clip) { clip.linked_audio_id.reset(); }
void drop_right_piece_link(AudioClip&) {}

template <class Clip>
Rebuilt<Clip> rebuild(const std::vector<Clip>& clips, const Range& r, const TrackFilter& tracks) {
    Rebuilt<Clip> out;
    out.clips.reserve(clips.size() + 1);
    for (const auto& clip : clips) {
        const double start = clip.timeline_start;
        const double end = clip_end(clip);
        // A clip without a place on the timeline is not the range's to judge.
        if (!tracks.selects(clip.track_index) || !std::isfinite(start) || !std::isfinite(end) || end <= r.from) {
            out.keep(clip);
            continue;
        }
        if (start >= r.to) {
            Clip moved = clip;
            moved.timeline_start = start - r.gap;
            out.write(std::move(moved));
            continue;
        }
        ++out.count;
        if (r.from <= start && end <= r.to) continue;
        const bool has_left = r.from > start;
        const bool has_right = r.to < end;
        if (has_left) {
            Clip left = make_piece(clip, start, r.from);
            left.source_duration = left.source_out - left.source_in;
            out.write(std::move(left));
        }
        if (has_right) {
            Clip right = make_piece(clip, std::max(r.to, start), end);
            right.timeline_start -= r.gap;
            right.source_duration = right.source_out - right.source_in;
            if (has_left) {
                right.id = ve_core::new_id();
                drop_right_piece_link(right);
                out.pieces.push_back({clip.id, right.id});
            }
            out.write(std::move(right));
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
    Rebuilt<VideoClip> video;
    Rebuilt<AudioClip> audio;
    if (video_too) video = rebuild(seq->video_clips, range, tracks);
    if (audio_too) audio = rebuild(seq->audio_clips, range, tracks);

    ClipWrites writes;
    list_writes(video, writes.video);
    list_writes(audio, writes.audio);
    if (auto checked = check_clips(writes); !checked) return ve_core::unexpected(checked.error());

    if (video_too) seq->video_clips = std::move(video.clips);
    if (audio_too) seq->audio_clips = std::move(audio.clips);
    add_pieces_to_groups(*seq, video.pieces, audio.pieces);
    return output::Count{video.count + audio.count};
}

}  // namespace ve_tools::clip_ops
