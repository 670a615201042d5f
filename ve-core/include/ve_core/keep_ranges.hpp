#pragma once
#include <vector>

#include "ve_core/video_clip.hpp"

namespace ve_core {

// The parts of `ranges` inside the window from `start` to `end`, sorted and
// merged (gaps up to 1e-6 s close). A list with nothing inside the window keeps
// the whole window; an empty window keeps nothing.
std::vector<KeepRange> intersect_keep_ranges(const std::vector<KeepRange>& ranges, double start, double end);

}  // namespace ve_core
