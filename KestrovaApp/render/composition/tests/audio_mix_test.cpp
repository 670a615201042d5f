/*
 * Checks the gain that volume ramps give at a time, the pan gains, and the mixing of sample blocks
 * into running sums. The block test holds mixInto to gainAt sample by sample, so it leans on the
 * gain table tested before it. The global operator new is replaced for the whole program, and the
 * last test switches its counter on around the mixing loop.
 */
#include "render/composition/audio_mix.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Counts every allocation this test program makes while counting is on.
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Memory from malloc must go back through free, so operator delete is replaced along with this. A
// request for 0 bytes asks for 1, because malloc(0) may return null, which would throw here.
void* operator new(std::size_t n) {
    if (counting.load()) allocations.fetch_add(1);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kestrova::render {
namespace {

VolumeRamp ramp(double from, double length, float a, float b) {
    return VolumeRamp{TimeRange{MediaTime::fromSeconds(from), MediaTime::fromSeconds(length)}, a, b};
}

TEST(AudioMix, GainFollowsRampsAndKeepsTheLastEndedOne) {
    AudioMixInput fadeIn{3, 0.5f, {ramp(3, 1, 0, 0.5f)}, std::nullopt};
    AudioMixInput fadeOut{4, 0.8f, {ramp(4, 2, 0.8f, 0)}, std::nullopt};
    AudioMixInput both{5, 0.9f, {ramp(0, 3, 0, 0.9f), ramp(1, 3, 0.9f, 0)}, std::nullopt};
    struct Case {
        const AudioMixInput* input;
        double t;
        float gain;
    } cases[] = {
        {&fadeIn, 0, 0.5f},   {&fadeIn, 3, 0},        {&fadeIn, 3.5, 0.25f}, {&fadeIn, 4, 0.5f},
        {&fadeIn, 9, 0.5f},   {&fadeOut, 3.9, 0.8f},  {&fadeOut, 5, 0.4f},   {&fadeOut, 6, 0},
        {&fadeOut, 60, 0},    {&both, 2, 0.6f},       {&both, 0.5, 0.15f},   {&both, 3.5, 0.15f},
        {&both, 4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(gainAt(*c.input, c.t), c.gain, 1e-6) << "track " << c.input->track << " at " << c.t;
    }
}

// The far side is turned down by the size of the pan: 0.3 leaves the left at 1 - 0.3 = 0.7. A pan
// close to the centre, such as 0.01, or NaN gives no gains.
TEST(AudioMix, PanKeepsThePannedSideAtFullLevel) {
    struct Case {
        double pan;
        std::optional<std::pair<float, float>> gains;
    } cases[] = {{0, std::nullopt},        {0.01, std::nullopt},   {-0.005, std::nullopt},
                 {0.3, {{0.7f, 1.0f}}},    {-1, {{1.0f, 0.0f}}},   {0.5, {{0.5f, 1.0f}}},
                 {std::nan(""), std::nullopt}};
    for (const auto& c : cases) {
        const auto g = panGains(c.pan);
        ASSERT_EQ(g.has_value(), c.gains.has_value()) << c.pan;
        if (!g) continue;
        EXPECT_FLOAT_EQ(g->left, c.gains->first) << c.pan;
        EXPECT_FLOAT_EQ(g->right, c.gains->second) << c.pan;
    }
}

TEST(AudioMix, MixingAcrossARampEndIsExactSampleBySample) {
    const AudioMixInput in{1, 0.7f, {ramp(1.0, 0.005, 0, 0.7f)}, PanGains{0.6f, 1.0f}};
    constexpr int rate = 48000;
    constexpr std::size_t frames = 512;
    const double t0 = 1.0;  // the ramp ends 240 frames in
    std::vector<float> l(frames), r(frames), outL(frames, 0.25f), outR(frames, -0.5f);
    for (std::size_t i = 0; i < frames; ++i) {
        l[i] = 0.001f * static_cast<float>(i);
        r[i] = -0.002f * static_cast<float>(i);
    }
    mixInto(in, t0, rate, frames, l.data(), r.data(), outL.data(), outR.data());
    for (std::size_t i = 0; i < frames; ++i) {
        const float g = gainAt(in, t0 + static_cast<double>(i) / rate);
        // g * 0.6f is formed first because float products depend on their grouping, and ASSERT_EQ
        // allows no rounding difference.
        ASSERT_EQ(outL[i], 0.25f + l[i] * (g * 0.6f)) << i;
        ASSERT_EQ(outR[i], -0.5f + r[i] * (g * 1.0f)) << i;
    }
    EXPECT_EQ(outL[0], 0.25f);
    EXPECT_FLOAT_EQ(outL[511], 0.25f + l[511] * 0.7f * 0.6f);
}

TEST(AudioMix, MonoSourcePansAndSumsAreNotLimited) {
    const AudioMixInput in{1, 1.0f, {}, panGains(0.3)};
    std::vector<float> mono(64, 0.8f), outL(64, 0.9f), outR(64, 0.9f), zeroL(64, 0), zeroR(64, 0);
    mixInto(in, 0, 48000, 64, mono.data(), mono.data(), zeroL.data(), zeroR.data());
    for (std::size_t i = 0; i < 64; ++i) EXPECT_FLOAT_EQ(zeroL[i], 0.7f * zeroR[i]);
    mixInto(in, 0, 48000, 64, mono.data(), mono.data(), outL.data(), outR.data());
    EXPECT_FLOAT_EQ(outR[0], 1.7f);  // above full scale, left for the writer to clamp
}

TEST(AudioMix, SixteenInputsMixWithoutAllocating) {
    std::vector<AudioMixInput> inputs;
    for (int k = 0; k < 16; ++k) {
        inputs.push_back(AudioMixInput{k + 1, 0.5f, {ramp(0.0, 0.02, 0, 0.5f), ramp(0.005, 1, 0.5f, 0)},
                                       panGains(k % 2 ? 0.4 : -0.4)});
    }
    std::vector<float> l(512, 0.1f), r(512, 0.1f), outL(512), outR(512);
    counting = true;
    allocations = 0;
    // One step is one block, about 0.0107 s, so five blocks start before 0.05 s. The second ramp
    // starts within the first block and the first ramp ends within the second.
    for (double t0 = 0; t0 < 0.05; t0 += 512.0 / 48000) {
        for (const auto& in : inputs) mixInto(in, t0, 48000, 512, l.data(), r.data(), outL.data(), outR.data());
    }
    // Counting stops before the check, so nothing the check allocates is counted.
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace kestrova::render
