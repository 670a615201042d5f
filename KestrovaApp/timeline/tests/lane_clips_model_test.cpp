/*
 * Checks the index that finds which spans of a lane meet a horizontal window, and the list model
 * that turns the clips in such a window into rows. The index is held against a plain scan and
 * against an index built afresh. The model is given a window and then clips, after which the tests
 * read back its rows and count its signals. Those counts matter as much as the content, because
 * they tell a small row change from a full reset.
 */
#include "timeline/lane_clips_model.hpp"
#include "timeline/lane_index.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace kestrova::timeline {
namespace {

// The number fills the first field of the id, so equal numbers give equal ids. Number 0 gives the
// null QUuid, which these tests use as an ordinary clip id.
QUuid idNumber(int n) { return QUuid(static_cast<uint>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

LaneClip clipAt(int n, double x, double w) {
    LaneClip clip;
    clip.id = idNumber(n);
    clip.x = x;
    clip.width = w;
    clip.kind = QStringLiteral("video");
    return clip;
}

std::vector<QUuid> shownIds(const LaneClipsModel& model) {
    std::vector<QUuid> out;
    for (const auto& c : model.shown()) out.push_back(c.id);
    return out;
}

TEST(LaneIndex, FindsExactlyTheSpansMeetingTheWindowInInputOrder) {
    // A fixed seed makes a failing window come back on the next run with the same standard
    // library.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0, 10'000);
    std::uniform_real_distribution<double> length(12, 400);
    std::vector<LaneSpan> spans;
    for (int i = 0; i < 500; ++i) spans.push_back({at(random), length(random)});
    // NaN fails both comparisons of the scan below, so this span is not expected in an answer and
    // the index has to leave it out too.
    spans.push_back({NAN, 10});
    const LaneIndex index(spans);
    for (int q = 0; q < 200; ++q) {
        const double from = at(random);
        const double to = from + length(random) * 3;
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            // Both ends are inclusive, so a span that merely touches the window counts: one at 100
            // with width 50 meets a window that starts at 150. Scanning by rising index also fixes
            // the expected order as input order, not order by position.
            if (spans[i].x <= to && spans[i].x + spans[i].width >= from) expected.push_back(i);
        }
        EXPECT_EQ(index.query(from, to), expected) << from;
    }
    // A window that ends before it starts is empty and its ends are not swapped; a NaN start gives
    // an empty answer as well.
    EXPECT_TRUE(index.query(10, 5).empty());
    EXPECT_TRUE(index.query(NAN, 5).empty());
}

// Spans moved one at a time (with ties, spans leaving and coming back as NaN):
// every answer is the one an index built afresh from the spans gives.
TEST(LaneIndex, MovedSpansAnswerAsAFreshIndex) {
    std::mt19937 random(11);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::vector<LaneSpan> spans;
    // With 60 spans on 40 possible starts, ties are certain from the beginning.
    for (int i = 0; i < 60; ++i) spans.push_back({pick(40) * 25.0, 10.0 + pick(8) * 30.0});
    LaneIndex moved(spans);
    for (int step = 0; step < 2000; ++step) {
        const auto pos = static_cast<std::size_t>(pick(60));
        const int how = pick(10);
        // One step in ten takes the span out with a NaN start and one in ten gives it an infinite
        // width. A later step can pick the same position again, which brings the span back.
        spans[pos] = how == 0 ? LaneSpan{NAN, 10} : how == 1 ? LaneSpan{5, INFINITY}
                                                    : LaneSpan{pick(40) * 25.0, 10.0 + pick(8) * 30.0};
        moved.move(pos, spans[pos]);
        const LaneIndex fresh(spans);
        // ASSERT stops at the first difference, since each later move would build on the same
        // wrong state.
        ASSERT_EQ(moved.size(), fresh.size()) << step;
        for (int q = 0; q < 6; ++q) {
            // Windows start between -10 and 1,090, so some begin before the first possible span.
            // One in ten has no length and asks about a single point.
            const double from = pick(45) * 25.0 - 10;
            const double to = from + pick(10) * 40.0;
            ASSERT_EQ(moved.query(from, to), fresh.query(from, to)) << "step " << step << " window " << from;
        }
    }
}

// Bodies too narrow for a title or handles leave the rows for the painted layer;
// text clips keep their view whatever their width.
TEST(LaneClipsModel, NarrowBodiesArePaintedInsteadOfShown) {
    struct Case {
        const char* name;
        double width;
        const char* kind;
        bool narrow;
    };
    // The limit is 24 and belongs to the wide side: 23.9 is painted, 24 gets a row. The text case
    // shows that width alone does not decide.
    const std::vector<Case> cases{
        {"video, 12 wide", 12, "video", true},   {"audio, 23.9 wide", 23.9, "audio", true},
        {"image, 13 wide", 13, "image", true},   {"video, 24 wide", 24, "video", false},
        {"audio, 300 wide", 300, "audio", false}, {"text, 12 wide", 12, "text", false},
    };
    for (const bool painted : {true, false}) {
        LaneClipsModel model;
        model.setPaintsNarrow(painted);
        std::vector<LaneClip> clips;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Starts are 400 apart and the widest case is 300, so no two clips overlap. The last
            // one starts at 2,001, well inside the window, so a clip missing from the rows is
            // missing because of its width.
            LaneClip clip = clipAt(static_cast<int>(i), i * 400.0 + 1, cases[i].width);
            clip.kind = QString::fromLatin1(cases[i].kind);
            clips.push_back(clip);
        }
        model.setWindow(0, 5000);
        model.setRowClips(clips, true);
        std::vector<QUuid> shown;
        std::vector<QUuid> narrow;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            (painted && cases[i].narrow ? narrow : shown).push_back(idNumber(static_cast<int>(i)));
        }
        EXPECT_EQ(shownIds(model), shown) << "painted " << painted;
        std::vector<QUuid> narrowIds;
        for (const auto& c : model.narrow()) narrowIds.push_back(c.id);
        EXPECT_EQ(narrowIds, narrow) << "painted " << painted;
    }
}

