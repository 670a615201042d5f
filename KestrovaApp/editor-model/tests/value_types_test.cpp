#include "editor_model/caption_preset.hpp"
#include "editor_model/editor_tab.hpp"
#include "editor_model/media_kind.hpp"
#include "editor_model/timeline_clip.hpp"
#include "editor_model/timeline_marker.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::imageHandle;
using testing::mediaItem;

TEST(MediaKindRaw, AcceptsExactlyTheFourLowerCaseWords) {
    EXPECT_EQ(mediaKindFromRaw(u"video"), MediaKind::video);
    EXPECT_EQ(mediaKindFromRaw(u"audio"), MediaKind::audio);
    EXPECT_EQ(mediaKindFromRaw(u"image"), MediaKind::image);
    EXPECT_EQ(mediaKindFromRaw(u"text"), MediaKind::text);
    // Wrong case, an empty string, an unknown word and a trailing space are all refused, so the
    // parser neither folds case nor trims.
    for (const char16_t* raw : {u"Video", u"", u"clip", u"text "}) {
        EXPECT_FALSE(mediaKindFromRaw(raw).has_value()) << QString::fromUtf16(raw).toStdString();
    }
    // Every kind must survive the trip to its raw word and back.
    for (MediaKind k : {MediaKind::video, MediaKind::audio, MediaKind::image, MediaKind::text}) {
        EXPECT_EQ(mediaKindFromRaw(rawValue(k)), k);
    }
}

TEST(EditorTabRaw, AcceptsZeroToFiveOnly) {
    for (int raw = 0; raw <= 5; ++raw) {
        // Asserted before the dereference in the next line, since a missing value must end the
        // test there.
        ASSERT_TRUE(editorTabFromRaw(raw).has_value());
        EXPECT_EQ(rawValue(*editorTabFromRaw(raw)), raw);
    }
    EXPECT_EQ(editorTabFromRaw(4), EditorTab::properties);
    EXPECT_FALSE(editorTabFromRaw(6).has_value());
    EXPECT_FALSE(editorTabFromRaw(-1).has_value());
}

TEST(TimelineClipEquality, IgnoresIdentityFreeFields) {
    const TimelineClip a = clipOn(MediaKind::video, 0, 1, 4);
    // A clip that differs from another only in one of these fields still compares equal, so ==
    // cannot be used to detect a rename or a change of kind.
    const std::vector<std::function<void(TimelineClipFields&)>> ignored{
        [](TimelineClipFields& f) { f.name = QStringLiteral("other"); },
        [](TimelineClipFields& f) { f.kind = MediaKind::image; },
        [](TimelineClipFields& f) { f.mediaId = QUuid::createUuid(); },
        [](TimelineClipFields& f) { f.thumbStride = 9; },
    };
    for (const auto& change : ignored) {
        TimelineClip b = a;
        change(b.edit());
        EXPECT_TRUE(a == b);
    }
}

TEST(TimelineClipEquality, ComparesWaveformsByLengthOnly) {
    TimelineClip a = clipOn(MediaKind::audio, 0, 0, 2);
    TimelineClip b = a;
    a.edit().waveform = Waveform({0.1f, 0.2f, 0.3f});
    b.edit().waveform = Waveform({0.9f, 0.8f, 0.7f});
    // All three samples differ, but both waveforms have length 3. Only the shorter one below makes
    // the clips unequal.
    EXPECT_TRUE(a == b);
    b.edit().waveform = Waveform({0.9f, 0.8f});
    EXPECT_FALSE(a == b);
}

TEST(TimelineClipEquality, ComparesFirstThumbnailByObject) {
    const auto picture = testing::imageHandle();
    const auto samePicture = testing::imageHandle();
    TimelineClip a = clipOn(MediaKind::video, 0, 0, 2);
    TimelineClip b = a;
    a.edit().thumbs = ThumbStrip({picture});
    // A separate strip around the same handle, so the equality comes from the image object and not
    // from a shared strip.
    b.edit().thumbs = ThumbStrip({picture});
    EXPECT_TRUE(a == b) << "one image object in two lists";
    b.edit().thumbs = ThumbStrip({samePicture});
    EXPECT_FALSE(a == b) << "two objects of the same picture";
}

// NaN is not equal to itself, and the comparison has to let that through. A shortcut that returned
// true for two clips sharing one payload would break this test, because c is compared with itself.
TEST(TimelineClipEquality, NaNInAnyComparedFloatFieldMakesAClipUnequalToItself) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::function<void(TimelineClipFields&)>> poison{
        [&](TimelineClipFields& f) { f.start = nan; },
        [&](TimelineClipFields& f) { f.duration = nan; },
        [&](TimelineClipFields& f) { f.sourceIn = nan; },
        [&](TimelineClipFields& f) { f.volumeDb = nan; },
        [&](TimelineClipFields& f) { f.opacity = nan; },
        [&](TimelineClipFields& f) { f.hue = nan; },
        [&](TimelineClipFields& f) { f.speed = nan; },
        [&](TimelineClipFields& f) { f.transOutDur = nan; },
    };
    for (const auto& change : poison) {
        TimelineClip c = clipOn(MediaKind::video, 0, 0, 2);
        change(c.edit());
        EXPECT_FALSE(c == c);
    }
}

