#pragma once
// The clip guard's verdict on a clip as an edit would leave it, asked before
// the edit is made: the clip is changed only for the check and put back
// exactly, so a refused edit leaves every byte of the project as it was.
#include <utility>

#include "ve_tools/edit_guard.hpp"

namespace ve_tools::clip_ops {

// `clip` checked with `start` as its timeline start.
template <class Clip>
GuardResult check_clip_with_start(Clip& clip, double start) {
    const double old = std::exchange(clip.timeline_start, start);
    GuardResult verdict = check_clip(clip);
    clip.timeline_start = old;
    return verdict;
}

// Every clip of `clips` that `moves` selects, checked with its start shifted
// by `delta`, in list order; the first refusal is returned.
template <class List, class Moves>
GuardResult check_shifted(List& clips, Moves&& moves, double delta) {
    for (auto& c : clips) {
        if (!moves(c)) continue;
        if (auto r = check_clip_with_start(c, c.timeline_start + delta); !r) return r;
    }
    return {};
}

// Shifts the starts of the clips `moves` selects by `delta`; answers how many.
template <class List, class Moves>
std::size_t shift_starts(List& clips, Moves&& moves, double delta) {
    std::size_t moved = 0;
    for (auto& c : clips) {
        if (!moves(c)) continue;
        c.timeline_start += delta;
        ++moved;
    }
    return moved;
}

}  // namespace ve_tools::clip_ops
