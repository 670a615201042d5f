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
    std::mt19937 random(7);
    std::uniform_real_distribution<double> at(0, 10'000);
    std::uniform_real_distribution<double> length(12, 400);
    std::vector<LaneSpan> spans;
    for (int i = 0; i < 500; ++i) spans.push_back({at(random), length(random)});
    spans.push_back({NAN, 10});
    const LaneIndex index(spans);
    for (int q = 0; q < 200; ++q) {
        const double from = at(random);
        const double to = from + length(random) * 3;
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].x <= to && spans[i].x + spans[i].width >= from) expected.push_back(i);
        }
        EXPECT_EQ(index.query(from, to), expected) << from;
    }
    EXPECT_TRUE(index.query(10, 5).empty());
    EXPECT_TRUE(index.query(NAN, 5).empty());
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

    model.setRowClips(clips, true);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.count(), 9);
    EXPECT_FALSE(model.data(model.index(99), LaneClipsModel::IdRole).isValid());
}

}  // namespace
}  // namespace kestrova::timeline
