/*
 * Checks times kept as a whole number of ticks over a timescale, then the two things built on
 * them: a segment's mapping from composition time to source time, and a track's search for the
 * segment at a time. Most cases sit on or right beside a boundary, where rounding would pick the
 * wrong neighbour. The later track tests compare a track after index() with one that was never
 * indexed, and check that a short track goes without an index.
 */
#include "render/composition/media_time.hpp"
#include "render/composition/segment.hpp"
#include "render/composition/track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::render {
namespace {

// At 600 ticks a second, 1/1200 s is half a tick and becomes 1, and its negative becomes -1. NaN
// and infinity give 0, while a finite time too large for 64 bits gives the largest value.
TEST(MediaTime, FromSecondsRoundsHalfAwayFromZero) {
    struct Case {
        double seconds;
        std::int64_t ticks;
    } cases[] = {{0.0, 0},           {1.0, 600},   {1.0 / 1200, 1},  {-1.0 / 1200, -1},
                 {2.5 / 600, 3},     {-2.5 / 600, -3}, {0.0016, 1},  {12.0, 7200},
                 {std::nan(""), 0},  {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(MediaTime::fromSeconds(c.seconds, 600).value, c.ticks) << c.seconds;
    }
    EXPECT_EQ(MediaTime::fromSeconds(1e300, 600).value, std::numeric_limits<std::int64_t>::max());
}

TEST(MediaTime, ComparesExactlyAcrossTimescales) {
    EXPECT_EQ((MediaTime{1, 30}), (MediaTime{20, 600}));
    EXPECT_LT((MediaTime{1, 30}), (MediaTime{21, 600}));
    EXPECT_GT((MediaTime{1, 3}), (MediaTime{333333, 1000000}));
    // Values whose plain products would overflow 64 bits still compare right.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_LT((MediaTime{big, 1000000}), (MediaTime{big, 999999}));
    EXPECT_EQ((MediaTime{20, 600} + MediaTime{1, 30}), (MediaTime{2, 30}));
    // The sum takes the least common multiple of both timescales, so it stays exact: 5/3000 +
    // 3/3000 = 8/3000.
    EXPECT_EQ((MediaTime{1, 600} + MediaTime{1, 1000}).timescale, 3000);
}

TEST(Segment, MapsCompositionTimeToSourceTime) {
    const Segment same{TimeRange{{1200, 600}, {600, 600}}, TimeRange{{300, 600}, {600, 600}}, Source::file("/a.mp4")};
    // 1500 is 300 ticks into the target, which starts at 1200, so the source time is 300 + 300 =
    // 600.
    EXPECT_EQ(same.sourceTimeAt({1500, 600}), (MediaTime{600, 600}));
    // An exact rational when the durations agree, whatever the timescale asked in.
    EXPECT_EQ(same.sourceTimeAt({1200 * 1000 + 1, 600000}), (MediaTime{300 * 1000 + 1, 600000}));

    // Twice as fast: 8 s of source over 4 s.
    const Segment fast{TimeRange{{0, 600}, {2400, 600}}, TimeRange{{0, 600}, {4800, 600}}, Source::file("/a.mp4")};
    EXPECT_EQ(fast.sourceTimeAt(MediaTime::fromSeconds(1.0)), MediaTime::fromSeconds(2.0));
    // 1/1000 s at double speed is 2/1000 s, or 6/3000. Equality goes by value, so the timescale of
    // the answer does not matter.
    EXPECT_EQ(fast.sourceTimeAt({1, 1000}), (MediaTime{2, 1000}).rescaled(3000));
}

// Each pair is a start and an end in 1/600 s, so {600, 1800} makes a segment 1200 long. Pairs must
// come in time order, and index() is left to the caller.
Track trackOf(std::initializer_list<std::pair<int, int>> spans) {
    Track t;
    t.id = 1;
    for (auto [from, to] : spans) {
        t.segments.push_back(Segment{TimeRange{{from, 600}, {to - from, 600}}, TimeRange{{0, 600}, {to - from, 600}},
                                     Source::file("/m.mp4")});
    }
    return t;
}

TEST(Track, FindsSegmentsByBinarySearch) {
    const Track t = trackOf({{0, 600}, {600, 1800}, {1800, 1900}});
    EXPECT_EQ(t.segmentAt({-1, 600}), nullptr);
    EXPECT_EQ(t.segmentAt({0, 600}), &t.segments[0]);
    EXPECT_EQ(t.segmentAt({599, 600}), &t.segments[0]);
    // Tick 600 ends the first segment and starts the second; an end is not part of its segment, so
    // the second is found.
    EXPECT_EQ(t.segmentAt({600, 600}), &t.segments[1]);
    EXPECT_EQ(t.segmentAt({1899, 600}), &t.segments[2]);
    EXPECT_EQ(t.segmentAt({1900, 600}), nullptr);
    EXPECT_EQ(t.end(), (MediaTime{1900, 600}));

    auto in = t.segmentsIn(TimeRange{{500, 600}, {200, 600}});
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(&in[0], &t.segments[0]);
    // This range covers the second segment exactly; neighbours that merely touch it at 600 and
    // 1800 are not counted.
    EXPECT_EQ(t.segmentsIn(TimeRange{{600, 600}, {1200, 600}}).size(), 1u);
    EXPECT_EQ(t.segmentsIn(TimeRange{{2000, 600}, {100, 600}}).size(), 0u);
    EXPECT_EQ(t.segmentsIn(TimeRange{{100, 600}, {0, 600}}).size(), 0u);
}

}  // namespace
}  // namespace kestrova::render

