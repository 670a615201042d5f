// The arithmetic behind clip views and gestures: geometry, trims, the volume band,
// fades, waveform columns and filmstrip tiles, tables of cases each.
#include "editor_model/clip_time.hpp"
#include "timeline/clip_geometry.hpp"
#include "timeline/filmstrip_tiles.hpp"
#include "timeline/linked_group.hpp"
#include "timeline/trim_step.hpp"
#include "timeline/volume_band.hpp"
#include "timeline/wave_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrova::timeline {
namespace {

constexpr double eps = 1e-9;
// Hands the time back unchanged, so a trim shows its own limits with no snapping mixed in.
const auto noSnap = [](double t) { return t; };

TEST(ClipGeometryRules, BodiesKeepAGapAndAMinimumWidth) {
    // 3 s at 100 points per second is 300, plus the one-point gap. The 5-point span would leave 3
    // points of body, so the minimum of 12 applies and the centre lies at 301 + 6. The height is
    // the 58-point row less 10.
    const auto tiny = clipGeometry(3, 0.05, 100, 58);
    EXPECT_DOUBLE_EQ(tiny.x, 301);
    EXPECT_DOUBLE_EQ(tiny.width, 12);
    EXPECT_DOUBLE_EQ(tiny.height, 48);
    EXPECT_DOUBLE_EQ(tiny.centreX, 307);
    EXPECT_DOUBLE_EQ(tiny.centreY, 29);
    const auto a = clipGeometry(0, 2, 100, 58);
    const auto b = clipGeometry(2, 2, 100, 58);
    // Each body gives up one point at both ends of its time span, so touching
    // clips never touch on screen.
    EXPECT_DOUBLE_EQ(a.x + a.width, 2 * 100 - 1);
    EXPECT_DOUBLE_EQ(b.x, 2 * 100 + 1);
    // NaN and infinite times must still give numbers that can be drawn.
    const auto odd = clipGeometry(std::nan(""), std::numeric_limits<double>::infinity(), 100, 58);
    EXPECT_TRUE(std::isfinite(odd.x) && std::isfinite(odd.width));
}

struct TrimCase {
    const char* what;
    double start, sourceIn, duration;
    double media;  // below 0: no media item
    // Source seconds played per second on the timeline.
    double speed;
    bool reverse;
    bool left;
    double seconds;  // drag in seconds at 100 points per second
    double wantStart, wantIn, wantDuration;
};

TEST(TrimRules, TableOfTrims) {
    // At 2x, the 2 s of source before the clip cover 1 s of timeline, so its start stops at 9; the
    // 18 s after its offset cover 9 s. In reverse the roles of the source's ends swap: the leading
    // edge takes the 1 s left after the played range and keeps its offset, while the trailing edge
    // uses up the 2 s before it and brings the offset to 0.
    const std::vector<TrimCase> cases{
        {"leading out stops at source 0", 10, 2, 4, 7, 1, false, true, -5, 8, 0, 6},
        {"leading in stops at 0.1 s", 10, 2, 4, 7, 1, false, true, 5, 13.9, 5.9, 0.1},
        {"trailing stops at the source end", 10, 2, 4, 7, 1, false, false, 5, 10, 2, 5},
        {"trailing without media stops where it began", 10, 2, 4, -1, 1, false, false, 5, 10, 2, 4},
        {"trailing shortens", 10, 2, 4, 7, 1, false, false, -1.5, 10, 2, 2.5},
        {"2x leading out", 10, 2, 4, 20, 2, false, true, -5, 9, 0, 5},
        {"2x leading in", 10, 2, 4, 20, 2, false, true, 1, 11, 4, 3},
        {"2x trailing stops at the source end", 10, 2, 4, 20, 2, false, false, 50, 10, 2, 9},
        {"reversed leading out", 10, 2, 4, 7, 1, true, true, -5, 9, 2, 5},
        {"reversed trailing out", 10, 2, 4, 7, 1, true, false, 5, 10, 0, 6},
        {"start never below 0", 0.5, 3, 4, 20, 1, false, true, -5, 0, 2.5, 4.5},
    };
    for (const auto& c : cases) {
        TrimInput in;
        in.base = TrimBase{QUuid(), c.start, c.sourceIn, c.duration, c.left};
        in.mediaDuration = c.media;
        in.speed = c.speed;
        in.reverse = c.reverse;
        // At 100 points per second the drag in seconds becomes points.
        in.dx = c.seconds * 100;
        in.pxPerSec = 100;
        const auto out = trimStep(in, noSnap);
        EXPECT_NEAR(out.start, c.wantStart, eps) << c.what;
        EXPECT_NEAR(out.sourceIn, c.wantIn, eps) << c.what;
        EXPECT_NEAR(out.duration, c.wantDuration, eps) << c.what;
    }
}

TEST(TrimRules, TextClipsOnlyShortenAtTheirEnd) {
    TrimInput in;
    in.base = TrimBase{QUuid(), 1, 0, 3, false};
    in.mediaDuration = -1;  // a text clip's media id names no item
    in.pxPerSec = 100;
    // Without a media length the recorded end is the limit, so dragging further out makes no
    // difference.
    for (double dx : {100.0, 1000.0}) {
        in.dx = dx;
        EXPECT_DOUBLE_EQ(trimStep(in, noSnap).duration, 3);
    }
    in.dx = -100;
    EXPECT_DOUBLE_EQ(trimStep(in, noSnap).duration, 2);
}

TEST(TrimRules, ASnapBeyondALimitEndsAtTheLimit) {
    TrimInput in;
    in.base = TrimBase{QUuid(), 10, 2, 4, false};
    in.mediaDuration = 7;
    in.pxPerSec = 100;
    in.dx = 80;  // towards 14.8, the limit is 15
    // 10 s plus the 5 s of source left after the offset puts the limit at 15. The snap to 15.5 is
    // cut back to it, while the next one, to 14.9, lies within it and holds.
    EXPECT_DOUBLE_EQ(trimStep(in, [](double) { return 15.5; }).duration, 5);
    EXPECT_DOUBLE_EQ(trimStep(in, [](double) { return 14.9; }).duration, 4.9);
    in.base.left = true;
    in.dx = -150;
    // The 2 s of source before the clip let it start at 8 at the earliest, so a snap to 7 ends
    // there.
    EXPECT_DOUBLE_EQ(trimStep(in, [](double) { return 7.0; }).start, 8) << "no source before 8 s";
}

TEST(TrimRules, TimelineInstantsInsideTheClipKeepTheirMediaTime) {
    // Serves merely to hold the fields that mediaTimeAt reads; the media length reaches the trim
    // through its input.
    editor_model::TimelineClip clip = editor_model::TimelineClip::newText(10);
    for (double speed : {0.5, 1.0, 2.0}) {
        for (bool reverse : {false, true}) {
            for (bool left : {true, false}) {
                for (double shift : {-3.0, -0.7, 0.4, 1.9, 6.0}) {
                    {
                        // Sets the fields again in each round, because the previous round left its
                        // trimmed values in them.
                        auto& f = clip.edit();
                        f.start = 10;
                        f.sourceIn = 2;
                        f.duration = 4;
                        f.speed = speed;
                        f.reverse = reverse;
                    }
                    const auto before = clip;
                    TrimInput in;
                    in.base = TrimBase{QUuid(), 10, 2, 4, left};
                    in.mediaDuration = 30;
                    in.speed = speed;
                    in.reverse = reverse;
                    in.dx = shift * 100;
                    in.pxPerSec = 100;
                    const auto out = trimStep(in, noSnap);
                    auto& f = clip.edit();  // a copy of its own, apart from `before`
                    f.start = out.start;
                    f.sourceIn = out.sourceIn;
                    f.duration = out.duration;
                    // Compares just the stretch that the old span from 10 to 14 s and the new one
                    // share; outside it one of the two clips plays nothing.
                    const double from = std::max(10.0, out.start);
                    const double to = std::min(14.0, out.start + out.duration);
                    for (double t = from; t <= to; t += 0.25) {
                        // mediaTimeAt takes an offset from the clip's start, so the same instant
                        // is t less the new start for one clip and t less 10 for the other.
                        EXPECT_NEAR(editor_model::mediaTimeAt(clip, t - out.start),
                                    editor_model::mediaTimeAt(before, t - 10), 1e-9)
                            << "speed " << speed << " reverse " << reverse << " left " << left << " shift " << shift;
                    }
                    // The played range stays inside the media.
                    const double a = out.sourceIn;
                    // The end of the source range, as the duration counts timeline seconds. Even a
                    // 6 s drag outwards has to stay within the 30 s of media.
                    const double b = out.sourceIn + out.duration * speed;
                    EXPECT_GE(a, -eps);
                    EXPECT_LE(b, 30 + eps);
                }
            }
        }
    }
}

TEST(VolumeBandRules, LineLabelAndDrags) {
    // A body of 80 leaves a lane of 66 points below the top 14, one point per dB: +6 dB lies at
    // 14, 0 dB at 20 and -60 dB at the bottom.
    EXPECT_DOUBLE_EQ(laneHeight(80), 66);
    EXPECT_DOUBLE_EQ(lineY(80, 0), 20);
    EXPECT_DOUBLE_EQ(lineY(80, 6), 14);
    EXPECT_DOUBLE_EQ(lineY(80, -60), 80);
    struct Drag {
        double dy, want;
    };
    // Dragging down lowers the level, and the results stop at -60 and +6 dB.
    for (const auto& d : std::vector<Drag>{{33, -33}, {200, -60}, {-50, 6}, {0, 0}}) {
        EXPECT_DOUBLE_EQ(levelFromDrag(0, d.dy, 80), d.want) << d.dy;
    }
    // The lane keeps at least one point, which avoids a division by zero. The whole 66 dB then fit
    // in that point, so half a point up from -20 asks for +13 and stops at 6.
    EXPECT_DOUBLE_EQ(laneHeight(14), 1);
    EXPECT_DOUBLE_EQ(levelFromDrag(-20, -0.5, 14), 6);
    EXPECT_DOUBLE_EQ(levelFromDrag(0, 0.25, 14), -16.5) << "66 dB per point";
    EXPECT_EQ(volumeLabelText(6), QStringLiteral("6.0 dB"));
    EXPECT_EQ(volumeLabelText(-6), QStringLiteral("-6.0 dB"));
    EXPECT_EQ(volumeLabelText(-33.26), QStringLiteral("-33.3 dB"));
    EXPECT_EQ(volumeLabelPlace(0, 20, 80), QPointF(4, 15));
    // Lines at 70 and 80 have the label 15 points above them, while the line at 20, close to the
    // top, has it 5 above.
    EXPECT_EQ(volumeLabelPlace(30, 70, 80), QPointF(34, 55));
    EXPECT_EQ(volumeLabelPlace(30, 80, 80), QPointF(34, 65));
    const auto fades = fadeWidths(198, 0.5, 5, 100);
    EXPECT_DOUBLE_EQ(fades.in, 50);
    // A fade of 5 s would be 500 points wide but stops at 48 % of the body.
    EXPECT_DOUBLE_EQ(fades.out, 0.48 * 198);
    // The strip fills the space between the two fades and is 22 points high, centred on the line:
    // 20 - 11 = 9.
    EXPECT_EQ(grabStrip(198, fades, 20), QRectF(50, 9, 198 - 50 - 0.48 * 198, 22));
    // The fades overlap here, so the strip keeps a width of 1, and a line at 5 has its top held at
    // 0 instead of -6.
    EXPECT_EQ(grabStrip(100, {60, 60}, 5), QRectF(60, 0, 1, 22));
}

TEST(VolumeBandRules, FadeDragsStayWithin48PercentOfTheBody) {
    struct Case {
        int edge;
        double base, dx, want;
    };
    // A 2 s clip at 100 points per second: body 198 points.
    for (const auto& c : std::vector<Case>{{0, 0, 50, 0.5},
                                           {0, 0, 500, 0.9504},
                                           {1, 0, -500, 0.9504},
                                           {1, 0.5, 20, 0.3},
                                           {0, 0.3, -100, 0},
                                           {1, 0.3, 100, 0}}) {
        EXPECT_NEAR(fadeFromDrag(c.edge, c.base, c.dx, 198, 100), c.want, eps) << c.edge << " " << c.dx;
    }
}

TEST(WaveRules, LevelsAndBars) {
    const double usable = 40;
    EXPECT_DOUBLE_EQ(waveBarHeight(waveLevel(1.0f, 0), usable), usable);
    // The scale covers 54 dB, so this gain brings a full sample to level 0, and the bar keeps its
    // minimum of 0.6.
    EXPECT_DOUBLE_EQ(waveBarHeight(waveLevel(1.0f, -54), usable), 0.6);
    // Half the amplitude is about -6.02 dB, and 1 - 6.02 / 54 is 0.8885.
    EXPECT_NEAR(waveBarHeight(waveLevel(0.5f, 0), usable) / usable, 0.8885, 0.001);
    EXPECT_DOUBLE_EQ(waveBarHeight(waveLevel(1.0f, 6), usable), usable);
    EXPECT_DOUBLE_EQ(waveBarHeight(waveLevel(0.0f, 0), usable), 0.6);
    // A NaN level falls back to the minimum as well.
    EXPECT_DOUBLE_EQ(waveBarHeight(std::nan(""), usable), 0.6);
}

TEST(WaveRules, ColumnsMapOntoSamples) {
    // 1,000 points with 100 samples: ten columns per sample.
    for (double x : {0.0, 9.0, 10.0, 999.0}) {
        const auto r = waveColumnSamples(x, 1000, 100);
        // Ten neighbouring columns repeat one sample, and a column still takes a full sample where
        // its share is a fraction of one.
        EXPECT_EQ(r.lo, static_cast<std::size_t>(x / 10)) << x;
        EXPECT_EQ(r.hi, r.lo + 1) << x;
    }
    // 100 points with 1,000 samples: each column takes ten.
    const auto r = waveColumnSamples(42, 100, 1000);
    EXPECT_EQ(r.lo, 420U);
    EXPECT_EQ(r.hi, 430U);
    // Column 100 would begin at sample 1,000, one past the end, so it is held back to the last
    // sample.
    const auto last = waveColumnSamples(100, 100, 1000);  // the column at the very end
    EXPECT_EQ(last.lo, 999U);
    EXPECT_EQ(last.hi, 1000U);

    // The result is relative to the clip: the view from 1300.4 to 1520.6 less the clip's x of
    // 1000.
    const auto part = visiblePart(1000, 800, 1300.4, 1520.6);
    EXPECT_NEAR(part.start, 300.4, 1e-9);
    EXPECT_NEAR(part.end, 520.6, 1e-9);
    const auto cols = visibleColumns(part);
    // The columns are rounded outwards so that partly visible ones are drawn as well. Both ends
    // count, which makes 521 - 300 + 1 = 222 bars.
    EXPECT_EQ(cols.first, 300);
    EXPECT_EQ(cols.last, 521);
    std::vector<float> ones(800, 1.0f);
    std::vector<WaveBar> bars;
    waveBars(ones, 800, part, 40, 0, [&](const WaveBar& b) { bars.push_back(b); });
    ASSERT_EQ(bars.size(), 222U);
    // Bars are placed relative to the visible part, and column 300 begins 0.4 points before it.
    EXPECT_NEAR(bars.front().x, -0.4, 1e-9);
    EXPECT_DOUBLE_EQ(bars.front().height, 38);

    // The clip ends at 100 and the view begins at 100.2; the column range marks this with a last
    // index below 0.
    EXPECT_FALSE(visiblePart(0, 100, 100.2, 900).drawn()) << "a clip out of view draws nothing";
    EXPECT_FALSE(visibleColumns(visiblePart(0, 100, 100.2, 900)).last >= 0);
}

TEST(WaveRules, AClipDrawsTheLevelsOfWhatItPlays) {
    struct Case {
        std::size_t n;
        double in, span, media;
        std::size_t lo, hi;
    };
    // 12,000 samples over 60 s are 200 per second, so 15 s from 30 s on take samples 6000 to 9000.
    // A very short span still takes one sample, a range past the media is cut to its end, and a
    // media length of 0 or less gives the whole wave.
    for (const auto& c : std::vector<Case>{{12000, 30, 15, 60, 6000, 9000},
                                           {12000, 0, 60, 60, 0, 12000},
                                           {100, 0.01, 0.001, 10, 0, 1},
                                           {100, 59, 5, 60, 98, 100},
                                           {100, 80, 5, 60, 99, 100},
                                           {100, 1, 2, 0, 0, 100},
                                           {100, 1, 2, -1, 0, 100},
                                           {0, 1, 2, 10, 0, 0}}) {
        const auto r = waveSlice(c.n, c.in, c.span, c.media);
        EXPECT_EQ(r.lo, c.lo) << c.in << " " << c.span;
        EXPECT_EQ(r.hi, c.hi) << c.in << " " << c.span;
    }
}

TEST(FilmstripRules, KeysAndRequestTimes) {
    // Frame keys count in half seconds: 2.25 s is 4.5 halves and becomes 5. Negative and NaN times
    // share the key of 0.
    EXPECT_EQ(frameKey("/m/a.mp4", 2.25, 40), QStringLiteral("/m/a.mp4|5|40"));
    EXPECT_EQ(frameKey("/m/a.mp4", -1, 40), QStringLiteral("/m/a.mp4|0|40"));
    EXPECT_EQ(frameKey("/m/a.mp4", std::nan(""), 40), QStringLiteral("/m/a.mp4|0|40"));
    EXPECT_EQ(requestKey("/m/a.mp4", 40, 2.0, 4), QStringLiteral("/m/a.mp4|40|2|4"));
    // Request keys drop the fractions, so small trims within the same second ask under the same
    // key.
    EXPECT_EQ(requestKey("/m/a.mp4", 58, 2.9, 99.99), QStringLiteral("/m/a.mp4|58|2|99"));
    EXPECT_EQ(coarseTimes(2, 4), (std::vector<double>{2, 3, 4, 5}));
    EXPECT_EQ(fineTimes(2, 4), (std::vector<double>{2, 3, 4, 5}));
    struct Case {
        double span;
        std::size_t coarse;
        double coarseStep;
        std::size_t fine;
        double fineStep;
    };
    // Long spans get a coarse pass of 80 frames spread evenly, 100 / 80 = 1.25 s apart, while the
    // fine pass keeps 2 s steps and grows with the span. At 3,000 s the coarse step widens to 37.5
    // s.
    for (const auto& c : std::vector<Case>{{100, 80, 1.25, 50, 2}, {3000, 80, 37.5, 1500, 2}}) {
        const auto coarse = coarseTimes(0, c.span);
        const auto fine = fineTimes(0, c.span);
        EXPECT_EQ(coarse.size(), c.coarse) << c.span;
        EXPECT_EQ(fine.size(), c.fine) << c.span;
        EXPECT_DOUBLE_EQ(coarse[1] - coarse[0], c.coarseStep);
        EXPECT_DOUBLE_EQ(fine[1] - fine[0], c.fineStep);
    }
    EXPECT_EQ(coarseTimes(-3, 2).front(), 0) << "requests start at 0 at the earliest";
}

TEST(FilmstripRules, TilesAndTheirFrames) {
    EXPECT_NEAR(tileWidth(16.0 / 9.0, 40), 71.111, 0.001);
    // 0.2 * 40 would be 8 points, and the minimum of 24 takes over.
    EXPECT_DOUBLE_EQ(tileWidth(0.2, 40), 24);
    // The visible part runs from 300 to 600 within the clip. Tile 12 begins exactly at 600 and is
    // still counted.
    const auto range = visibleTiles(visiblePart(100, 1000, 400, 700), 50);
    EXPECT_EQ(range.first, 6);
    EXPECT_EQ(range.last, 12);
    EXPECT_EQ(visibleTiles(visiblePart(100, 1000, 1100.3, 2000), 50).last, -1);
    // Tile centres along a 4 s clip 400 points wide playing 8 s of source from 2 s.
    EXPECT_DOUBLE_EQ(tileSourceTime(0, 50, 2, 8, 400, false), 2.5);
    EXPECT_DOUBLE_EQ(tileSourceTime(7, 50, 2, 8, 400, false), 9.5);
    EXPECT_DOUBLE_EQ(tileSourceTime(0, 50, 2, 8, 400, true), 9.5);
    EXPECT_DOUBLE_EQ(tileSourceTime(7, 50, 2, 8, 400, true), 2.5);
    // The order goes from the exact time outwards, with the earlier neighbour ahead of the later
    // one at equal distance.
    const auto& order = neighbourOffsets();
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], -0.5);
    EXPECT_EQ(order[2], 0.5);
    EXPECT_EQ(order[3], -1.0);
    EXPECT_EQ(order.back(), 6.0);
}

