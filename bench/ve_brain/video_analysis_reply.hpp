#pragma once
// A finished video analysis reply of the service's layout, for the reading and
// conversion benchmarks: `tracks` person tracks of `objects` timestamped
// objects with 17 landmarks each, plus 50 text and 50 label annotations.
// Fixed seed, so every run reads the same text.
#include <string>

namespace ve_brain_bench {

std::string video_analysis_reply(int tracks, int objects);

}  // namespace ve_brain_bench
