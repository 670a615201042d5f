/*
 * Turns volume ramps and pan into per-sample gains and adds a source block onto an output block.
 * For each block, mixInto checks whether any ramp touches it; if none does, it asks gainAt once,
 * otherwise once per sample. The output is added to, not overwritten, so the caller must clear it
 * before the first input is mixed.
 */
#include "render/composition/audio_mix.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::render {

// Where ramps overlap the lowest volume wins. Outside them the end volume of the ramp that ended
// last holds, and before any has ended, input.gain. A ramp of zero length is never inside, so it
// acts as a step to its endVolume.
float gainAt(const AudioMixInput& input, double seconds) {
    bool inside = false;
    double lowest = 0;
    bool ended = false;
    double lastEnd = 0;
    float endedVolume = input.gain;
    for (const VolumeRamp& r : input.ramps) {
        const double s = r.range.start.seconds();
        const double d = r.range.duration.seconds();
        const double e = s + d;
        if (seconds >= s && seconds < e && d > 0) {
            const double f = (seconds - s) / d;
            const double v = r.startVolume + (static_cast<double>(r.endVolume) - r.startVolume) * f;
            lowest = inside ? std::min(lowest, v) : v;
            // On equal ends the later ramp in the list wins.
            inside = true;
        } else if (seconds >= e && (!ended || e >= lastEnd)) {
            ended = true;
            lastEnd = e;
            endedVolume = r.endVolume;
        }
    }
    return inside ? static_cast<float>(lowest) : endedVolume;
}

std::optional<PanGains> panGains(double pan) {
    // Written negated so that NaN also gives no pan.
    if (!(std::fabs(pan) > 0.01)) return std::nullopt;
    pan = std::clamp(pan, -1.0, 1.0);
    // Only the far side is turned down: pan 0.25 gives left 0.75, right 1.
    return PanGains{static_cast<float>(pan > 0 ? 1 - pan : 1.0),
                    static_cast<float>(pan < 0 ? 1 + pan : 1.0)};
}

void mixInto(const AudioMixInput& input, double t0, int sampleRate, std::size_t frames,
             const float* srcL, const float* srcR, float* outL, float* outR) {
    if (frames == 0 || sampleRate <= 0) return;
    const float panL = input.pan ? input.pan->left : 1.0f;
    const float panR = input.pan ? input.pan->right : 1.0f;
    const double rate = sampleRate;
    const double last = t0 + static_cast<double>(frames - 1) / rate;
    bool ramped = false;
    for (const VolumeRamp& r : input.ramps) {
        const double s = r.range.start.seconds();
        const double e = s + r.range.duration.seconds();
        if (s <= last && e >= t0) ramped = true;
    }
    if (!ramped) {
        // No ramp starts, runs or ends inside the block: one gain for all of it.
        const float g = gainAt(input, t0);
        const float gl = g * panL, gr = g * panR;
        for (std::size_t i = 0; i < frames; ++i) {
            outL[i] += srcL[i] * gl;
            outR[i] += srcR[i] * gr;
        }
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = gainAt(input, t0 + static_cast<double>(i) / rate);
        outL[i] += srcL[i] * (g * panL);
        outR[i] += srcR[i] * (g * panR);
    }
}

}  // namespace kestrova::render
