#include "render/composition/boundary_index.hpp"
#include "render/composition/track.hpp"
#include "render/composition/video_composition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace kestrova::render {
namespace {

// What the index must answer: the first key above `key`, by walking every key.
template <class Key>
std::size_t linearUpperBound(const std::vector<Key>& keys, Key key) {
    std::size_t i = 0;
    while (i < keys.size() && !(key < keys[i])) ++i;
    return i;
}

template <class Key>
std::vector<Key> randomKeys(std::mt19937_64& rng, std::size_t n, Key step) {
    std::uniform_int_distribution<int> gap(0, 3);  // 0 repeats a key
    std::vector<Key> keys;
    Key at{};
    for (std::size_t i = 0; i < n; ++i) {
        at += static_cast<Key>(gap(rng)) * step;
        keys.push_back(at);
    }
    return keys;
}

TEST(BoundaryIndex, AnswersAsALinearScanInAnyOrder) {
    std::mt19937_64 rng(11);
    for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 100u, 1023u, 1024u, 5000u}) {
        SCOPED_TRACE(n);
        const auto ints = randomKeys<std::int64_t>(rng, n, 600);
        const auto reals = randomKeys<double>(rng, n, 0.25);
        BoundaryIndex<std::int64_t> intIndex;
        intIndex.assign(ints);
        BoundaryIndex<double> realIndex;
        realIndex.assign(reals);
        ASSERT_EQ(intIndex.size(), n);

        const std::int64_t top = ints.empty() ? 1000 : ints.back() + 1000;
        std::uniform_int_distribution<std::int64_t> anyInt(-1000, top);
        std::uniform_real_distribution<double> anyReal(-1, reals.empty() ? 1 : reals.back() + 1);
        // Random times, playback order (ascending, small steps), and every key exactly.
        std::vector<std::int64_t> intQueries;
        std::vector<double> realQueries;
        for (int i = 0; i < 3000; ++i) intQueries.push_back(anyInt(rng));
        for (std::int64_t t = -700; t < top; t += 97) intQueries.push_back(t);
        for (std::int64_t k : ints) intQueries.insert(intQueries.end(), {k - 1, k, k + 1});
        for (int i = 0; i < 3000; ++i) realQueries.push_back(anyReal(rng));
        for (double t = -0.5; t < (reals.empty() ? 1 : reals.back() + 1); t += 0.1) realQueries.push_back(t);
        for (double k : reals) realQueries.insert(realQueries.end(), {std::nextafter(k, -1e9), k});
        realQueries.push_back(std::nan(""));
        for (std::int64_t q : intQueries) ASSERT_EQ(intIndex.upperBound(q), linearUpperBound(ints, q)) << q;
        for (double q : realQueries) ASSERT_EQ(realIndex.upperBound(q), linearUpperBound(reals, q)) << q;
        // A copy answers alike.
        const BoundaryIndex<std::int64_t> copy = intIndex;
        for (std::int64_t q : intQueries) ASSERT_EQ(copy.upperBound(q), linearUpperBound(ints, q)) << q;
    }
}

TEST(BoundaryIndex, SegmentAndInstructionLookupsMatchAWalk) {
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> length(1, 900);
    Track track;
    track.id = 1;
    VideoComposition video;
    int at = 0;
    for (int i = 0; i < 3000; ++i) {
        const int n = length(rng);
        track.segments.push_back(
            Segment{TimeRange{{at, 600}, {n, 600}}, TimeRange{{0, 600}, {n, 600}}, Source::file("/m.mp4")});
        CompInstruction in;
        in.start = at / 600.0;
        in.end = (at + n) / 600.0;
        video.instructions.push_back(in);
        at += n;
    }
    track.index();
    video.index();
    std::uniform_int_distribution<std::int64_t> anyTick(-600000, std::int64_t{at} * 1000 + 600000);
    std::vector<std::int64_t> ticks;  // of 1/600,000 s
    for (int i = 0; i < 20000; ++i) ticks.push_back(anyTick(rng));
    for (std::int64_t t = -1000; t < std::int64_t{at} * 1000 + 1000; t += 20000) ticks.push_back(t);
    for (std::int64_t v : ticks) {
        const MediaTime t{v, 600000};
        const Segment* want = nullptr;
        for (const Segment& s : track.segments) {
            if (!(t < s.target.start) && t < s.target.end()) want = &s;
        }
        ASSERT_EQ(track.segmentAt(t), want) << v;

        const double seconds = static_cast<double>(v) / 600000;
        const CompInstruction* wantIn = &video.instructions.back();
        for (const CompInstruction& in : video.instructions) {
            if (seconds + VideoComposition::lookupLead < in.end) {
                wantIn = &in;
                break;
            }
        }
        ASSERT_EQ(video.instructionAt(seconds), wantIn) << seconds;
    }
}

}  // namespace
}  // namespace kestrova::render
