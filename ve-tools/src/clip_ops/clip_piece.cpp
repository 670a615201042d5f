/*
 * Shapes the pieces an edit leaves of a clip and gets clip changes past the guard before they
 * reach the sequence. Cutting works on a copy the caller already holds, and a probe asks the guard
 * about a piece from its numbers alone. After a split, groups that list the original gain its
 * pieces. Staged edits are held by list position, checked together and then moved into the
 * sequence, so its clip lists must keep their order and length from staging to writing.
 */
#include "ve_tools/clip_ops/clip_piece.hpp"

#include <cmath>
#include <unordered_map>

namespace ve_tools::clip_ops {
namespace {

template <class Clip>
void cut_common(Clip& piece, const PieceWindow& w) {
    piece.timeline_start = w.timeline_start;
    piece.timeline_duration = w.timeline_duration;
    piece.source_in = w.source_in;
    piece.source_out = w.source_out;
    // Keyframe times count from the clip's start; the piece starts later.
    if (!w.keeps_start) {
        // With an offset of 3, a keyframe at 5 moves to 2 and one at 1 moves to -2; none are
        // dropped here.
        for (auto& track : piece.keyframes) {
            for (auto& k : track.keyframes) k.time -= w.offset;
        }
    }
}

}  // namespace

// Stays finite and above zero, so it can be used as a divisor: speed -2 gives 2, while 0, NaN and
// infinity give 1.
double source_factor(const ve_core::VideoClip& clip) {
    if (clip.speed == 0 || !std::isfinite(clip.speed)) return 1.0;
    return std::fabs(clip.speed);
}

void cut_to_window(ve_core::VideoClip& piece, const PieceWindow& w) {
    cut_common(piece, w);
    if (!w.keeps_start) piece.transition_in.reset();
    if (!w.keeps_end) piece.transition_out.reset();
}

void cut_to_window(ve_core::AudioClip& piece, const PieceWindow& w) {
    cut_common(piece, w);
    if (!w.keeps_start) piece.fade_in = 0;
    if (!w.keeps_end) piece.fade_out = 0;
}

// Overwrites one held clip on each call instead of copying the original with its keyframes and
// effects. Speed is the only field taken from the original.
GuardResult GuardProbe::check_as(const ve_core::VideoClip& clip, std::string_view id, double start, double duration,
                                 double in, double out) {
    video_.id.assign(id);
    video_.speed = clip.speed;
    video_.timeline_start = start;
    video_.timeline_duration = duration;
    video_.source_in = in;
    video_.source_out = out;
    return check_clip(video_);
}

GuardResult GuardProbe::check_as(const ve_core::AudioClip&, std::string_view id, double start, double duration,
                                 double in, double out) {
    audio_.id.assign(id);
    audio_.timeline_start = start;
    audio_.timeline_duration = duration;
    audio_.source_in = in;
    audio_.source_out = out;
    return check_clip(audio_);
}

void add_pieces_to_groups(ve_core::Sequence& sequence, const std::vector<PieceOrigin>& video,
                          const std::vector<PieceOrigin>& audio) {
    if (sequence.groups.empty() || (video.empty() && audio.empty())) return;
    using PiecesOf = std::unordered_map<std::string_view, std::vector<std::string_view>>;
    const auto index = [](const std::vector<PieceOrigin>& pieces) {
        PiecesOf by_original;
        for (const auto& p : pieces) by_original[p.original_id].push_back(p.piece_id);
        return by_original;
    };
    const PiecesOf video_pieces = index(video);
    const PiecesOf audio_pieces = index(audio);
    const auto extend = [](std::vector<std::string>& ids, const PiecesOf& pieces) {
        if (pieces.empty()) return;
        // Only the ids listed before this call name originals.
        const std::size_t listed = ids.size();
        // The list grows inside the loop, so it is walked by index up to the old length. With a
        // split into a1 and a2, the list a, b becomes a, b, a1, a2.
        for (std::size_t i = 0; i < listed; ++i) {
            const auto found = pieces.find(ids[i]);
            if (found == pieces.end()) continue;
            for (const auto piece : found->second) ids.emplace_back(piece);
        }
    };
    for (auto& group : sequence.groups) {
        extend(group.video_clip_ids, video_pieces);
        extend(group.audio_clip_ids, audio_pieces);
    }
}

GuardResult PendingEdits::check() const {
    ClipWrites writes;
    writes.video.reserve(video_.size());
    writes.audio.reserve(audio_.size());
    for (const auto& [i, c] : video_) writes.video.push_back(&c);
    for (const auto& [i, c] : audio_) writes.audio.push_back(&c);
    return check_clips(writes);
}

void PendingEdits::write() {
    for (auto& [i, c] : video_) sequence_.video_clips[i] = std::move(c);
    for (auto& [i, c] : audio_) sequence_.audio_clips[i] = std::move(c);
    video_.clear();
    audio_.clear();
}

// A refusal returns before anything is written, so the sequence stays as it was.
OpResult PendingEdits::write_checked() {
    if (auto checked = check(); !checked) return ve_core::unexpected(std::move(checked.error()));
    write();
    return output::Ok{};
}

}  // namespace ve_tools::clip_ops