// A clip widened past the narrow limit gets a view by one row insert; turning the
// painted layer off gives every narrow clip its view.
TEST(LaneClipsModel, ClipsCrossTheNarrowLimitByRowChanges) {
    LaneClipsModel model;
    std::vector<LaneClip> clips{clipAt(0, 1, 12), clipAt(1, 101, 12), clipAt(2, 201, 80)};
    model.setWindow(0, 1000);
    model.setRowClips(clips, true);
    // Painting was not switched on here, yet the two clips 12 wide have no rows: it is on by
    // default.
    ASSERT_EQ(model.count(), 1);
    QSignalSpy narrowChanged(&model, &LaneClipsModel::narrowChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    LaneClip wider = clips[1];
    wider.width = 60;
    // Just the changed clip is passed and is matched by its id. The others stay as they were, and
    // the new row goes in before clip 2, in lane order.
    ASSERT_TRUE(model.replaceClips({wider}));
    EXPECT_EQ(shownIds(model), (std::vector<QUuid>{idNumber(1), idNumber(2)}));
    ASSERT_EQ(model.narrow().size(), 1U);
    EXPECT_EQ(model.narrow().front().id, idNumber(0));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(narrowChanged.count(), 1);
    model.setPaintsNarrow(false);
    EXPECT_EQ(shownIds(model), (std::vector<QUuid>{idNumber(0), idNumber(1), idNumber(2)}));
    EXPECT_TRUE(model.narrow().empty());
    EXPECT_EQ(reset.count(), 0);
}

TEST(LaneClipsModel, ShowsOnlyTheWindowAndScrollsByInsertsAndRemoves) {
    LaneClipsModel model;
    std::vector<LaneClip> clips;
    for (int i = 0; i < 100; ++i) clips.push_back(clipAt(i, i * 100.0 + 1, 98));
    model.setWindow(0, 1000);
    model.setRowClips(clips, true);
    EXPECT_EQ(model.count(), 10);  // the eleventh starts at 1,001
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Clip 9 ends at 999 and clip 20 starts at 2,001, so exactly clips 10 to 19 meet this window.
    // It shares no clip with the old one, and still the change has to come as inserts and removes.
    model.setWindow(1000, 2000);
    EXPECT_EQ(shownIds(model).front(), idNumber(10));
    EXPECT_EQ(shownIds(model).back(), idNumber(19));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_GT(inserted.count(), 0);
    EXPECT_GT(removed.count(), 0);
    model.setWindow(0, 1000);
    EXPECT_EQ(model.count(), 10);
    EXPECT_EQ(reset.count(), 0);
}

TEST(LaneClipsModel, OneMovedClipIsOneDataChangeAndEverythingIsOneReset) {
    LaneClipsModel model;
    std::vector<LaneClip> clips;
    for (int i = 0; i < 10; ++i) clips.push_back(clipAt(i, i * 100.0 + 1, 98));
    model.setWindow(0, 2000);
    model.setRowClips(clips, true);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Clip 3 goes from 301 to 321 and now overlaps clip 4, which starts at 401. Its place in the
    // order is unchanged, so the row stays 3 and no row has to move.
    clips[3].x += 20;
    model.setRowClips(clips);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 3);
    EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);
    EXPECT_EQ(model.data(model.index(3), LaneClipsModel::XRole).toDouble(), 321);

    clips.erase(clips.begin() + 5);
    model.setRowClips(clips);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);

    // The list is the same as before, so the reset comes from the flag alone.
    model.setRowClips(clips, true);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.count(), 9);
    EXPECT_FALSE(model.data(model.index(99), LaneClipsModel::IdRole).isValid());
}

}  // namespace
}  // namespace kestrova::timeline