TEST(TimelineClipEquality, EveryOtherFieldCounts) {
    const TimelineClip a = clipOn(MediaKind::video, 0, 1, 4);
    // Each change starts from a fresh copy with the same id, so the changed field alone must cause
    // the difference. The link case compares an unset value with a set one.
    const std::vector<std::function<void(TimelineClipFields&)>> compared{
        [](TimelineClipFields& f) { f.track = 2; },
        [](TimelineClipFields& f) { f.linkId = QStringLiteral("L"); },
        [](TimelineClipFields& f) { f.text = QStringLiteral("Hi"); },
        [](TimelineClipFields& f) { f.align = QStringLiteral("left"); },
        [](TimelineClipFields& f) { f.reverse = true; },
        [](TimelineClipFields& f) { f.transInKind = QStringLiteral("fade"); },
    };
    for (const auto& change : compared) {
        TimelineClip b = a;
        change(b.edit());
        EXPECT_FALSE(a == b);
    }
}

TEST(MediaItemEquality, IgnoresHasAudioNameAndUrl) {
    const MediaItem a = mediaItem(MediaKind::video, 10);
    MediaItem b = a;
    b.hasAudio = true;
    b.name = QStringLiteral("renamed");
    b.url = QUrl::fromLocalFile(QStringLiteral("/elsewhere.mov"));
    EXPECT_TRUE(a == b);
    // The three earlier changes are still in place, so the duration alone tips the result.
    b.duration = 11;
    EXPECT_FALSE(a == b);
}

TEST(TimelineClipMakers, NewTextClipIsACentredWhiteTitle) {
    const TimelineClip t = TimelineClip::newText(4);
    EXPECT_EQ(t->name, "Title");
    EXPECT_EQ(t->text, QStringLiteral("Title"));
    EXPECT_EQ(t->kind, MediaKind::text);
    EXPECT_EQ(t->track, 0);
    EXPECT_EQ(t->start, 4);
    EXPECT_EQ(t->duration, 3);
    EXPECT_EQ(t->posY, 0.5);
    EXPECT_EQ(t->posX, 0.5);
    EXPECT_EQ(t->fontSize, 48);
    EXPECT_EQ(t->color, "#FFFFFF");
    EXPECT_TRUE(t->bold);
    EXPECT_TRUE(t->shadow);
    EXPECT_EQ(t->align, "center");
    EXPECT_EQ(t->speed, 1);
    EXPECT_EQ(t->contrast, 1);
    EXPECT_EQ(t->saturation, 1);
    EXPECT_FALSE(t->linkId.has_value());
    EXPECT_TRUE(t->thumbs.empty());
    EXPECT_TRUE(t->waveform.empty());
    // A title has no media item behind it, yet its media id is still distinct from the clip's own
    // id.
    EXPECT_NE(t->mediaId, t->id);
    EXPECT_EQ(t->id.version(), QUuid::Random);
}

TEST(TimelineClipMakers, PlacedClipCopiesItsMediaHandles) {
    const auto picture = testing::imageHandle();
    MediaItem audio = mediaItem(MediaKind::audio, 8, true, Waveform({0.5f}));
    audio.thumbs = ThumbStrip({picture});
    audio.thumbStride = 1;
    const TimelineClip c = TimelineClip::placed(audio, 2, 1, 8, std::nullopt);
    // Equal identities mean that the clip refers to the item's own waveform and thumbnails, so
    // placing a clip copies no samples or pictures.
    EXPECT_EQ(c->waveform.identity(), audio.waveform.identity());
    EXPECT_EQ(c->thumbs.identity(), audio.thumbs.identity());
    // Placed media starts at a vertical position of 0.85, unlike a new title, which sits at 0.5.
    EXPECT_EQ(c->posY, 0.85);
    EXPECT_EQ(c->transInKind, "none");

    const MediaItem video = mediaItem(MediaKind::video, 8, true, Waveform({0.5f}));
    // A video clip takes no waveform even when its item has one. The sound belongs to the clip
    // from linkedAudio, which takes the waveform passed to it, carries no thumbnails and joins its
    // partner through the link.
    EXPECT_TRUE(TimelineClip::placed(video, 0, 0, 8, std::nullopt)->waveform.empty());
    const TimelineClip sound =
        TimelineClip::linkedAudio(video, 0, 0, 8, video.waveform, QStringLiteral("L"));
    EXPECT_EQ(sound->kind, MediaKind::audio);
    EXPECT_EQ(sound->waveform.identity(), video.waveform.identity());
    EXPECT_TRUE(sound->thumbs.empty());
    EXPECT_EQ(sound->linkId, QStringLiteral("L"));
}

TEST(Presets, CaptionPresetsInOrder) {
    const auto& all = CaptionPreset::all();
    ASSERT_EQ(all.size(), 5);
    const QStringList names{"Clean", "Boxed", "Yellow", "Green", "Subtle"};
    const QStringList colours{"#FFFFFF", "#FFFFFF", "#FFE600", "#22E55C", "#FFFFFF"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(all[i].name, names[i]);
        EXPECT_EQ(all[i].color, colours[i]);
        // Only the second preset, Boxed, has a background, and only the last, Subtle, is not bold.
        // These checks go by position, so reordering the presets means changing them as well.
        EXPECT_EQ(all[i].bg.has_value(), i == 1);
        EXPECT_EQ(all[i].bold, i != 4);
    }
    EXPECT_EQ(all[1].bg, QStringLiteral("#000000CC"));
}

TEST(Presets, MarkerPaletteStartsWithOrange) {
    // Compares the whole list, so the order of the colours is fixed as well as their values.
    EXPECT_EQ(TimelineMarker::palette(),
              QStringList({"#F97316", "#EF4444", "#EAB308", "#22C55E", "#06B6D4", "#FFFFFF"}));
}

}  // namespace
}  // namespace kestrova::editor_model
