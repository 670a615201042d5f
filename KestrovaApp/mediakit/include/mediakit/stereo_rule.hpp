#pragma once
// How the channels of a file reach the two sides of a mix, the same for the preview and
// for export: a mono track sounds on both sides at its own level, a stereo track keeps
// its sides, and wider layouts fold down by the resampler's standard downmix.
extern "C" {
struct SwrContext;
struct AVChannelLayout;
}

namespace kestrova::mediakit {

// Sets the rule on `swr`, allocated for the input layout `in` and a stereo output but
// not yet initialised. Negative (an ffmpeg error code) on failure.
int apply_stereo_rule(SwrContext* swr, const AVChannelLayout& in);

}  // namespace kestrova::mediakit
