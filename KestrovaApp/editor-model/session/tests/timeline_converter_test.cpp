/*
 * Checks the conversion between FfiTimeline records and a live EditorModel in both directions.
 * Records are built by helpers, changed by a test, loaded through a TimelineConverter and then
 * read back from the model. Where saving matters, a snapshot is taken and compared with what went
 * in, or loaded again into a second model. Together the tests pin which values replace missing or
 * unusable input, which fields a kind of clip carries into a save, how identifier texts survive,
 * and that undo reaches back across a load.
 */
#include "editor_model/session/timeline_converter.hpp"

#include "session_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace kestrova::editor_model::testing {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The letters are upper case on purpose: one load case looks this id up in lower case and must
// miss, and the identifier test expects this spelling back from a save.
const std::string videoId = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

// Gives a timeline with one clip and one media record named "beach" under videoId. The load cases
// edit media[0] and clips[0] by index, so both entries have to be there.
ffi::FfiTimeline withClip(ffi::FfiSaveClip clip) {
    ffi::FfiTimeline t;
    t.media = {mediaRecord(videoId, "/m/a.mp4", "beach", "video", 10)};
    t.clips = {std::move(clip)};
    return t;
}

// One row of the load table: edit spoils or changes a good timeline before it is loaded, and check
// looks at the model that came out of it.
struct LoadCase {
    const char* behaviour;
    std::function<void(ffi::FfiTimeline&)> edit;
    std::function<void(const EditorModel&)> check;
};

