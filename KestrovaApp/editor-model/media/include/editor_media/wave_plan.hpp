#pragma once
// The rules that turn a file's sound into waveform levels: how many buckets per
// second, how many samples each, and the level of a bucket's peak.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::editor_model {

// Sound is read as one channel at this rate.
inline constexpr int waveSampleRate = 8000;
// A long file keeps about this many values.
inline constexpr double waveTargetValues = 240000;
// Ten times the target: reaching it ends an extraction as failed.
inline constexpr std::size_t maxWaveValues = 2'400'000;
// Most partial waveforms delivered by one extraction.
inline constexpr int maxWavePartials = 40;

struct WavePlan {
    double bucketsPerSecond = 200;
    std::int64_t samplesPerBucket = 40;
    std::int64_t expectedLength = 1;
    std::int64_t partialStep = 400;
};

// A duration that is not a finite positive number plans as no duration at all.
WavePlan wavePlan(double duration);

// 0 at -50 dBFS or quieter, 1 at 0 dBFS or louder, linear in decibels between.
float levelOf(float peak);

// Groups samples into buckets of a fixed size and keeps each bucket's level. A bucket
// may span any number of fed blocks. NaN samples are ignored; infinite ones are full scale.
class WaveBucketer {
public:
    explicit WaveBucketer(std::int64_t samplesPerBucket, std::size_t maxValues = maxWaveValues,
                          std::size_t reserve = 0);

    // False once the bound on values is reached (the rest is dropped).
    bool feed(std::span<const float> samples);
    // Closes the last, shorter bucket.
    void finish();

    const std::vector<float>& values() const { return values_; }
    std::vector<float> take() { return std::move(values_); }
    bool overflowed() const { return overflowed_; }

private:
    std::int64_t perBucket_;
    std::size_t maxValues_;
    std::vector<float> values_;
    std::int64_t count_ = 0;
    float peak_ = 0;
    bool overflowed_ = false;
};

}  // namespace kestrova::editor_model
