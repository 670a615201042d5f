#pragma once
#include "render/composition/time_range.hpp"
#include "render/composition/track.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace kestrova::render {

// A linear change of volume over a stretch of composition time.
struct VolumeRamp {
    TimeRange range;
    float startVolume = 1;
    float endVolume = 1;
};

// Gains of the left and right channel of a panned input.
struct PanGains {
    float left = 1;
    float right = 1;
};

// How one audio track enters the mix.
struct AudioMixInput {
    TrackId track = 0;
    float gain = 1;  // from time zero until the first ramp
    std::vector<VolumeRamp> ramps;
    std::optional<PanGains> pan;
};

struct AudioMix {
    std::vector<AudioMixInput> inputs;
};

// Inside a ramp, linear from its start to its end volume; inside two, the lower of
// the two; otherwise the end volume of the last ramp that ended, else `gain`.
float gainAt(const AudioMixInput& input, double seconds);

// The side a clip is panned to keeps full level and the other falls linearly; none
// when |pan| is 0.01 or less (or not a number).
std::optional<PanGains> panGains(double pan);

// Adds `frames` samples of one stereo source, which starts at t0 seconds of the
// composition, into the output with the input's gains, ramps and pan:
// out += src x gainAt(t0 + i / sampleRate) x pan gain. The sum is not limited.
// Real-time safe: allocates nothing and takes no lock.
void mixInto(const AudioMixInput& input, double t0, int sampleRate, std::size_t frames,
             const float* srcL, const float* srcR, float* outL, float* outR);

}  // namespace kestrova::render
