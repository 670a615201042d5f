/*
 * Holds the arithmetic of waveforms: wavePlan picks how many samples make one value, WaveBucketer
 * reduces samples to peaks, and levelOf maps a peak to 0..1. Samples go in through feed() in
 * blocks of any size, and finish() must follow the last one to flush a part-filled bucket.
 */
#include "editor_media/wave_plan.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::editor_model {

WavePlan wavePlan(double duration) {
    WavePlan plan;
    const double d = std::isfinite(duration) ? duration : 0;
    const double maxRate = 200;
    // Up to 1200 s the rate is 200 values a second; longer sound is spread over 240000 values, so
    // 3600 s takes 120 samples per value.
    if (d > 0 && waveTargetValues / d < maxRate) {
        plan.bucketsPerSecond = waveTargetValues / d;
        // 8000 / r is d / 30 here; computed from d directly so that halves stay exact
        // (1215 s gives 40.5, which rounds away from zero to 41).
        double perBucket = d * waveSampleRate / waveTargetValues;
        // The cap keeps llround within the range of a 64-bit integer for huge durations.
        perBucket = std::min(perBucket, 4.0e18);
        plan.samplesPerBucket = std::max<std::int64_t>(1, std::llround(perBucket));
        // max(d, 0.001) x r is the target itself.
        plan.expectedLength = static_cast<std::int64_t>(waveTargetValues);
    } else {
        plan.bucketsPerSecond = maxRate;
        plan.samplesPerBucket = waveSampleRate / 200;
        plan.expectedLength = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::max(d, 0.001) * maxRate));
    }
    plan.partialStep = std::max<std::int64_t>(400, plan.expectedLength / 40);
    return plan;
}

// Maps -50..0 dB linearly to 0..1: a peak of 0.01 is -40 dB and gives 0.2. NaN, zero and negative
// peaks give 0, and peaks above 1 are held at 1.
float levelOf(float peak) {
    if (!(peak > 0.0f)) return 0.0f;
    const float db = 20.0f * std::log10(peak);
    if (db < -50.0f) return 0.0f;
    return (std::min(db, 0.0f) + 50.0f) / 50.0f;
}

WaveBucketer::WaveBucketer(std::int64_t samplesPerBucket, std::size_t maxValues, std::size_t reserve)
    : perBucket_(std::max<std::int64_t>(1, samplesPerBucket)), maxValues_(maxValues) {
    values_.reserve(std::min(reserve, maxValues_));
}

// The open bucket's peak and count live in members, so block borders don't change the values.
// Exactly maxValues_ buckets fit; completing one more sets overflowed_, and later calls return
// false.
bool WaveBucketer::feed(std::span<const float> samples) {
    if (overflowed_) return false;
    std::size_t i = 0;
    const std::size_t n = samples.size();
    while (i < n) {
        const auto k = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n - i), perBucket_ - count_));
        float peak = peak_;
        for (std::size_t j = i; j < i + k; ++j) {
            // NaN fails the comparison and is skipped; infinity wins it.
            const float a = std::fabs(samples[j]);
            if (a > peak) peak = a;
        }
        peak_ = peak;
        count_ += static_cast<std::int64_t>(k);
        i += k;
        if (count_ == perBucket_) {
            if (values_.size() >= maxValues_) {
                overflowed_ = true;
                return false;
            }
            values_.push_back(levelOf(peak_));
            count_ = 0;
            peak_ = 0;
        }
    }
    return true;
}

void WaveBucketer::finish() {
    if (count_ > 0 && !overflowed_) {
        if (values_.size() >= maxValues_) {
            overflowed_ = true;
        } else {
            values_.push_back(levelOf(peak_));
        }
    }
    count_ = 0;
    peak_ = 0;
}

}  // namespace kestrova::editor_model
