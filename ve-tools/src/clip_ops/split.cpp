/*
 * Cuts clips of the active sequence in two at a timeline time, either one named clip or every clip
 * that runs across the time. The halves are built as separate objects, linked to each other where
 * a video and its audio are both cut, and checked together. After that the left half takes the old
 * place in the list and the right half is appended. Groups are updated last, from pairs of left
 * and right ids.
 */
#include "ve_tools/clip_ops/split.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_core/new_id.hpp"
#include "ve_tools/clip_ops/clip_piece.hpp"

namespace ve_tools::clip_ops {
namespace {

using ve_core::AudioClip;
using ve_core::VideoClip;

template <class Clip>
struct Halves {
    Clip left;   // keeps the clip's id
    Clip right;  // a new id, and no link until one is given to it
};

void drop_link(VideoClip& clip) { clip.linked_audio_id.reset(); }
void drop_link(AudioClip& clip) { clip.linked_video_id.reset(); }

// `t` must lie strictly inside the clip.
template <class Clip>
Halves<Clip> cut_at(const Clip& clip, double t) {
    // Both pieces are made from the uncut clip and meet at t: a clip over 2..10 cut at 5 gives
    // 2..5 and 5..10. The right piece then gets its own id, so that no two clips share one.
    Halves<Clip> h{make_piece(clip, clip.timeline_start, t), make_piece(clip, t, clip_end(clip))};
    h.right.id = ve_core::new_id();
    drop_link(h.right);
    return h;
}

template <class Clip>
bool runs_across(const Clip& clip, double t) {
    // Strict on both sides, as a cut on an edge would leave a piece of no length: for a clip over
    // 2..5, 3 counts but 2 and 5 do not.
    return clip.timeline_start < t && t < clip_end(clip);
}

std::string outside_bounds_text(double t, double start, double end, std::uint64_t track) {
    return fmt::format(
        "Split time {:.2f}s is outside clip bounds (clip spans {:.2f}s..{:.2f}s on track {}). Either pick a "
        "different time within that range, or pick a clip that contains the requested time. Do not retry this "
        "exact call \u2014 it will fail again.",
        t, start, end, track);
}

// The clip's own bounds check: the failure when `t` is not strictly inside.
template <class Clip>
std::optional<std::string> outside(const Clip& clip, double t) {
    const double start = clip.timeline_start;
    const double end = clip_end(clip);
    // A NaN would pass both comparisons and count as inside, so the caller has to reject
    // non-finite times first, as split_clip does.
    if (t <= start || t >= end) return outside_bounds_text(t, start, end, clip.track_index);
    return std::nullopt;
}

OpResult split_video(ve_core::Sequence& seq, const std::string& id, double t) {
    const auto i = index_of(seq.video_clips, id);
    if (!i) return op_failure(video_clip_not_found_text);
    const VideoClip& clip = seq.video_clips[*i];
    if (auto text = outside(clip, t)) return op_failure(*text);

    auto video = cut_at(clip, t);
    // The audio that names this clip splits with it, at its own geometry, when
    // it too runs across t; the two right parts then link to each other.
    std::optional<std::size_t> a;
    for (std::size_t j = 0; j < seq.audio_clips.size(); ++j) {
        // The link is looked up from the audio side, and the first match in list order counts. An
        // audio clip without a link holds an empty optional, which equals no id.
        if (seq.audio_clips[j].linked_video_id == clip.id) {
            a = j;
            break;
        }
    }
    std::optional<Halves<AudioClip>> audio;
    // Audio that lies wholly on one side of t is left alone: it goes on naming the left video
    // part, which has the old id, and the right part stays without a link.
    if (a && runs_across(seq.audio_clips[*a], t)) {
        audio = cut_at(seq.audio_clips[*a], t);
        audio->right.linked_video_id = video.right.id;
        video.right.linked_audio_id = audio->right.id;
    }

    ClipWrites writes;
    // These point at the local halves, which must stay where they are until the check is done; the
    // moves into the sequence come after it.
    writes.video = {&video.left, &video.right};
    if (audio) writes.audio = {&audio->left, &audio->right};
    if (auto checked = check_clips(writes); !checked) return ve_core::unexpected(checked.error());

    // The ids are read here because the moves below empty the halves.
    output::Split result{video.left.id, video.right.id};
    std::vector<PieceOrigin> video_pieces{{video.left.id, video.right.id}};
    std::vector<PieceOrigin> audio_pieces;
    // Replacing in place and appending at the end keeps the other positions valid, so *a can still
    // be used below. The reference `clip` must not be used after the append, which may reallocate
    // the list.
    seq.video_clips[*i] = std::move(video.left);
    seq.video_clips.push_back(std::move(video.right));
    if (audio) {
        audio_pieces.push_back({audio->left.id, audio->right.id});
        seq.audio_clips[*a] = std::move(audio->left);
        seq.audio_clips.push_back(std::move(audio->right));
    }
    add_pieces_to_groups(seq, video_pieces, audio_pieces);
    return result;
}

OpResult split_audio(ve_core::Sequence& seq, const std::string& id, double t) {
    const auto i = index_of(seq.audio_clips, id);
    if (!i) return op_failure(audio_clip_not_found_text);
    const AudioClip& clip = seq.audio_clips[*i];
    if (auto text = outside(clip, t)) return op_failure(*text);

    // A linked video clip is not cut along with its audio; the left part keeps the link to it and
    // the right part has none.
    auto audio = cut_at(clip, t);
    ClipWrites writes;
    writes.audio = {&audio.left, &audio.right};
    if (auto checked = check_clips(writes); !checked) return ve_core::unexpected(checked.error());

    output::Split result{audio.left.id, audio.right.id};
    std::vector<PieceOrigin> pieces{{audio.left.id, audio.right.id}};
    seq.audio_clips[*i] = std::move(audio.left);
    seq.audio_clips.push_back(std::move(audio.right));
    add_pieces_to_groups(seq, {}, pieces);
    return result;
}

// Every clip of one list running across t, cut; positions ascending.
template <class Clip>
struct ListCut {
    std::vector<std::size_t> positions;
    std::vector<Halves<Clip>> halves;  // one per position

