// Snapping through the sorted clip edges must land where the walk over every clip
// lands, ties and left-out clips included.
#include "timeline/snap_edges.hpp"
#include "timeline/snap_time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace kestrova::timeline {
namespace {

using editor_model::EditorModel;
using editor_model::TimelineClip;
using editor_model::TimelineMarker;

// The index is built once per model and then answers 200 queries with differing excluded sets, so
// leaving clips out has to happen during the lookup and not in build.
TEST(SnapEdges, LandWhereTheWalkOverEveryClipLands) {
    std::mt19937 rng(11);
    // Draws a whole number and scales it, so quarter(80) gives 0 to 20 s. Quarters are exact in
    // binary, which makes coinciding edges truly equal.
    auto quarter = [&](int most) { return std::uniform_int_distribution<int>(0, most)(rng) * 0.25; };
    for (int timeline = 0; timeline < 40; ++timeline) {
        SCOPED_TRACE(timeline);
        EditorModel model;
        QList<TimelineClip> clips;
        // Quarter seconds, so many edges coincide and ties decide.
        const int n = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int i = 0; i < n; ++i) {
            TimelineClip c = TimelineClip::newText(quarter(80));
            c.edit().duration = quarter(12);
            clips.append(std::move(c));
        }
        // A non-finite start must not upset the sorted order or make the two paths disagree.
        if (n > 2) clips[1].edit().start = std::numeric_limits<double>::infinity();
        model.setClips(clips);
        QList<TimelineMarker> markers;
        for (int m = 0; m < 5; ++m) markers.append(TimelineMarker{QUuid::createUuid(), quarter(80), QString(), "#F97316"});
        model.setMarkers(markers);

        SnapEdges edges;
        edges.build(model);
        for (int query = 0; query < 200; ++query) {
            QSet<QUuid> exclude;
            for (const auto& c : model.clips()) {
                if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) exclude.insert(c->id);
            }
            // Moves the query off the grid by up to 0.125 s. At exactly 0.125 it lies halfway
            // between two quarter edges, where the tie rule decides.
            const double t = quarter(84) + std::uniform_int_distribution<int>(-2, 2)(rng) * 0.0625;
            const double pxPerSec = std::uniform_int_distribution<int>(0, 1)(rng) ? 32 : 70;
            const SnapContext walk{&model, quarter(80), pxPerSec, true};
            // Copied from the walk's context so that the two differ in nothing but the index.
            SnapContext indexed = walk;
            indexed.edges = &edges;
            ASSERT_EQ(snapTime(t, indexed, exclude), snapTime(t, walk, exclude)) << "t " << t;
        }
    }
}

TEST(SnapEdges, OfEquallyNearEdgesTheEarlierClipWins) {
    EditorModel model;
    TimelineClip a = TimelineClip::newText(2.25);  // its start a quarter after
    TimelineClip b = TimelineClip::newText(0);
    b.edit().duration = 1.75;  // its end a quarter before
    model.setClips({a, b});
    SnapEdges edges;
    // The clip listed first is the later one in time, so a search that simply kept the lower edge
    // would return 1.75 and fail.
    edges.build(model);
    const auto found = edges.nearest(2.0, 1.0, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->time, 2.25);
    EXPECT_FALSE(edges.nearest(2.0, 1.0, {a->id, b->id}));
    EXPECT_FALSE(edges.nearest(std::numeric_limits<double>::quiet_NaN(), 1.0, {}));
}

}  // namespace
}  // namespace kestrova::timeline
