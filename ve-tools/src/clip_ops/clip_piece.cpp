#include "ve_tools/clip_ops/clip_piece.hpp"

#include <cmath>
#include <unordered_map>

namespace ve_tools::clip_ops {
namespace {

// Window geometry shared by both kinds; returns whether the piece begins and
// ends where the clip does.
template <class Clip>
std::pair<bool, bool> cut_window(Clip& piece, const Clip& clip, double from, double to) {
    const double start = clip.timeline_start;
    const double end = clip_end(clip);
    const bool keeps_start = !(from > start);
    const bool keeps_end = !(to < end);
    const double f = source_factor(clip);
    const double into_from = (from - start) * f;
    const double into_to = (to - start) * f;

    piece.timeline_start = from;
    piece.timeline_duration = to - from;
    if (is_reversed(clip)) {
        piece.source_out = keeps_start ? clip.source_out : clip.source_out - into_from;
        piece.source_in = keeps_end ? clip.source_in : clip.source_out - into_to;
    } else {
        piece.source_in = keeps_start ? clip.source_in : clip.source_in + into_from;
        piece.source_out = keeps_end ? clip.source_out : clip.source_in + into_to;
    }
    // Keyframe times count from the clip's start; the piece starts later.
    if (!keeps_start) {
        const double shift = from - start;
        for (auto& track : piece.keyframes) {
            for (auto& k : track.keyframes) k.time -= shift;
        }
    }
    return {keeps_start, keeps_end};
}

}  // namespace

double source_factor(const ve_core::VideoClip& clip) {
    if (clip.speed == 0 || !std::isfinite(clip.speed)) return 1.0;
    return std::fabs(clip.speed);
}

ve_core::VideoClip make_piece(const ve_core::VideoClip& clip, double from, double to) {
    ve_core::VideoClip piece = clip;
    const auto [keeps_start, keeps_end] = cut_window(piece, clip, from, to);
    if (!keeps_start) piece.transition_in.reset();
    if (!keeps_end) piece.transition_out.reset();
    return piece;
}

ve_core::AudioClip make_piece(const ve_core::AudioClip& clip, double from, double to) {
    ve_core::AudioClip piece = clip;
    const auto [keeps_start, keeps_end] = cut_window(piece, clip, from, to);
    if (!keeps_start) piece.fade_in = 0;
    if (!keeps_end) piece.fade_out = 0;
    return piece;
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

OpResult PendingEdits::write_checked() {
    if (auto checked = check(); !checked) return ve_core::unexpected(std::move(checked.error()));
    write();
    return output::Ok{};
}

}  // namespace ve_tools::clip_ops
