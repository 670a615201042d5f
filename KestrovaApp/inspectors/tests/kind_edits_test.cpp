// The audio, transform and text inspectors' own rules, over plain models.
#include "inspectors/audio_inspector.hpp"
#include "inspectors/properties_controller.hpp"
#include "inspectors/text_inspector.hpp"
#include "inspectors/transform_inspector.hpp"
#include "inspectors/value_texts.hpp"

#include "render/derived/reverse_render.hpp"

#include "inspector_test_support.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kestrova::inspectors {
namespace {

using editor_model::EditorModel;
using testing::clipOf;
using testing::idText;
using testing::MediaKind;
using testing::TimelineClip;

// ---- audio ----

struct FadeCase {
    const char* name;
    double duration;
    double fadeIn;
    // One entry per press. The loop runs over deltas and indexes expected with the same counter,
    // so expected must be at least as long.
    std::vector<double> deltas;
    std::vector<double> expected;  // fadeIn after each press
    const char* lastText;
};

// The cap is half the clip's duration. On the 1.3 s clip the third press would reach 0.75 but
// stops at 0.65, and the minus press then counts from there: 0.65 - 0.25 = 0.40. A stored fade of
// 3 on a 2 s clip is over the cap from the start, so even minus, which gives 2.75, lands on 1.
TEST(AudioFades, StepsStayBetweenZeroAndHalfTheClip) {
    const FadeCase cases[] = {
        {"4 s clip", 4, 0, {0.25, 0.25, 0.25}, {0.25, 0.5, 0.75}, "0.75s"},
        {"4 s clip to the cap", 4, 1.75, {0.25, 0.25, 0.25}, {2, 2, 2}, "2.00s"},
        {"1.3 s clip", 1.3, 0, {0.25, 0.25, 0.25, -0.25}, {0.25, 0.5, 0.65, 0.4}, "0.40s"},
        {"minus on 0", 4, 0, {-0.25}, {0}, "0.00s"},
        {"too long, plus", 2, 3, {0.25}, {1}, "1.00s"},
        {"too long, minus", 2, 3, {-0.25}, {1}, "1.00s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorModel model;
        TimelineClip clip = clipOf(MediaKind::audio, 0, 0, c.duration);
        clip.edit().fadeIn = c.fadeIn;
        model.setClips({clip});
        for (size_t i = 0; i < c.deltas.size(); ++i) {
            // A press that the cap or zero swallows still answers true, as with the second press
            // at 2.00 s. False is for a clip that is not there or a step that is not a number.
            ASSERT_TRUE(adjustFade(model, clip->id, true, c.deltas[i]));
            // Compared with a tolerance because values such as 0.65 and 0.4 have no exact binary
            // form.
            EXPECT_NEAR(model.clips()[0]->fadeIn, c.expected[i], 1e-12) << "press " << i;
        }
        EXPECT_EQ(stepperText(model.clips()[0]->fadeIn), c.lastText);
        EXPECT_EQ(model.clips()[0]->fadeOut, 0) << "the other end stays";
    }
}

// Eight presses of 0.25 would give 2 s at either end, but both stop at 1, half of the 2 s clip.
// The two fades do not limit each other, so together they may cover the whole clip.
TEST(AudioFades, BothEndsCanReachHalfAndADeletedClipIsLeftAlone) {
    EditorModel model;
    TimelineClip clip = clipOf(MediaKind::audio, 0, 0, 2);
    model.setClips({clip});
    for (int i = 0; i < 8; ++i) {
        adjustFade(model, clip->id, true, 0.25);
        adjustFade(model, clip->id, false, 0.25);
    }
    EXPECT_EQ(model.clips()[0]->fadeIn, 1);
    EXPECT_EQ(model.clips()[0]->fadeOut, 1);

    // Created after the presses above, so it counts signals from the refused calls alone.
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    EXPECT_FALSE(adjustFade(model, QUuid::createUuid(), true, 0.25));
    EXPECT_FALSE(adjustFade(model, clip->id, true, std::nan("")));
    EXPECT_EQ(spy.count(), 0);
}

// Muted is read from the level and not kept as a flag of its own. The line lies where the level
// rounds to -60: -59.5 counts as muted, -59.4 still shows -59 dB. Because muting overwrites
// volumeDb with -60, the -12 set here is gone and unmuting can only go to 0.
TEST(AudioMute, FollowsTheLevelAndForgetsItWhenSwitchedOff) {
    const struct {
        double db;
        bool muted;
        const char* text;
    } levels[] = {{-59.5, true, "muted"}, {-59.4, false, "-59 dB"}, {-60, true, "muted"}, {0, false, "0 dB"}};
    for (const auto& l : levels) {
        EXPECT_EQ(isMuted(l.db), l.muted) << l.db;
        EXPECT_EQ(valueText(ValueText::decibels, l.db), l.text) << l.db;
    }
    EditorModel model;
    TimelineClip clip = clipOf(MediaKind::audio);
    clip.edit().volumeDb = -12;
    model.setClips({clip});
    PropertiesController props(model);
    ASSERT_TRUE(props.setMute(idText(clip), true));
    EXPECT_EQ(model.clips()[0]->volumeDb, -60);
    ASSERT_TRUE(props.setMute(idText(clip), false));
    EXPECT_EQ(model.clips()[0]->volumeDb, 0) << "unmuting gives 0 dB, not the old level";
    // The Volume slider's left end.
    ASSERT_TRUE(props.setNumber(idText(clip), QStringLiteral("volumeDb"), findSlider(InspectorKind::audio, "Volume")->lower));
    // Dragging the slider to its lower bound has to read as muted too, without a call to setMute.
    EXPECT_TRUE(isMuted(model.clips()[0]->volumeDb));
}

// ---- crop and speed ----

TEST(TransformCrop, OppositeEdgesNeverAddUpToMoreThanTheLimitNorGoBelowZero) {
    // Two opposite edges may take up 0.95 together, and the edge being set gives way. Against 0.9
    // a request of 0.9 is cut to 0.95 - 0.9 = 0.05. Against 0.97 nothing is left and the result
    // would be -0.02, so 0 is stored. 0.5 against 0.2 adds up to 0.7 and passes unchanged.
    const struct {
        const char* field;
        const char* opposite;
        double oppositeValue;
        double requested;
        double stored;
    } cases[] = {
        {"cropLeft", "cropRight", 0.9, 0.9, 0.05},
        {"cropLeft", "cropRight", 0.97, 0.9, 0},
        {"cropRight", "cropLeft", 0.2, 0.5, 0.5},
        {"cropTop", "cropBottom", 0.5, 0.9, 0.45},
        {"cropBottom", "cropTop", 0, 0.9, 0.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " against " + std::to_string(c.oppositeValue));
        EditorModel model;
        TimelineClip clip = clipOf(MediaKind::video);
        model.setClips({clip});
        model.setSelected(clip->id);
        PropertiesController props(model);
        // The opposite edge goes in through setNumber, which does not apply the pair limit. That
        // is how the second row gets an edge of 0.97, which leaves the other one no room at all.
        ASSERT_TRUE(props.setNumber(idText(clip), QString::fromLatin1(c.opposite), c.oppositeValue));
        ASSERT_TRUE(props.setCrop(idText(clip), QString::fromLatin1(c.field), c.requested));
        // Read back through the controller's field map and not from the model, after the clip was
        // selected above.
        EXPECT_NEAR(props.fields()->value(QString::fromLatin1(c.field)).toDouble(), c.stored, 1e-9);
        EXPECT_EQ(props.fields()->value(QString::fromLatin1(c.opposite)).toDouble(), c.oppositeValue);
    }
    EXPECT_EQ(cropValue(-0.3, 0), 0);
    EditorModel model;
    model.setClips({clipOf(MediaKind::video)});
    // opacity is a real clip field, but setCrop takes crop edges only and refuses it.
    EXPECT_FALSE(setCrop(model, model.clips()[0]->id, "opacity", 0.2));
    EXPECT_FALSE(setCrop(model, model.clips()[0]->id, "cropLeft", std::nan("")));
}

// The new duration is the old one times old speed over new speed, with the speed first held
// between 0.25 and 4. So 5 s at speed 2 becomes 10 s at 1, and a request of 10 on a 10 s clip
// becomes speed 4 and 2.5 s. The duration has a floor of 0.1: 0.2 / 4 would be 0.05. A stored
// speed of zero, below zero or not a number counts as 1, hence 6 × 1 / 2 = 3.
TEST(TransformSpeed, KeepsTheSourceLengthWithinTheLimits) {
    const struct {
        const char* name;
        double duration;
        double speed;
        double requested;
        double newSpeed;
        double newDuration;
    } cases[] = {
        {"twice as fast", 10, 1, 2, 2, 5},
        {"back to normal", 5, 2, 1, 1, 10},
        {"floor", 0.2, 1, 4, 4, 0.1},
        {"above the range", 10, 1, 10, 4, 2.5},
        {"below the range", 10, 1, 0.1, 0.25, 40},
        {"stored speed 0", 6, 0, 2, 2, 3},
        {"stored speed negative", 6, -1, 2, 2, 3},
        {"stored speed not a number", 6, std::nan(""), 2, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorModel model;
        TimelineClip clip = clipOf(MediaKind::video, 0, 0, c.duration);
        clip.edit().speed = c.speed;
        model.setClips({clip});
        QSignalSpy spy(&model, &EditorModel::clipsChanged);
        ASSERT_TRUE(setSpeed(model, clip->id, c.requested));
        EXPECT_EQ(spy.count(), 1) << "speed and duration in one change";
        EXPECT_DOUBLE_EQ(model.clips()[0]->speed, c.newSpeed);
        EXPECT_DOUBLE_EQ(model.clips()[0]->duration, c.newDuration);
    }
}

// The reverse key names the media and the range of source it covers. That range depends on
// duration times speed, so 10 s at speed 1 and 5 s at speed 2 give the same key, and a reversed
// copy made before the speed change still fits.
TEST(TransformSpeed, KeepsTheReverseKeyAndMovesNoOtherClip) {
    EditorModel model;
    TimelineClip clip = clipOf(MediaKind::video, 0, 0, 10);
    TimelineClip next = clipOf(MediaKind::video, 0, 10, 4);
    TimelineClip sound = clipOf(MediaKind::audio, 0, 0, 10);
    clip.edit().linkId = QStringLiteral("L1");
    sound.edit().linkId = QStringLiteral("L1");
    model.setClips({clip, next, sound});
    // QUuid writes its hex digits in lower case while the key has them in upper case.
    const std::string media = clip->mediaId.toString(QUuid::WithoutBraces).toUpper().toStdString();
    const std::string key = media + "|0.000|10.000";
    EXPECT_EQ(render::reverseKey(*model.clips()[0]), key);
    setSpeed(model, clip->id, 2);
    EXPECT_EQ(model.clips()[0]->duration, 5);
    EXPECT_EQ(render::reverseKey(*model.clips()[0]), key);
    setSpeed(model, clip->id, 1);
    EXPECT_EQ(model.clips()[0]->duration, 10);
    EXPECT_EQ(render::reverseKey(*model.clips()[0]), key);

    // At half speed the clip covers 0 to 20 s although its neighbour on the same track starts at
    // 10. setSpeed changes one clip and neither pushes later clips along nor follows linkId.
    setSpeed(model, clip->id, 0.5);
    EXPECT_EQ(model.clips()[0]->duration, 20) << "runs over the next clip";
    EXPECT_EQ(model.clips()[1]->start, 10);
    EXPECT_EQ(model.clips()[2]->duration, 10) << "the linked sound keeps its length";
    EXPECT_EQ(model.clips()[2]->speed, 1);

    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    EXPECT_FALSE(setSpeed(model, clip->id, std::nan("")));
    // Infinity is refused outright and not held to the upper limit of 4, as a finite value above
    // the range would be.
    EXPECT_FALSE(setSpeed(model, clip->id, INFINITY));
    EXPECT_FALSE(setSpeed(model, QUuid::createUuid(), 2));
    EXPECT_EQ(spy.count(), 0);
}

// The reset writes the speed back to 1 without the length rule of setSpeed. From 5 s at speed 2,
// setSpeed would give 10 s; the reset leaves 5 s, so the clip then covers half as much of its
// source.
TEST(TransformSpeed, TheSectionResetLeavesTheDuration) {
    EditorModel model;
    TimelineClip clip = clipOf(MediaKind::video, 0, 0, 5);
    clip.edit().speed = 2;
    clip.edit().reverse = true;
    model.setClips({clip});
    PropertiesController props(model);
    ASSERT_TRUE(props.resetSection(idText(clip), QStringLiteral("Speed")));
    EXPECT_EQ(model.clips()[0]->speed, 1);
    EXPECT_FALSE(model.clips()[0]->reverse);
    EXPECT_EQ(model.clips()[0]->duration, 5);
}

// ---- transitions and resets ----

TEST(TransformTransitions, AKindBringsAUsableLengthAndOffKeepsIt) {
    // Choosing a kind other than none replaces a stored length that is too short to use, here 0,
    // 0.05 or not a number, with 0.5, and keeps a usable one such as 2. Choosing none leaves the
    // length as it is, even at 0, so switching a transition off and on again brings back its old
    // length.
    const struct {
        bool atStart;
        const char* kind;
        double length;
        double expected;
    } cases[] = {
        {true, "fade", 0, 0.5},     {true, "fade", 2, 2},     {true, "none", 2, 2},
        {true, "dissolve", 0.05, 0.5}, {false, "fade", 0, 0.5}, {false, "none", 0, 0},
        {true, "fade", std::nan(""), 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.atStart ? " in" : " out") + " from " + std::to_string(c.length));
        // A copy of the fields is enough here, since chooseTransition edits plain fields and needs
        // no model.
        editor_model::TimelineClipFields f = *clipOf(MediaKind::video);
        (c.atStart ? f.transInDur : f.transOutDur) = c.length;
        chooseTransition(f, c.atStart, QString::fromLatin1(c.kind));
        EXPECT_EQ(c.atStart ? f.transInKind : f.transOutKind, QString::fromLatin1(c.kind));
        EXPECT_EQ(c.atStart ? f.transInDur : f.transOutDur, c.expected);
    }
    // After the Transitions reset (lengths 0) the next kind brings 0.5 again.
    editor_model::TimelineClipFields f = *clipOf(MediaKind::video);
    // The clip starts without a transition length, so this choice already stores 0.5. The 2
    // written next would survive another choice, and the reset has to clear it before 0.5 can come
    // back.
    chooseTransition(f, true, QStringLiteral("fade"));
    f.transInDur = 2;
    applyReset(f, TransformSection::transitions);
    EXPECT_EQ(f.transInKind, QStringLiteral("none"));
    EXPECT_EQ(f.transInDur, 0);
    chooseTransition(f, true, QStringLiteral("fade"));
    EXPECT_EQ(f.transInDur, 0.5);
}

// Sets the fields of five sections away from their reset values, resets one section at a time on a
// fresh copy, and checks that its fields went back while those of the other sections kept the
// changed values.
TEST(TransformReset, EachSectionStoresItsOwnValuesOnly) {
    editor_model::TimelineClipFields changed = *clipOf(MediaKind::video);
    changed.opacity = 0.3;
    changed.scale = 2;
    changed.tPosX = 0.4;
    changed.tPosY = -0.4;
    changed.rotation = 90;
    changed.cropLeft = changed.cropRight = changed.cropTop = changed.cropBottom = 0.2;
    changed.speed = 3;
    changed.reverse = true;
    changed.transInKind = changed.transOutKind = QStringLiteral("fade");
    changed.transInDur = changed.transOutDur = 1;
    changed.brightness = 0.5;
    changed.contrast = changed.saturation = 1.5;
    changed.hue = 0.3;
    changed.grayscale = 1;
    changed.blur = 4;
    changed.duration = 7;
    const editor_model::TimelineClipFields fresh = *clipOf(MediaKind::video);
    for (auto section : {TransformSection::transform, TransformSection::crop, TransformSection::speed,
                         TransformSection::transitions, TransformSection::filters}) {
        editor_model::TimelineClipFields f = changed;
        applyReset(f, section);
        // Exactly one of these flags is true in a pass. Each check below therefore tests two
        // things: that the section's own reset restores the value, and that the other four resets
        // leave it alone.
        const bool t = section == TransformSection::transform, c = section == TransformSection::crop,
                   s = section == TransformSection::speed, tr = section == TransformSection::transitions,
                   fi = section == TransformSection::filters;
        EXPECT_EQ(f.opacity, t ? 1 : 0.3);
        EXPECT_EQ(f.rotation, t ? 0 : 90);
        EXPECT_EQ(f.tPosY, t ? 0 : -0.4);
        EXPECT_EQ(f.cropBottom, c ? 0 : 0.2);
        EXPECT_EQ(f.speed, s ? 1 : 3);
        // Reverse belongs to the Speed section, so it goes off together with the speed.
        EXPECT_EQ(f.reverse, !s);
        EXPECT_EQ(f.transOutKind, tr ? QStringLiteral("none") : QStringLiteral("fade"));
        EXPECT_EQ(f.transOutDur, tr ? 0 : 1);
        EXPECT_EQ(f.contrast, fi ? 1 : 1.5);
        EXPECT_EQ(f.blur, fi ? 0 : 4);
        // Duration is in no section, and the Speed reset does not rescale it either.
        EXPECT_EQ(f.duration, 7);
        if (fi) {
            EXPECT_EQ(f.brightness, fresh.brightness);
            EXPECT_EQ(f.grayscale, 0);
        }
    }
    // A field added to or taken from one of these sections changes its count, and the checks above
    // need to follow.
    EXPECT_EQ(resetValues(TransformSection::transform).size(), 5u);
    EXPECT_EQ(resetValues(TransformSection::filters).size(), 6u);
    // A name that is no section here gives an empty optional and not a default section.
    EXPECT_FALSE(transformSection("Audio").has_value());
}

// Zero carries a plus sign. Hue is stored from -1 and shown times 180, while rotation is stored in
// degrees already, so -1 and -180 both read -180°.
TEST(TransformTexts, SignedAndDegreeValues) {
    EXPECT_EQ(valueText(ValueText::signedHundred, 0), "+0");
    EXPECT_EQ(valueText(ValueText::hueDegrees, -1), "-180°");
    EXPECT_EQ(valueText(ValueText::degrees, -180), "-180°");
}

TEST(RenderNote, ShowsOnlyForAReversedClipWhoseKeyIsUnderWay) {
    editor_model::TimelineClipFields f = *clipOf(MediaKind::video, 0, 0, 10);
    // Taken before reverse is switched on and still matched afterwards: the key does not depend on
    // the flag, so showsRenderNote has to check the flag by itself.
    const QString key = QString::fromStdString(render::reverseKey(f));
    EXPECT_FALSE(showsRenderNote(f, {key})) << "not reversed";
    f.reverse = true;
    EXPECT_TRUE(showsRenderNote(f, {QStringLiteral("other"), key}));
    EXPECT_FALSE(showsRenderNote(f, {}));
    // Moving the in point changes the source range and with it the key, so the render under way no
    // longer belongs to this clip.
    f.sourceIn = 1;
    EXPECT_FALSE(showsRenderNote(f, {key})) << "another range is another render";
}

// ---- text ----

TEST(TextRules, PresetsMatchOnColourBoxAndBoldAlone) {
    const auto& presets = editor_model::CaptionPreset::all();
    // Stops the test here if the list has another length, because presets are picked by index
    // below.
    ASSERT_EQ(presets.size(), 5);
    editor_model::TimelineClipFields f = *clipOf(MediaKind::text);
    f.color = QStringLiteral("#FFFFFF");
    f.bgColor.reset();
    // Italic and font are set to unusual values on purpose: they are not part of a preset and must
    // not keep one from matching.
    f.italic = true;
    f.font = QStringLiteral("Serif");
    for (bool bold : {true, false}) {
        f.bold = bold;
        QStringList active;
        for (const auto& p : presets) {
            if (presetActive(f, p)) active << p.name;
        }
        // White without a box fits two presets that differ in bold alone, so exactly one name is
        // active in each pass.
        EXPECT_EQ(active, QStringList{bold ? QStringLiteral("Clean") : QStringLiteral("Subtle")});
    }
    f.bold = true;
    f.bgColor = QStringLiteral("#000000CC");
    EXPECT_TRUE(presetActive(f, presets[1]));
    // The same colour in lower case does not match, because the texts are compared and not the
    // colours.
    f.bgColor = QStringLiteral("#000000cc");
    EXPECT_FALSE(presetActive(f, presets[1])) << "exact text comparison";
}

TEST(TextRules, PlacementAlignmentBoxOutlineAndName) {
    // The tolerance lies between 0.01, which still counts as selected, and 0.03, which does not.
    EXPECT_TRUE(placementSelected(0.86, 0.85));
    EXPECT_FALSE(placementSelected(0.88, 0.85));
    EXPECT_FALSE(placementSelected(0.88, 0.5));
    EXPECT_TRUE(alignSelected(QStringLiteral("center"), "center"));
    // An unset alignment selects nothing. It is not taken as left.
    EXPECT_FALSE(alignSelected(QString(), "left"));
    EXPECT_FALSE(alignSelected(QStringLiteral("Center"), "center"));

    editor_model::TimelineClipFields f = *clipOf(MediaKind::text);
    f.bgColor = QStringLiteral("#000000CC");
    setBox(f, false);
    EXPECT_FALSE(f.bgColor.has_value());
    setBox(f, true);
    // Switching the box off drops its colour, so switching it on again gives the default box and
    // not the earlier CC opacity.
    EXPECT_EQ(f.bgColor, QStringLiteral("#000000B3"));

    // Switching the outline on lifts a width that is too thin, 0.2, to 3 and keeps 0.5 and 1.5.
    // Switching it off clears the colour alone, so the width stays for the next time.
    for (const auto& [before, after] : {std::pair{0.2, 3.0}, std::pair{1.5, 1.5}, std::pair{0.5, 0.5}}) {
        f.strokeWidth = before;
        setOutline(f, true);
        EXPECT_EQ(f.strokeColor, QStringLiteral("#000000"));
        EXPECT_EQ(f.strokeWidth, after) << before;
        setOutline(f, false);
        EXPECT_FALSE(f.strokeColor.has_value());
        EXPECT_EQ(f.strokeWidth, after) << "off keeps the width";
    }
    EXPECT_EQ(renameFromText(QString()), QStringLiteral("Text"));
    EXPECT_EQ(renameFromText(QStringLiteral("Hello\nthere")), QStringLiteral("Hello\nthere"));
    // Cut off, not rounded: 47.9 shows as 47.
    EXPECT_EQ(valueText(ValueText::wholeNumber, 47.9), "47");
}

TEST(TextContent, WritesTheWordsAndTheNameInOneChange) {
    EditorModel model;
    TimelineClip clip = clipOf(MediaKind::text);
    model.setClips({clip});
    PropertiesController props(model);
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    ASSERT_TRUE(props.setTextContent(idText(clip), QString()));
    EXPECT_EQ(spy.count(), 1);
    ASSERT_TRUE(model.clips()[0]->text.has_value());
    // Cleared text is stored as an empty string, not as a missing value, and the name falls back
    // to "Text".
    EXPECT_TRUE(model.clips()[0]->text->isEmpty());
    EXPECT_EQ(model.clips()[0]->name, QStringLiteral("Text"));
    ASSERT_TRUE(props.setTextContent(idText(clip), QStringLiteral("Hello")));
    EXPECT_EQ(model.clips()[0]->name, QStringLiteral("Hello"));
    EXPECT_FALSE(props.setTextContent(QUuid::createUuid().toString(), QStringLiteral("x")));
    // The typing is one undo step, back to the words before it.
    model.undo();
    // Clearing and typing Hello were two calls but share one step, and the refused call added
    // none. One undo therefore reaches the clip's first words. That nothing is left to undo also
    // shows that setClips makes no step of its own.
    EXPECT_EQ(model.clips()[0]->text, clip->text);
    EXPECT_FALSE(model.canUndo());
}

}  // namespace
}  // namespace kestrova::inspectors
