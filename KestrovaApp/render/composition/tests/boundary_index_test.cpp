/*
 * Holds the boundary index to a plain walk over the same ascending keys: for a query it must give
 * the position of the first key above it, or the number of keys when there is none. The first two
 * tests ask the index directly, with random keys and then with badly spread ones. The last goes
 * through Track::segmentAt and VideoComposition::instructionAt after index() has been called on
 * both. The random generators have fixed seeds, so a failing query comes up again on the next run.
 */
#include "render/composition/boundary_index.hpp"
#include "render/composition/track.hpp"
#include "render/composition/video_composition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kestrova::render {
namespace {

// What the index must answer: the first key above `key`, by walking every key.
template <class Key>
std::size_t linearUpperBound(const std::vector<Key>& keys, Key key) {
    // The test is !(key < keys[i]) so that NaN, which is below nothing, walks to the end and gives
    // keys.size(). Repeated keys are all passed: in 1, 2, 2, 5 the key 2 gives position 3.
    std::size_t i = 0;
    while (i < keys.size() && !(key < keys[i])) ++i;
    return i;
}

// Keys come out ascending, as the index needs them, because the gaps are never negative. With a
// step of 600, neighbours lie 0, 600, 1200 or 1800 apart.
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
    // The sizes take in no keys, a single key, and counts on both sides of 8 and at 1024, where a
    // search working in fixed groups could slip by one.
    for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 100u, 1023u, 1024u, 5000u}) {
        SCOPED_TRACE(n);
        const auto ints = randomKeys<std::int64_t>(rng, n, 600);
        const auto reals = randomKeys<double>(rng, n, 0.25);
        BoundaryIndex<std::int64_t> intIndex;
        intIndex.assign(ints);
        BoundaryIndex<double> realIndex;
        realIndex.assign(reals);
        ASSERT_EQ(intIndex.size(), n);

        // Queries reach 1000 beyond both ends, so the answers 0 and n come up as well.
        const std::int64_t top = ints.empty() ? 1000 : ints.back() + 1000;
        std::uniform_int_distribution<std::int64_t> anyInt(-1000, top);
        std::uniform_real_distribution<double> anyReal(-1, reals.empty() ? 1 : reals.back() + 1);
        // Random times, playback order (ascending, small steps), and every key exactly.
        std::vector<std::int64_t> intQueries;
        std::vector<double> realQueries;
        for (int i = 0; i < 3000; ++i) intQueries.push_back(anyInt(rng));
        for (std::int64_t t = -700; t < top; t += 97) intQueries.push_back(t);
        // Around a key the answer must jump over all its repeats at once: k - 1 stops before the
        // first of them, k goes past the last.
        for (std::int64_t k : ints) intQueries.insert(intQueries.end(), {k - 1, k, k + 1});
        for (int i = 0; i < 3000; ++i) realQueries.push_back(anyReal(rng));
        for (double t = -0.5; t < (reals.empty() ? 1 : reals.back() + 1); t += 0.1) realQueries.push_back(t);
        // nextafter gives the closest double below k, the tightest query that must still stop
        // before it.
        for (double k : reals) realQueries.insert(realQueries.end(), {std::nextafter(k, -1e9), k});
        realQueries.push_back(std::nan(""));
        for (std::int64_t q : intQueries) ASSERT_EQ(intIndex.upperBound(q), linearUpperBound(ints, q)) << q;
        for (double q : realQueries) ASSERT_EQ(realIndex.upperBound(q), linearUpperBound(reals, q)) << q;
        // A copy answers alike.
        const BoundaryIndex<std::int64_t> copy = intIndex;
        for (std::int64_t q : intQueries) ASSERT_EQ(copy.upperBound(q), linearUpperBound(ints, q)) << q;
    }
}