TEST(DragRules, GroupsClampAndRows) {
    // An empty group has no start to measure against, so a move to the left becomes 0.
    EXPECT_DOUBLE_EQ(clampedDelta({}, -3), 0);
    EXPECT_DOUBLE_EQ(clampedDelta({}, 3), 3);
    const DragGroup pair{{QUuid::createUuid(), 2}, {QUuid::createUuid(), 1}};
    // The clip that starts first, at 1 s, allows the whole pair a move of just 1 s.
    EXPECT_DOUBLE_EQ(clampedDelta(pair, -5), -1);
    EXPECT_DOUBLE_EQ(clampedDelta(pair, 4), 4);
    struct Case {
        const char* what;
        int base;
        double rows;  // drag in rows of 59 points
        int family;
        int want;
    };
    // The family value is also the index of the one new row that a drag may open: with two rows,
    // three rows down from row 1 end on row 2.
    for (const auto& c : std::vector<Case>{{"under half a row keeps the track", 0, 0.49, 3, 0},
                                           {"half a row rounds away from zero", 0, 0.5, 3, 1},
                                           {"just under half a row", 1, -0.49, 3, 1},
                                           {"1.5 rows moves two", 0, 1.5, 3, 2},
                                           {"audio pulled up stays on 0", 0, -2, 1, 0},
                                           {"past the last row opens one more", 1, 3, 2, 2},
                                           {"never above the highest lane", 999, 1, 1000, 999}}) {
        EXPECT_EQ(dragEndTrack(c.base, c.rows * 59, 58, c.family), c.want) << c.what;
    }
    // A NaN drag keeps the starting track.
    EXPECT_EQ(dragEndTrack(1, std::nan(""), 58, 3), 1);
    // The drag is far beyond the range of int and still has to end on the first new row.
    EXPECT_EQ(dragEndTrack(1, 1e300, 58, 3), 3);
}

}  // namespace
}  // namespace kestrova::timeline
