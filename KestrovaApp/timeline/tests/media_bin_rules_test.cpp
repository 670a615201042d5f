// The media bin's plain rules: search, tile labels, file drops and the open
// panel's filter, and where a media drag over the timeline is shown and lands.
#include "timeline/media_badge.hpp"
#include "timeline/media_filter.hpp"
#include "timeline/media_import_rules.hpp"
#include "timeline/timeline_drop.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::timeline {
namespace {

using editor_model::MediaItem;
using editor_model::MediaKind;

// A duration of 0 stands for a length that is not known: the badge leaves it out and the drop
// ghost takes 3 seconds instead.
MediaItem item(QString name, MediaKind kind = MediaKind::video, double duration = 0) {
    MediaItem m;
    m.id = QUuid::createUuid();
    m.name = std::move(name);
    m.kind = kind;
    m.duration = duration;
    return m;
}

QStringList names(const QList<MediaItem>& items) {
    QStringList out;
    for (const auto& m : items) out.append(m.name);
    return out;
}

TEST(MediaSearch, FindsNamesByTrimmedCaselessCanonicalText) {
    // The name ends in a plain e followed by a combining accent, while the query further down uses
    // the single accented letter. They match only if both are brought to one canonical form; the
    // name handed back keeps its stored spelling.
    const QString decomposedCafe = QStringLiteral("Cafe\u0301");
    const QList<MediaItem> media{item("My INTRO clip"), item("intro.mov"), item("Outro"), item(decomposedCafe)};
    const QStringList all{"My INTRO clip", "intro.mov", "Outro", decomposedCafe};
    struct Case {
        QString search;
        QStringList expected;
    };
    const Case cases[] = {
        {" Intro ", {"My INTRO clip", "intro.mov"}},
        {"\tINTRO\t", {"My INTRO clip", "intro.mov"}},
        {"", all},
        {"   ", all},
        {QStringLiteral("caf\u00e9"), {decomposedCafe}},
        {"xyz", {}},
        {"tro", {"My INTRO clip", "intro.mov", "Outro"}},
        // Only spaces and tabs are trimmed; a line break is part of the query.
        {"\nintro", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(filteredMedia(media, c.search)), c.expected) << c.search.toStdString();
    }
}

TEST(MediaTile, DurationLabelsRoundHalvesAwayFromZero) {
    struct Case {
        double seconds;
        const char* label;
    };
    // Rounding comes before the split into minutes: 59.5 becomes 60 and then 1:00, where splitting
    // first would give 0:60. Minutes are not folded into hours, so 3,725 is 62 minutes and 5
    // seconds. Infinity and 1e300 are held at the largest signed 64-bit number,
    // 9,223,372,036,854,775,807, which is 153,722,867,280,912,930 minutes and 7 seconds. NaN
    // counts as 0.
    const Case cases[] = {
        {59.5, "1:00"}, {0.4, "0:00"},  {65, "1:05"},  {3725, "62:05"}, {0.5, "0:01"},
        {59.49, "0:59"}, {-0.5, "-0:01"}, {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "153722867280912930:07"},
        {1e300, "153722867280912930:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(durationLabel(c.seconds).toStdString(), c.label) << c.seconds;
}

TEST(MediaTile, BadgeShowsImageOrAKnownDuration) {
    // The kind is decided before the duration, so an image with 5 seconds still reads IMAGE. For
    // the other kinds a zero or negative duration gives no badge at all, not 0:00.
    EXPECT_EQ(badgeFor(item("a", MediaKind::image, 5)), QStringLiteral("IMAGE"));
    EXPECT_EQ(badgeFor(item("a", MediaKind::image, 0)), QStringLiteral("IMAGE"));
    EXPECT_EQ(badgeFor(item("a", MediaKind::video, 0)), std::nullopt);
    EXPECT_EQ(badgeFor(item("a", MediaKind::video, -3)), std::nullopt);
    EXPECT_EQ(badgeFor(item("a", MediaKind::video, 65)), QStringLiteral("1:05"));
    EXPECT_EQ(badgeFor(item("a", MediaKind::audio, 14)), QStringLiteral("0:14"));
    EXPECT_EQ(kindSymbol(MediaKind::video), "film");
    EXPECT_EQ(kindSymbol(MediaKind::image), "photo");
    EXPECT_EQ(kindSymbol(MediaKind::text), "textformat");
    EXPECT_EQ(kindSymbol(MediaKind::audio), "waveform");
}

TEST(MediaFileDrop, TakesOnlyLocalRegularFilesInDropOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The files stay empty, so what is accepted below cannot depend on their content.
    auto touch = [&](const char* name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    };
    const QString c = touch("c.mov");
    const QString a = touch("a.wav");
    const QString odd = touch("notes.unknownext");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    // Three of the seven survive. The web address, the folder, the missing file and the relative
    // URL without a file scheme drop out. Having c before a shows that the result is not sorted,
    // and the unknown extension shows that a drop is not held to the open panel's list.
    const QList<QUrl> urls{QUrl::fromLocalFile(c),
                           QUrl(QStringLiteral("https://example.com/video.mp4")),
                           QUrl::fromLocalFile(dir.filePath("folder")),
                           QUrl::fromLocalFile(a),
                           QUrl::fromLocalFile(dir.filePath("missing.mp4")),
                           QUrl(QStringLiteral("relative.mp4")),
                           QUrl::fromLocalFile(odd)};
    EXPECT_EQ(importableDropPaths(urls), (QStringList{c, a, odd}));
    EXPECT_TRUE(importableDropPaths({}).isEmpty());
}

TEST(MediaOpenPanel, FilterListsMediaFamiliesInEitherCaseThenAllFiles) {
    const QStringList filters = mediaFileFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].startsWith("Media files ("));
    // The space after the pattern makes sure the whole extension is matched and not just the
    // beginning of a longer one.
    EXPECT_TRUE(filters[0].contains("*.mp4 "));
    EXPECT_TRUE(filters[0].contains("*.png "));
    EXPECT_TRUE(filters[0].contains("*.flac "));
    EXPECT_EQ(filters[1], "All files (*)");
    EXPECT_TRUE(matchesNameFilter(filters[0], "CLIP.MOV"));
    EXPECT_TRUE(matchesNameFilter(filters[0], "holiday.jpg"));
    EXPECT_TRUE(matchesNameFilter(filters[0], "song.m4a"));
    EXPECT_FALSE(matchesNameFilter(filters[0], "notes.txt"));
    EXPECT_TRUE(matchesNameFilter(filters[1], "notes.txt"));
}

// Zoom 70, rows 58 high under a 24-point ruler; rows V1, V2, A1.
TEST(TimelineDropGhost, FollowsThePointerWithinTheRows) {
    const TimelineDrop drop{70, 24, 58, 3};
    struct Case {
        double x, y;
        DropGhost ghost;
    };
    // The time is x / 70, so 350 gives 5. One point separates the rows, which puts the top of row
    // 1 at 24 + 58 + 1 = 83; y 82 therefore still belongs to row 0. Points above or below the rows
    // are held to the first or last row, negative times to 0, and NaN gives 0 for both. There is
    // no upper limit on the time.
    const Case cases[] = {
        {350, 100, {5.0, 1}},  {350, 10, {5.0, 0}},   {350, 1000, {5.0, 2}},
        {-40, 100, {0.0, 1}},  {35, 24, {0.5, 0}},    {35, 82, {0.5, 0}},
        {35, 83, {0.5, 1}},    {std::nan(""), std::nan(""), {0.0, 0}},
        {1e308, 1e308, {1e308 / 70, 2}}, {0, -1e308, {0.0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(drop.update(c.x, c.y), c.ghost) << c.x << "," << c.y;
}

TEST(TimelineDropGhost, HasTheBodyOfTheClipItWouldMake) {
    const TimelineDrop drop{70, 24, 58, 3};
    // The left edge is 5 x 70 + 1 = 351 and the width 3 x 70 - 2 = 208. The top is 83 + 5 = 88,
    // and the height leaves 5 free at both sides of the row: 58 - 10 = 48.
    EXPECT_EQ(drop.ghostRect(item("a", MediaKind::video, 3), 5.0, 1), QRectF(351, 88, 208, 48));
    EXPECT_EQ(drop.ghostRect(item("a", MediaKind::video, 0), 5.0, 1), QRectF(351, 88, 208, 48));
    // A tenth of a second would be 0.1 x 70 - 2 = 5 wide, so the minimum width of 12 applies.
    EXPECT_EQ(drop.ghostRect(item("a", MediaKind::audio, 0.1), 0.0, 0), QRectF(1, 29, 12, 48));
}

TEST(TimelineDropTarget, PicksTrackOfTheItemsFamilyAndTheNearestTenth) {
    const TimelineDrop drop{100, 24, 58, 3};
    const std::vector<TrackRow> rows = trackRows(2, 1);  // V1, V2, A1
    const MediaItem video = item("v", MediaKind::video, 5);
    const MediaItem audio = item("a", MediaKind::audio, 5);
    const MediaItem image = item("i", MediaKind::image, 5);
    const double v1 = 40, v2 = 100, a1 = 160;
    struct Case {
        const char* what;
        double x, y;
        const MediaItem* item;
        DropTarget target;
    };
    // A target is a track number within the item's own family, then a time rounded to a tenth: 431
    // / 100 = 4.31 gives 4.3, and 4.36 gives 4.4. Over a row of the other family the item falls
    // back to track 0 of its own. An image belongs with video.
    const Case cases[] = {
        {"rounds down", 431, v1, &video, {0, 4.3}},
        {"rounds up", 436, v1, &video, {0, 4.4}},
        {"holds at 0", -5, v1, &video, {0, 0}},
        {"ruler is row 0", 100, 5, &video, {0, 1.0}},
        {"ruler, audio", 100, 5, &audio, {0, 1.0}},
        {"below the rows is the last", 100, 5000, &audio, {0, 1.0}},
        {"video over V2", 100, v2, &video, {1, 1.0}},
        {"image over V2", 100, v2, &image, {1, 1.0}},
        {"audio over a video row", 100, v2, &audio, {0, 1.0}},
        {"video over the audio row", 100, a1, &video, {0, 1.0}},
        {"missing item counts as video", 100, v2, nullptr, {1, 1.0}},
    };
    for (const auto& c : cases) EXPECT_EQ(drop.dropTarget(c.x, c.y, rows, c.item), c.target) << c.what;

    // Up to here each audio target was track 0, which the fallback gives as well. Here y 160 is
    // row 2, the second audio row, so the answer 1 shows that the track is counted within the
    // family.
    const std::vector<TrackRow> twoAudio = trackRows(1, 2);  // V1, A1, A2
    EXPECT_EQ(drop.dropTarget(0, 160, twoAudio, &audio), (DropTarget{1, 0}));
}

}  // namespace
}  // namespace kestrova::timeline
