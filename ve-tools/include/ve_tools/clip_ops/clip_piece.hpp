#pragma once
// What the operations that move clip edges or cut clips share, so that trim,
// split, razor, ripple delete and keep spans cannot drift apart:
// - how a clip's timeline maps onto its source (factor and direction);
// - the copy of a clip for a window of it (`make_piece`);
// - the scratch copies an edit writes, checked together before any is
//   written, so a refused edit leaves the sequence as it was.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/audio_clip.hpp"
#include "ve_core/sequence.hpp"
#include "ve_core/video_clip.hpp"
#include "ve_tools/edit_guard.hpp"
#include "ve_tools/field_enums.hpp"
#include "ve_tools/operation.hpp"

namespace ve_tools::clip_ops {

// ---- source mapping --------------------------------------------------------

// Source seconds per timeline second: |speed| for video, and 1 when the speed
// is 0 or not finite, so no edit divides by 0. Audio always plays at 1.
double source_factor(const ve_core::VideoClip& clip);
inline double source_factor(const ve_core::AudioClip&) { return 1.0; }

// A reversed clip (negative speed) shows `source_out` at its start and runs
// down towards `source_in` at its end.
inline bool is_reversed(const ve_core::VideoClip& clip) { return clip.speed < 0; }
inline bool is_reversed(const ve_core::AudioClip&) { return false; }

template <class Clip>
double clip_end(const Clip& clip) {
    return clip.timeline_start + clip.timeline_duration;
}

// The source position the clip shows at timeline time `t`.
template <class Clip>
double source_position(const Clip& clip, double t) {
    const double into = (t - clip.timeline_start) * source_factor(clip);
    return is_reversed(clip) ? clip.source_out - into : clip.source_in + into;
}

// Edge moves that keep every frame staying on the timeline at the same time.
// The start edge moves by `delta` (later when positive): start and duration
// change and the source bound shown at the start follows.
template <class Clip>
void move_start_edge(Clip& clip, double delta) {
    clip.timeline_start += delta;
    clip.timeline_duration -= delta;
    const double source_delta = delta * source_factor(clip);
    if (is_reversed(clip)) {
        clip.source_out -= source_delta;
    } else {
        clip.source_in += source_delta;
    }
}

// The end edge moves by `delta` (later when positive).
template <class Clip>
void move_end_edge(Clip& clip, double delta) {
    clip.timeline_duration += delta;
    const double source_delta = delta * source_factor(clip);
    if (is_reversed(clip)) {
        clip.source_in -= source_delta;
    } else {
        clip.source_out += source_delta;
    }
}

// ---- pieces ----------------------------------------------------------------

// The copy of `clip` for its timeline window [from, to) (times on the
// timeline, inside the clip), starting at `from`. Everything is copied,
// id and links included (callers give new pieces their ids and links); the
// source range covers what the window showed, and an edge the piece shares
// with the clip keeps the clip's own source bound; keyframes move so
// animation stays on the same frames; a transition (an audio fade) stays
// only on an edge the piece shares with the clip.
ve_core::VideoClip make_piece(const ve_core::VideoClip& clip, double from, double to);
ve_core::AudioClip make_piece(const ve_core::AudioClip& clip, double from, double to);

// A new piece and the clip it came from.
struct PieceOrigin {
    std::string original_id;
    std::string piece_id;
};

// Every group listing an original's id also lists its pieces, in the id list
// of their kind, in the order given.
void add_pieces_to_groups(ve_core::Sequence& sequence, const std::vector<PieceOrigin>& video,
                          const std::vector<PieceOrigin>& audio);

// ---- clip lists by kind ----------------------------------------------------

template <class Clip>
std::vector<Clip>& clips_of(ve_core::Sequence& sequence);
template <>
inline std::vector<ve_core::VideoClip>& clips_of<ve_core::VideoClip>(ve_core::Sequence& s) {
    return s.video_clips;
}
template <>
inline std::vector<ve_core::AudioClip>& clips_of<ve_core::AudioClip>(ve_core::Sequence& s) {
    return s.audio_clips;
}

// Position of the first clip with exactly this id.
template <class Clip>
std::optional<std::size_t> index_of(const std::vector<Clip>& clips, std::string_view id) {
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].id == id) return i;
    }
    return std::nullopt;
}

inline std::string_view clip_not_found_text(ClipType type) {
    return type == ClipType::Video ? video_clip_not_found_text : audio_clip_not_found_text;
}

// ---- pending writes --------------------------------------------------------

// Scratch copies of the clips an edit changes, by list position. Nothing
// reaches the sequence until `write`, and `check` runs the edit guard over
// every copy first: video list before audio list, each in list order.
class PendingEdits {
public:
    explicit PendingEdits(ve_core::Sequence& sequence) : sequence_(sequence) {}

    // The scratch copy of the clip at `index`, made on first use.
    template <class Clip>
    Clip& at(std::size_t index);

    GuardResult check() const;
    void write();
    // `Ok` once every copy passed the guard and was written; else the
    // guard's text and nothing written.
    OpResult write_checked();

private:
    ve_core::Sequence& sequence_;
    std::map<std::size_t, ve_core::VideoClip> video_;
    std::map<std::size_t, ve_core::AudioClip> audio_;
};

template <>
inline ve_core::VideoClip& PendingEdits::at<ve_core::VideoClip>(std::size_t index) {
    return video_.try_emplace(index, sequence_.video_clips[index]).first->second;
}
template <>
inline ve_core::AudioClip& PendingEdits::at<ve_core::AudioClip>(std::size_t index) {
    return audio_.try_emplace(index, sequence_.audio_clips[index]).first->second;
}

}  // namespace ve_tools::clip_ops