    void write(std::vector<Clip>& clips) {
        // Nothing has been inserted yet, so the stored positions still fit. With cuts at 1 and 4
        // in a list of 6, the left parts go back to 1 and 4, the right part of 4 lands at 6 and
        // that of 1 at 7.
        for (std::size_t k = 0; k < positions.size(); ++k) clips[positions[k]] = std::move(halves[k].left);
        // Right parts are appended from the last position to the first.
        clips.reserve(clips.size() + halves.size());
        for (std::size_t k = halves.size(); k-- > 0;) clips.push_back(std::move(halves[k].right));
    }

    // Must run before write(), which moves the halves and their ids away. The pairs come in the
    // order in which the right parts are appended.
    std::vector<PieceOrigin> origins() const {
        std::vector<PieceOrigin> out;
        out.reserve(halves.size());
        for (std::size_t k = halves.size(); k-- > 0;) out.push_back({halves[k].left.id, halves[k].right.id});
        return out;
    }

    // Left parts in list order, then right parts in the order they are appended.
    template <class Ptr>
    void list_writes(std::vector<Ptr>& out) const {
        // The pointers lead into `halves`, so that vector must not grow or be moved from while
        // they are in use.
        out.reserve(halves.size() * 2);
        for (const auto& h : halves) out.push_back(&h.left);
        for (std::size_t k = halves.size(); k-- > 0;) out.push_back(&halves[k].right);
    }
};

template <class Clip>
ListCut<Clip> cut_list(const std::vector<Clip>& clips, double t) {
    ListCut<Clip> cut;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (!runs_across(clips[i], t)) continue;
        cut.positions.push_back(i);
        cut.halves.push_back(cut_at(clips[i], t));
    }
    return cut;
}

}  // namespace

OpResult split_clip(EditingContext& ctx, SplitClipParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("split_time", params.split_time); !r) return ve_core::unexpected(r.error());
    return params.clip_type == ClipType::Video ? split_video(*seq, params.clip_id, params.split_time)
                                               : split_audio(*seq, params.clip_id, params.split_time);
}

OpResult razor_all(EditingContext& ctx, RazorAllParams&& params) {
    auto* seq = active_sequence(ctx);
    if (seq == nullptr) return op_failure(no_active_sequence_text);
    const double t = params.time;
    if (auto r = require_finite("time", t); !r) return ve_core::unexpected(r.error());

    auto video = cut_list(seq->video_clips, t);
    auto audio = cut_list(seq->audio_clips, t);

    // A cut audio clip naming a cut video clip links the two right parts; on
    // a shared id the first video clip in list order counts.
    if (!video.halves.empty() && !audio.halves.empty()) {
        // The keys are views of ids inside the halves, which stay in place for the whole of this
        // block.
        std::unordered_map<std::string_view, std::size_t> video_by_id;
        for (std::size_t k = video.halves.size(); k-- > 0;) video_by_id[video.halves[k].left.id] = k;
        // Going backwards also settles the case of several audio clips naming one video clip: each
        // right audio part links to the video part, which ends up naming the first of them in list
        // order.
        for (std::size_t k = audio.halves.size(); k-- > 0;) {
            const auto& named = audio.halves[k].left.linked_video_id;
            if (!named) continue;
            const auto found = video_by_id.find(*named);
            if (found == video_by_id.end()) continue;
            auto& video_right = video.halves[found->second].right;
            audio.halves[k].right.linked_video_id = video_right.id;
            video_right.linked_audio_id = audio.halves[k].right.id;
        }
    }

    ClipWrites writes;
    video.list_writes(writes.video);
    audio.list_writes(writes.audio);
    if (auto checked = check_clips(writes); !checked) return ve_core::unexpected(checked.error());

    // The origins are taken after the check, which may refuse the cut, and before the writes,
    // which empty the halves.
    const auto video_origins = video.origins();
    const auto audio_origins = audio.origins();
    // Counts the clips that were cut, not the pieces: two video clips and one audio clip give 3.
    const std::uint64_t count = video.positions.size() + audio.positions.size();
    video.write(seq->video_clips);
    audio.write(seq->audio_clips);
    add_pieces_to_groups(*seq, video_origins, audio_origins);
    return output::Count{count};
}

}  // namespace ve_tools::clip_ops