namespace kestrova::render {
namespace {

TEST(Track, IndexedLookupsAgreeWithPlainOnesAtAnyTimescale) {
    const Track plain = trackOf({{0, 600}, {600, 1800}, {1800, 1850}, {1850, 1900}});
    Track indexed = plain;
    indexed.index();
    ASSERT_EQ(indexed.segmentEndTicks.size(), 4u);
    // The two tracks hold separate copies of their segments, so positions are compared instead of
    // pointers, with -1 for none.
    auto position = [](const Track& t, const Segment* s) { return s ? s - t.segments.data() : -1; };
    for (std::int64_t v = -2000; v < 1900 * 1000 + 2000; v += 997) {
        // Rescaling to 7 or 1 ticks a second moves the time, but both tracks are asked for the
        // same moved time, so their answers must still agree.
        for (std::int32_t scale : {600, 600000, 7, 1}) {
            const MediaTime t = (MediaTime{v, 600000}).rescaled(scale);
            EXPECT_EQ(position(indexed, indexed.segmentAt(t)), position(plain, plain.segmentAt(t)))
                << v << "/" << scale;
        }
    }
    // Exactly on a boundary, and a hair before it on a finer scale.
    EXPECT_EQ(position(indexed, indexed.segmentAt({600, 600})), 1);
    EXPECT_EQ(position(indexed, indexed.segmentAt({599999, 600000})), 0);
    EXPECT_EQ(position(indexed, indexed.segmentAt({-1, 600000})), -1);
}

// A short track keeps no index and answers from its segments alike.
TEST(Track, ShortTracksAreSearchedDirectly) {
    Track t = trackOf({{0, 600}, {600, 1800}, {1800, 1900}});
    t.index();
    EXPECT_TRUE(t.segmentEndTicks.empty());
    EXPECT_TRUE(t.segmentEnds.empty());
    EXPECT_EQ(t.segmentAt({599999, 600000}), &t.segments[0]);
    EXPECT_EQ(t.segmentAt({1800, 600}), &t.segments[2]);
    EXPECT_EQ(t.segmentAt({1900, 600}), nullptr);
}

}  // namespace
}  // namespace kestrova::render