// Pins the rules for loading one field at a time. The lane case at the end of the table uses
// 4,000,000,000 because it fits an unsigned 32-bit number but would be -294,967,296 as a signed
// one, so the upper limit has to be applied before the value is narrowed to int.
TEST(TimelineConversion, LoadsRecordsAsTheEditorExpects) {
    const LoadCase cases[] = {
        {"a zero canvas and frame rate keep 1920 x 1080 at 30",
         [](ffi::FfiTimeline& t) { t.width = 0, t.height = 0, t.frame_rate = 0; },
         [](const EditorModel& m) {
             EXPECT_EQ(m.projWidth(), 1920);
             EXPECT_EQ(m.projHeight(), 1080);
             EXPECT_EQ(m.frameRate(), 30);
         }},
        {"a NaN frame rate keeps 30", [](ffi::FfiTimeline& t) { t.frame_rate = nan; },
         [](const EditorModel& m) { EXPECT_EQ(m.frameRate(), 30); }},
        {"an infinite frame rate keeps 30", [](ffi::FfiTimeline& t) { t.frame_rate = inf; },
         [](const EditorModel& m) { EXPECT_EQ(m.frameRate(), 30); }},
        {"a given canvas is taken", [](ffi::FfiTimeline& t) { t.width = 1280, t.height = 720, t.frame_rate = 24; },
         [](const EditorModel& m) {
             EXPECT_EQ(m.projWidth(), 1280);
             EXPECT_EQ(m.projHeight(), 720);
             EXPECT_EQ(m.frameRate(), 24);
         }},
        {"empty style texts and bad numbers load as defaults",
         [](ffi::FfiTimeline& t) {
             auto& c = t.clips[0];
             c.font_size = 0, c.speed = -1, c.color = "", c.align = "";
             c.trans_in_kind = "", c.trans_out_kind = "";
         },
         [](const EditorModel& m) {
             const auto& c = *m.clips()[0];
             EXPECT_EQ(c.fontSize, 48);
             // The 1 expected for a speed of -1 agrees with the negative speed case further down,
             // where the size of the number becomes the speed and its sign becomes the reverse
             // flag.
             EXPECT_EQ(c.speed, 1);
             EXPECT_EQ(c.color, "#FFFFFF");
             EXPECT_EQ(c.align, "center");
             EXPECT_EQ(c.transInKind, "none");
             EXPECT_EQ(c.transOutKind, "none");
         }},
        {"a marker without colour takes the first palette colour",
         [](ffi::FfiTimeline& t) { t.markers = {ffi::FfiMarker{"", 2, "m", ""}}; },
         [](const EditorModel& m) { EXPECT_EQ(m.markers()[0].color, "#F97316"); }},
        {"a text clip is named after its text",
         [](ffi::FfiTimeline& t) { t.clips[0].kind = "text", t.clips[0].text = "Hi"; },
         [](const EditorModel& m) { EXPECT_EQ(m.clips()[0]->name, "Hi"); }},
        {"a text clip without text is named Text",
         [](ffi::FfiTimeline& t) { t.clips[0].kind = "text", t.clips[0].text.reset(); },
         [](const EditorModel& m) { EXPECT_EQ(m.clips()[0]->name, "Text"); }},
        {"a clip whose media is missing is named clip",
         [](ffi::FfiTimeline& t) { t.clips[0].media_id = "5E984725-C51C-4BF4-9960-E1C80E27ABA0"; },
         [](const EditorModel& m) { EXPECT_EQ(m.clips()[0]->name, "clip"); }},
        {"the first of two media records of one id names the clip",
         [](ffi::FfiTimeline& t) { t.media.push_back(mediaRecord(videoId, "/m/b.mp4", "second", "video", 3)); },
         [](const EditorModel& m) { EXPECT_EQ(m.clips()[0]->name, "beach"); }},
        {"the name lookup compares id texts exactly",
         [](ffi::FfiTimeline& t) { t.clips[0].media_id = "0e984725-c51c-4bf4-9960-e1c80e27aba0"; },
         [](const EditorModel& m) { EXPECT_EQ(m.clips()[0]->name, "clip"); }},
        {"unknown kinds load as video",
         [](ffi::FfiTimeline& t) { t.media[0].kind = "film", t.clips[0].kind = "Audio"; },
         [](const EditorModel& m) {
             EXPECT_EQ(m.media()[0].kind, MediaKind::video);
             EXPECT_EQ(m.clips()[0]->kind, MediaKind::video);
         }},
        {"non-finite clip numbers load as a new clip's",
         [](ffi::FfiTimeline& t) {
             auto& c = t.clips[0];
             // Both infinities and NaN appear here because a plain range check does not catch NaN:
             // every ordered comparison with it is false.
             c.start = nan, c.duration = inf, c.source_in = -inf, c.opacity = nan, c.scale = inf;
             c.contrast = nan, c.pos_y = nan, c.volume_db = -inf;
             c.waveform = {0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
         },
         [](const EditorModel& m) {
             const auto& c = *m.clips()[0];
             EXPECT_EQ(c.start, 0);
             // Each field falls back to its own default and not to a shared zero: a duration
             // becomes 3, a scale 1 and posY 0.85.
             EXPECT_EQ(c.duration, 3);
             EXPECT_EQ(c.sourceIn, 0);
             EXPECT_EQ(c.opacity, 1);
             EXPECT_EQ(c.scale, 1);
             EXPECT_EQ(c.contrast, 1);
             EXPECT_EQ(c.posY, 0.85);
             EXPECT_EQ(c.volumeDb, 0);
             // Bad samples are replaced in place, not dropped, so three samples stay three and the
             // later ones keep their position in time. The size is asserted first because the
             // lines after it index the list.
             ASSERT_EQ(c.waveform.size(), 3u);
             EXPECT_EQ(c.waveform[0], 0.5f);
             EXPECT_EQ(c.waveform[1], 0.0f);
             EXPECT_EQ(c.waveform[2], 0.0f);
         }},
        {"non-finite marker and media numbers load as 0",
         [](ffi::FfiTimeline& t) {
             t.media[0].duration = nan;
             t.markers = {ffi::FfiMarker{"", inf, "m", "#EF4444"}};
         },
         [](const EditorModel& m) {
             EXPECT_EQ(m.media()[0].duration, 0);
             EXPECT_EQ(m.markers()[0].time, 0);
         }},
        {"a negative speed is a reversed clip", [](ffi::FfiTimeline& t) { t.clips[0].speed = -2; },
         [](const EditorModel& m) {
             EXPECT_EQ(m.clips()[0]->speed, 2);
             EXPECT_TRUE(m.clips()[0]->reverse);
         }},
        {"a zero or non-finite speed plays forwards at 1", [](ffi::FfiTimeline& t) { t.clips[0].speed = -nan; },
         [](const EditorModel& m) {
             EXPECT_EQ(m.clips()[0]->speed, 1);
             // The input is a negated NaN, which may carry a sign bit. Reading direction from that
             // bit would report a reversed clip, while the comparison "less than 0" is false for
             // NaN.
             EXPECT_FALSE(m.clips()[0]->reverse);
         }},
        {"a lane beyond the highest loads on the highest", [](ffi::FfiTimeline& t) { t.clips[0].track = 4'000'000'000u; },
         [](const EditorModel& m) { EXPECT_EQ(m.clips()[0]->track, EditorModel::maxLane); }},
    };
    for (const auto& c : cases) {
        // Adds the row's description to any failure inside check, which otherwise would show only
        // the line of a lambda.
        SCOPED_TRACE(c.behaviour);
        // Model, converter and timeline are made anew for each row, so no row sees values or
        // identifiers left by an earlier one.
        EditorModel model;
        TimelineConverter converter;
        auto t = withClip(clipRecord("2A2B3C4D-0000-4000-8000-000000000002", videoId));
        c.edit(t);
        converter.load(model, t);
        c.check(model);
    }
}

// Returns the first clip of the kind, so a caller need not know its position after a load. With no
// such clip it throws, which GoogleTest reports as a failed test, instead of handing back
// something meaningless.
TimelineClip clipOf(const EditorModel& m, MediaKind kind) {
    for (const auto& c : m.clips()) {
        if (c->kind == kind) return c;
    }
    throw std::runtime_error("no such clip");
}

// Gives a video clip and an audio clip the same sound settings, then checks that saving keeps them
// for the audio clip only. Text fields set on the video clip must vanish as well.
TEST(TimelineConversion, SavesOnlyWhatEachKindCarries) {
    EditorModel model;
    TimelineConverter converter;
    auto t = withClip(clipRecord("2A2B3C4D-0000-4000-8000-000000000002", videoId));
    // The push_back below may move the clips and leave this reference dangling, so all changes
    // through it are made before that call.
    auto& c = t.clips[0];
    c.volume_db = -6, c.pan = 0.5, c.text = "ignored", c.stroke_color = "#000000", c.font = "Serif";
    c.font_size = 60, c.italic = true, c.waveform = {0.1f, 0.2f}, c.speed = 2;
    auto audio = clipRecord("3A2B3C4D-0000-4000-8000-000000000003", videoId, "audio");
    audio.volume_db = -6, audio.pan = 0.5, audio.waveform = {0.3f};
    t.clips.push_back(audio);
    converter.load(model, t);

    // A negative lane is written as 0, a reversed clip as a negative speed.
    model.snapshotForUndo();
    // This is a copy of the list, so the edits count only once setClips hands it back to the
    // model.
    auto clips = model.clips();
    clips[0].edit().track = -2;
    clips[0].edit().reverse = true;
    model.setClips(clips);

    const auto saved = converter.snapshot(model, "Trip");
    EXPECT_EQ(saved.name, "Trip");
    const auto& v = saved.clips[0];
    EXPECT_EQ(v.volume_db, 0);
    EXPECT_EQ(v.pan, 0);
    EXPECT_FALSE(v.text.has_value());
    EXPECT_FALSE(v.stroke_color.has_value());
    EXPECT_EQ(v.font, "");
    // A saved size of 0 stands for "not carried". Loading turns it into 48, as the load table
    // shows, so the clip ends up with the default size again.
    EXPECT_EQ(v.font_size, 0);
    EXPECT_FALSE(v.italic);
    EXPECT_TRUE(v.waveform.empty());
    // The record's lane is unsigned. Without the floor at 0, a lane of -2 would wrap to a huge
    // number, and loading would then put the clip on the highest lane.
    EXPECT_EQ(v.track, 0u);
    // Direction has no other check on the saved side: speed 2 with reverse set is written as -2,
    // and the reload below splits it into 2 and true again.
    EXPECT_EQ(v.speed, -2);
    const auto& a = saved.clips[1];
    EXPECT_EQ(a.volume_db, -6);
    EXPECT_EQ(a.pan, 0.5);
    // Waveforms are left out even for audio, the kind that does carry volume and pan.
    EXPECT_TRUE(a.waveform.empty());

    EditorModel again;
    // A new converter does this load, so the result can depend only on the saved records and not
    // on anything the first converter remembers.
    TimelineConverter fresh;
    fresh.load(again, saved);
    EXPECT_TRUE(again.clips()[0]->reverse);
    EXPECT_EQ(again.clips()[0]->speed, 2);
    EXPECT_EQ(clipOf(again, MediaKind::audio)->volumeDb, -6);
}

// Mixes the identifier forms a file may hold: a lower-case UUID, a foreign text ("clip-7"), a UUID
// in braces and two empty texts. Links must hold inside the model, and a save must give back
// usable texts.
TEST(TimelineConversion, IdentifiersKeepTheirLinksAndTexts) {
    const std::string lower = "0e984725-c51c-4bf4-9960-e1c80e27aba0";
    const std::string braced = "{0E984725-C51C-4BF4-9960-E1C80E27ABA0}";
    ffi::FfiTimeline t;
    t.media = {mediaRecord(lower, "/m/a.mp4", "a", "video", 5), mediaRecord("clip-7", "/m/b.mp4", "b", "video", 5)};
    t.clips = {clipRecord(braced, "clip-7"), clipRecord("", lower), clipRecord("", lower)};

    EditorModel model;
    TimelineConverter converter;
    converter.load(model, t);
    const QUuid clip7 = model.media()[1].id;
    EXPECT_EQ(model.clips()[0]->mediaId, clip7) << "a clip keeps its link to a media item of a foreign id";
    EXPECT_NE(model.clips()[1]->id, model.clips()[2]->id) << "empty ids get new ids of their own";

    EditorModel second;
    // The second load has its own converter, so an id made at random for "clip-7" would differ
    // from the first one and fail the comparison below.
    TimelineConverter other;
    other.load(second, t);
    EXPECT_EQ(second.media()[1].id, clip7) << "the same text gives the same id on every load";

    // The converter that did the load also takes the snapshot. A QUuid is 16 bytes and has no room
    // for an arbitrary text, so the original spelling has to be remembered outside the id.
    const auto saved = converter.snapshot(model, "Trip");
    // A plain UUID text is saved in upper case, whatever its case was on loading. Texts of other
    // forms, such as "clip-7" and the braced id, come back unchanged.
    EXPECT_EQ(saved.media[0].id, "0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    EXPECT_EQ(saved.media[1].id, "clip-7");
    EXPECT_EQ(saved.clips[0].id, braced);
    EXPECT_EQ(saved.clips[0].media_id, "clip-7");
    EXPECT_TRUE(IdentifierMap::isUuidText(saved.clips[1].id));
    EXPECT_EQ(saved.clips[1].id, QString::fromStdString(saved.clips[1].id).toUpper().toStdString());
}

TEST(TimelineConversion, OnlyTheHyphenatedHexFormIsAUuid) {
    // QUuid itself also reads the braced form, so the check has to be stricter than its parser.
    // The entry with a trailing hyphen has the right length of 36 and the right four hyphens, but
    // in the wrong places; the one ending in G fails only on its last digit.
    const std::pair<const char*, bool> cases[] = {
        {"0E984725-C51C-4BF4-9960-E1C80E27ABA0", true},
        {"0e984725-c51c-4bf4-9960-e1c80e27aba0", true},
        {"{0E984725-C51C-4BF4-9960-E1C80E27ABA0}", false},
        {"urn:uuid:0E984725-C51C-4BF4-9960-E1C80E27ABA0", false},
        {" 0E984725-C51C-4BF4-9960-E1C80E27ABA0", false},
        {"0E984725C51C-4BF4-9960-E1C80E27ABA0-", false},
        {"0E984725-C51C-4BF4-9960-E1C80E27ABAG", false},
        {"0E984725C51C4BF49960E1C80E27ABA0", false},
        {"", false},
    };
    for (const auto& [text, isUuid] : cases) EXPECT_EQ(IdentifierMap::isUuidText(text), isUuid) << text;
}

// Stands in for real media analysis: it touches neither files nor the model and only counts how
// often visuals are asked for.
struct CountingAnalysis final : MediaAnalysis {
    int audioTrackCount(const QUrl&) override { return 0; }
    Waveform waveform(const QUrl&, double) override { return {}; }
    void ensureWaveform(EditorModel&, const QUuid&, const QUrl&, double) override {}
    void rederiveVisuals(EditorModel&) override { ++rederived; }
    int rederived = 0;
};

TEST(TimelineConversion, LoadReplacesContentButKeepsUndo) {
    EditorModel model;
    auto analysis = std::make_shared<CountingAnalysis>();
    // Has to be set before the first load, or that load's request would go uncounted and the
    // totals below would be one short.
    model.setMediaAnalysis(analysis);
    TimelineConverter converter;
    converter.load(model, smallTimeline());
    EXPECT_EQ(analysis->rederived, 1);
    model.selectOnly(model.clips()[0]->id);
    // Records the filled timeline as an undo step. The second load must leave this step alone,
    // because undo at the end has to bring back both clips and both media items.
    model.snapshotForUndo();

    converter.load(model, ffi::FfiTimeline{});
    // An empty timeline still asks for visuals once, so the count grows by one per load whatever
    // the content.
    EXPECT_EQ(analysis->rederived, 2);
    EXPECT_TRUE(model.clips().isEmpty());
    EXPECT_TRUE(model.media().isEmpty());
    EXPECT_TRUE(model.markers().isEmpty());
    EXPECT_FALSE(model.selected().has_value());
    EXPECT_TRUE(model.selectedIDs().isEmpty());
    model.undo();
    EXPECT_EQ(model.clips().size(), 2);
    EXPECT_EQ(model.media().size(), 2);
}

// Every field away from its default, per kind (a kind that does not carry a
// text style keeps the value loading gives it).
TimelineClip unusualClip(MediaKind kind, const QUuid& mediaId, int serial) {
    const bool text = kind == MediaKind::text;
    // The arguments are positional and many neighbours are plain doubles, so two swapped values
    // would still compile. Even serials are reversed and odd ones are not; the caller makes two
    // clips per kind, so each kind is tried in both directions.
    return TimelineClip(QUuid::createUuid(), mediaId, QStringLiteral("ignored"), kind, 2 + serial, 1.25 + serial, 7.5,
                        0.75, ThumbStrip(), 0, Waveform(), QStringLiteral("LINK-%1").arg(serial),
                        kind == MediaKind::audio ? -4.5 : 0, 0.3, 0.4,
                        text ? std::optional<QString>(QStringLiteral("Héllo")) : std::nullopt, text ? 72 : 48, 0.2,
                        0.3, QStringLiteral("#FF0000AA"), QStringLiteral("#00000080"), false, 0.6, 1.4, -0.2, 0.3,
                        15, text ? QStringLiteral("Serif") : QString(), text, 0.1, 1.2, 0.8, 2.5, 0.25, 0.5, 0.01,
                        0.02, 0.03, 0.04, QStringLiteral("right"),
                        text ? std::optional<QString>(QStringLiteral("#123456")) : std::nullopt, 3, false, 1.5,
                        serial % 2 == 0, kind == MediaKind::audio ? -0.7 : 0, QStringLiteral("fade"), 0.5,
                        QStringLiteral("dissolve"), 0.6);
}

// Name, thumbnails and waveform are not compared, since a save does not carry them over. A new
// field that is saved needs a line here, or its loss would go unnoticed. Doubles are compared
// exactly: the trip may not round them.
void expectSameExceptDerived(const TimelineClipFields& a, const TimelineClipFields& b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.mediaId, b.mediaId);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.track, b.track);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.sourceIn, b.sourceIn);
    EXPECT_EQ(a.linkId, b.linkId);
    EXPECT_EQ(a.volumeDb, b.volumeDb);
    EXPECT_EQ(a.fadeIn, b.fadeIn);
    EXPECT_EQ(a.fadeOut, b.fadeOut);
    // Both sides are optional, so an absent text and an empty one count as different.
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.fontSize, b.fontSize);
    EXPECT_EQ(a.posX, b.posX);
    EXPECT_EQ(a.posY, b.posY);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.bgColor, b.bgColor);
    EXPECT_EQ(a.bold, b.bold);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(a.tPosX, b.tPosX);
    EXPECT_EQ(a.tPosY, b.tPosY);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.font, b.font);
    EXPECT_EQ(a.italic, b.italic);
    EXPECT_EQ(a.brightness, b.brightness);
    EXPECT_EQ(a.contrast, b.contrast);
    EXPECT_EQ(a.saturation, b.saturation);
    EXPECT_EQ(a.blur, b.blur);
    EXPECT_EQ(a.hue, b.hue);
    EXPECT_EQ(a.grayscale, b.grayscale);
    EXPECT_EQ(a.cropLeft, b.cropLeft);
    EXPECT_EQ(a.cropRight, b.cropRight);
    EXPECT_EQ(a.cropTop, b.cropTop);
    EXPECT_EQ(a.cropBottom, b.cropBottom);
    EXPECT_EQ(a.align, b.align);
    EXPECT_EQ(a.strokeColor, b.strokeColor);
    EXPECT_EQ(a.strokeWidth, b.strokeWidth);
    EXPECT_EQ(a.shadow, b.shadow);
    EXPECT_EQ(a.speed, b.speed);
    EXPECT_EQ(a.reverse, b.reverse);
    EXPECT_EQ(a.pan, b.pan);
    EXPECT_EQ(a.transInKind, b.transInKind);
    EXPECT_EQ(a.transInDur, b.transInDur);
    EXPECT_EQ(a.transOutKind, b.transOutKind);
    EXPECT_EQ(a.transOutDur, b.transOutDur);
}

