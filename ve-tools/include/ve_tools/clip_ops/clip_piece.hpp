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

// Where a window [from, to) of a clip (timeline times inside it) lands as a
// piece of its own, before the piece is moved anywhere: its geometry, and
// whether it keeps the clip's start and end edges. An edge the piece shares
// with the clip keeps the clip's own source bound.
struct PieceWindow {
    double timeline_start = 0;
    double timeline_duration = 0;
    double source_in = 0;
    double source_out = 0;
    double offset = 0;  // from the clip's start to the piece's start
    bool keeps_start = true;
    bool keeps_end = true;
};

template <class Clip>
PieceWindow piece_window(const Clip& clip, double from, double to) {
    const double start = clip.timeline_start;
    const double end = clip_end(clip);
    PieceWindow w;
    w.keeps_start = !(from > start);
    w.keeps_end = !(to < end);
    w.offset = from - start;
    w.timeline_start = from;
    w.timeline_duration = to - from;
    const double f = source_factor(clip);
    const double into_from = (from - start) * f;
    const double into_to = (to - start) * f;
    if (is_reversed(clip)) {
        w.source_out = w.keeps_start ? clip.source_out : clip.source_out - into_from;
        w.source_in = w.keeps_end ? clip.source_in : clip.source_out - into_to;
    } else {
        w.source_in = w.keeps_start ? clip.source_in : clip.source_in + into_from;
        w.source_out = w.keeps_end ? clip.source_out : clip.source_in + into_to;
    }
    return w;
}

// Turns a copy of the clip into the piece: geometry; keyframes moved so
// animation stays on the same frames; a transition (an audio fade) kept only
// on an edge the piece shares with the clip. Id and links stay as they are.
void cut_to_window(ve_core::VideoClip& piece, const PieceWindow& window);
void cut_to_window(ve_core::AudioClip& piece, const PieceWindow& window);

// The copy of `clip` for its window [from, to), id and links included
// (callers give new pieces their ids and links).
template <class Clip>
Clip make_piece(const Clip& clip, double from, double to) {
    Clip piece = clip;
    cut_to_window(piece, piece_window(clip, from, to));
    return piece;
}

// The edit guard over a clip as it would be with other times, without
// copying it: one scratch clip per kind, reused.
class GuardProbe {
public:
    template <class Clip>
    GuardResult check(const Clip& clip, double timeline_start, double timeline_duration, double source_in,
                      double source_out) {
        return check_as(clip, clip.id, timeline_start, timeline_duration, source_in, source_out);
    }
    // The piece of `clip` for `w`, under the id it will carry.
    template <class Clip>
    GuardResult check(const Clip& clip, std::string_view id, const PieceWindow& w) {
        return check_as(clip, id, w.timeline_start, w.timeline_duration, w.source_in, w.source_out);
    }

private:
    GuardResult check_as(const ve_core::VideoClip& clip, std::string_view id, double timeline_start,
                         double timeline_duration, double source_in, double source_out);
    GuardResult check_as(const ve_core::AudioClip& clip, std::string_view id, double timeline_start,
                         double timeline_duration, double source_in, double source_out);

    ve_core::VideoClip video_;
    ve_core::AudioClip audio_;
};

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

// ---- rewriting a list ------------------------------------------------------

// Rewrites a clip list in place, in order: `results(i, clip, put)` hands the
// results of the clip at position i (none, the clip itself, or pieces) to
// `put(Clip&&)`, in the order they take in the list. Clips before the first
// change are not moved, and no new list is allocated unless the list grows
// past its capacity. `results` must not fail.
template <class Clip, class Results>
void rewrite_in_place(std::vector<Clip>& clips, Results&& results) {
    std::size_t write = 0;
    // Results beyond a clip's first: (position among the in-place results
    // they go before, clip).
    std::vector<std::pair<std::size_t, Clip>> extras;
    for (std::size_t read = 0; read < clips.size(); ++read) {
        bool first = true;
        const auto put = [&](Clip&& result) {
            if (!first) {
                extras.emplace_back(write, std::move(result));
                return;
            }
            // Each clip leaves at most one result in place, so `write` never
            // passes `read`.
            if (&result != &clips[write]) clips[write] = std::move(result);
            ++write;
            first = false;
        };
        results(read, clips[read], put);
    }
    clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(write), clips.end());
    if (extras.empty()) return;
    clips.resize(write + extras.size());
    // Open the gaps from the back, so every clip moves at most once more.
    std::size_t to = clips.size();
    std::size_t from = write;
    for (std::size_t e = extras.size(); e-- > 0;) {
        while (from > extras[e].first) clips[--to] = std::move(clips[--from]);
        clips[--to] = std::move(extras[e].second);
    }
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