// Keys far from evenly spread: bunched, repeated, at the ends of the number range.
TEST(BoundaryIndex, UnevenKeysAnswerAsALinearScan) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    // Gives n evenly spaced keys and then the outlier, n + 1 in all. The outlier must not be below
    // the others, or the keys would not ascend.
    auto bunched = [](auto first, auto step, std::size_t n, auto outlier) {
        std::vector<decltype(first)> keys;
        for (std::size_t i = 0; i < n; ++i) keys.push_back(first + static_cast<decltype(first)>(i) * step);
        keys.push_back(outlier);
        return keys;
    };
    const std::vector<std::vector<double>> realCases = {
        bunched(0.0, 0.001, 500, 1e9),       // all but one key in the first bucket
        bunched(-5.0, 0.5, 40, 1e300),        // a huge span
        std::vector<double>(100, 3.0),        // one key repeated
        {1.0, 2.0, inf},                      // an infinite key
        bunched(0.0, 1.0, 30, inf),
        {-inf, 0.0, 1.0, 2.0},
        {-1e-300, 0.0, 1e-300},               // a span too small to scale
    };
    // The span from lo to hi is 2^64 - 1, too large for a signed 64-bit difference, and lo and lo
    // + 1 become the same value when converted to double. An index that scales keys by their span
    // has to cope with both.
    const std::vector<std::vector<std::int64_t>> intCases = {
        bunched(std::int64_t{0}, std::int64_t{1}, 500, std::int64_t{1} << 60),
        {lo, 0, hi},
        {lo, lo + 1, hi - 1, hi},
        bunched(hi - 100, std::int64_t{1}, 100, hi),
        std::vector<std::int64_t>(50, -7),
    };
    for (std::size_t c = 0; c < realCases.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<double>& keys = realCases[c];
        BoundaryIndex<double> index;
        index.assign(keys);
        std::vector<double> queries = {-inf, inf, std::nan(""), 0.0, -1.0, 1e9, 1e300, -1e300,
                                       std::numeric_limits<double>::max(), 0.0005, 2.5};
        // The neighbours on both sides of a key are asked for, as an error in scaling would show
        // there first. For an infinite key, stepping further out gives infinity again.
        for (double k : keys) queries.insert(queries.end(), {std::nextafter(k, -inf), k, std::nextafter(k, inf)});
        for (double q : queries) ASSERT_EQ(index.upperBound(q), linearUpperBound(keys, q)) << q;
    }
    for (std::size_t c = 0; c < intCases.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<std::int64_t>& keys = intCases[c];
        BoundaryIndex<std::int64_t> index;
        index.assign(keys);
        std::vector<std::int64_t> queries = {lo, hi, 0, -1, 1, -7, 250, std::int64_t{1} << 59};
        for (std::int64_t k : keys) {
            queries.push_back(k);
            // Stepping below lo or above hi would overflow, which is undefined for signed
            // integers, so those neighbours are left out.
            if (k > lo) queries.push_back(k - 1);
            if (k < hi) queries.push_back(k + 1);
        }
        for (std::int64_t q : queries) ASSERT_EQ(index.upperBound(q), linearUpperBound(keys, q)) << q;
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
        // Segments lie end to end from 0, and the instruction made below covers the same stretch
        // in seconds. The instructions hold no clips, so indexing the video leaves their hints
        // empty.
        track.segments.push_back(
            Segment{TimeRange{{at, 600}, {n, 600}}, TimeRange{{0, 600}, {n, 600}}, Source::file("/m.mp4")});
        CompInstruction in;
        in.start = at / 600.0;
        in.end = (at + n) / 600.0;
        video.instructions.push_back(in);
        at += n;
    }
    // Both are indexed once the lists are full. The video's index copies the instruction ends, and
    // instructionAt uses it only while its size equals the number of instructions.
    track.index();
    video.index();
    // The range runs from 1 s before the start to 1 s after the end. `at` is widened first, since
    // 3000 lengths of up to 900 times 1000 can reach 2.7 billion, more than an int holds.
    std::uniform_int_distribution<std::int64_t> anyTick(-600000, std::int64_t{at} * 1000 + 600000);
    std::vector<std::int64_t> ticks;  // of 1/600,000 s
    for (int i = 0; i < 20000; ++i) ticks.push_back(anyTick(rng));
    for (std::int64_t t = -1000; t < std::int64_t{at} * 1000 + 1000; t += 20000) ticks.push_back(t);
    for (std::int64_t v : ticks) {
        const MediaTime t{v, 600000};
        const Segment* want = nullptr;
        for (const Segment& s : track.segments) {
            // A segment holds its start but not its end, so at a shared boundary just the later
            // one matches. Outside the track `want` stays null.
            if (!(t < s.target.start) && t < s.target.end()) want = &s;
        }
        ASSERT_EQ(track.segmentAt(t), want) << v;

        const double seconds = static_cast<double>(v) / 600000;
        // Starting from the last instruction matches instructionAt, which gives the last one for
        // times past the end, where segmentAt gives null.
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