TEST(TimelineConversion, SaveThenLoadGivesTheSameClips) {
    EditorModel model;
    model.setProjWidth(3840);
    model.setProjHeight(2160);
    model.setFrameRate(59.94);
    // The space in the file name checks that the URL survives its trip through a path text,
    // without ending up as "%20" in the name.
    MediaItem video{QUuid::createUuid(), QUrl::fromLocalFile("/m/a b.mp4"), "a b", MediaKind::video, 9,
                    true,                ThumbStrip(), 1, Waveform({0.5f})};
    MediaItem sound{QUuid::createUuid(), QUrl::fromLocalFile("/m/s.wav"), "s", MediaKind::audio, 20, true, {}, 0, {}};
    MediaItem still{QUuid::createUuid(), QUrl::fromLocalFile("/m/p.png"), "p", MediaKind::image, 5, false, {}, 0, {}};
    model.setMedia({video, sound, still});
    QList<TimelineClip> clips;
    int serial = 0;
    for (MediaKind kind : {MediaKind::video, MediaKind::audio, MediaKind::image, MediaKind::text}) {
        // Text clips get the video's id too, so the link is checked even for a kind that shows no
        // media.
        const QUuid media = kind == MediaKind::audio ? sound.id : kind == MediaKind::image ? still.id : video.id;
        clips.append(unusualClip(kind, media, serial++));
        clips.append(unusualClip(kind, media, serial++));
    }
    model.setClips(clips);
    model.setMarkers({TimelineMarker{QUuid::createUuid(), 3.5, "beat", "#22C55E"}});

    TimelineConverter converter;
    const auto first = converter.snapshot(model, "Trip");
    EditorModel reloaded;
    converter.load(reloaded, first);
    // Equal snapshots alone prove little: a field that saving drops would be missing from both.
    // The comparison with the original clips below covers that.
    EXPECT_EQ(converter.snapshot(reloaded, "Trip"), first);

    ASSERT_EQ(reloaded.clips().size(), clips.size());
    for (qsizetype i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameExceptDerived(*reloaded.clips()[i], *clips[i]);
    }
    EXPECT_EQ(reloaded.media()[0].url, video.url);
    EXPECT_EQ(reloaded.media()[1].kind, MediaKind::audio);
    EXPECT_EQ(reloaded.markers(), model.markers());
    EXPECT_EQ(reloaded.projWidth(), 3840);
    EXPECT_EQ(reloaded.frameRate(), 59.94);
}

}  // namespace
}  // namespace kestrova::editor_model::testing
