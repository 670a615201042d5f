// The road from an inspector change to the model, the undo history, the disk and
// the preview, with the editor's session on the manual clock and the stand-in engine.
#include "inspectors/canvas_controller.hpp"
#include "inspectors/clip_setter.hpp"
#include "inspectors/properties_controller.hpp"

#include "inspector_test_support.hpp"
#include "session_test_support.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kestrova::inspectors {
namespace {

using editor_model::EditorModel;
using editor_model::testing::countCalls;
using editor_model::testing::savedTimelines;
using editor_model::testing::smallTimeline;
using testing::clipOf;
using testing::idText;
using testing::MediaKind;
using testing::TimelineClip;

// Ids of two clips in the timeline that loadedWithItem() loads; the tests below rely on the video
// being at index 0.
const QUuid videoId = QUuid::fromString(QStringLiteral("2A2B3C4D-0000-4000-8000-000000000002"));
const QUuid audioId = QUuid::fromString(QStringLiteral("3A2B3C4D-0000-4000-8000-000000000003"));

// Gives the opacity of the first clip with the id. A missing clip gives NaN, which equals nothing,
// itself included, so an EXPECT_EQ between two lookups fails when the clip is absent.
double opacityOf(const EditorModel& model, const QUuid& id) {
    for (const auto& c : model.clips()) {
        if (c->id == id) return c->opacity;
    }
    return std::nan("");
}

TEST(PropertiesFollow, TheShownClipIsTheFirstWithItsIdThroughEveryKindOfChange) {
    const TimelineClip before = clipOf(MediaKind::video, 0, 0);
    const TimelineClip shown = clipOf(MediaKind::video, 0, 10);
    const TimelineClip after = clipOf(MediaKind::audio, 0, 10);
    EditorModel model;
    model.setClips({before, shown, after});
    model.setSelected(shown->id);
    PropertiesController props(model);
    const auto setShown = [&](double v) { props.setNumber(idText(shown), QStringLiteral("opacity"), v); };

    struct Step {
        const char* change;
        std::function<void()> run;
        double opacity;
    };
    // The steps build on each other and must keep their order. The shown clip starts at index 1,
    // moves to 0 when the clip before it goes, and the twin is appended at index 2. The twin's 0.9
    // and 0.8 must not surface: the first clip with the id wins, so the reading stays 0.5.
    const Step steps[] = {
        {"the shown clip through the setter", [&] { setShown(0.25); }, 0.25},
        {"another clip only", [&] { model.updateClip(after->id, [](TimelineClip& c) { c.edit().opacity = 0.1; }); }, 0.25},
        {"a clip before it removed", [&] { model.setClips({model.clips()[1], model.clips()[2]}, {before->id}); }, 0.25},
        {"the shown clip at its new place", [&] { setShown(0.5); }, 0.5},
        {"a twin with its id added after it",
         [&] {
             TimelineClip twin = clipOf(MediaKind::video, 1, 20);
             twin.edit().id = shown->id;
             twin.edit().opacity = 0.9;
             auto clips = model.clips();
             clips.append(twin);
             model.setClips(clips, {shown->id});
         },
         0.5},
        {"the twin changed",
         [&] {
             auto clips = model.clips();
             // By now the list is shown, after, twin, so index 2 is the twin.
             clips[2].edit().opacity = 0.8;
             model.setClips(clips, {shown->id});
         },
         0.5},
        {"the shown clip again", [&] { setShown(0.75); }, 0.75},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.run();
        EXPECT_EQ(props.fields()->value(QStringLiteral("opacity")).toDouble(), step.opacity);
        EXPECT_EQ(props.clipId(), idText(shown));
    }
}

TEST(ClipSetter, AnUnknownIdChangesNothingAndAnnouncesNothing) {
    EditorModel model;
    model.setClips({clipOf(MediaKind::video)});
    // Keeps the list as it was, so the clip's data address can be compared afterwards; an equal
    // address means the clip was not even copied for editing.
    const auto before = model.clips();
    ClipSetter setter(model);
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    bool ran = false;
    EXPECT_FALSE(setter.setClipVal(QUuid::createUuid(), [&](TimelineClip&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(model.clips()[0].payloadAddress(), before[0].payloadAddress());
}

TEST(ClipSetter, OneCallIsOneChangeHoweverManyFieldsItSets) {
    EditorModel model;
    model.setClips({clipOf(MediaKind::video), clipOf(MediaKind::video, 1)});
    const QUuid id = model.clips()[1]->id;
    ClipSetter setter(model);
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    EXPECT_TRUE(setter.setClipVal(id, [](TimelineClip& c) {
        auto& f = c.edit();
        f.tPosX = 0.1;
        f.tPosY = 0.2;
        f.scale = 1.5;
        f.rotation = 30;
        f.opacity = 0.5;
        f.blur = 2;
    }));
    // Stops here on a wrong count, because the next line indexes the first signal. Its first
    // argument lists the ids that changed.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<QList<QUuid>>(), QList<QUuid>{id});
    EXPECT_EQ(model.clips()[1]->scale, 1.5);
    EXPECT_EQ(model.clips()[1]->blur, 2);
}

TEST(ClipSetter, AChangeCannotMoveTheClipToAnotherId) {
    EditorModel model;
    model.setClips({clipOf(MediaKind::video)});
    const QUuid id = model.clips()[0]->id;
    ClipSetter setter(model);
    setter.setClipVal(id, [](TimelineClip& c) {
        // Only the id is put back; the opacity set in the same change is kept, so the change is
        // not thrown out as a whole.
        c.edit().id = QUuid::createUuid();
        c.edit().opacity = 0.3;
    });
    EXPECT_EQ(model.clips()[0]->id, id);
    EXPECT_EQ(model.clips()[0]->opacity, 0.3);
}

TEST(ClipSetter, FieldsByNameRefuseWrongTypesAndNumbersThatAreNotFinite) {
    EditorModel model;
    model.setClips({clipOf(MediaKind::video)});
    const QUuid id = model.clips()[0]->id;
    ClipSetter setter(model);
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    // Refusals come in three sorts: numbers that are not finite, a name whose field has another
    // type, such as bold or id given a number, and no value for color, which has to have one. None
    // of them may announce a change.
    EXPECT_FALSE(setter.setNumber(id, "opacity", std::nan("")));
    EXPECT_FALSE(setter.setNumber(id, "opacity", INFINITY));
    EXPECT_FALSE(setter.setNumber(id, "bold", 1));
    EXPECT_FALSE(setter.setNumber(id, "id", 1));
    EXPECT_FALSE(setter.setFlag(id, "opacity", true));
    EXPECT_FALSE(setter.setText(id, "color", std::nullopt));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(setter.setNumber(id, "cropLeft", 0.2));
    EXPECT_TRUE(setter.setFlag(id, "reverse", true));
    EXPECT_TRUE(setter.setText(id, "transInKind", QStringLiteral("fade")));
    EXPECT_TRUE(setter.setText(id, "strokeColor", QStringLiteral("#FF0000")));
    // No value is accepted here, unlike for color above: bgColor is optional and may be left
    // without one.
    EXPECT_TRUE(setter.setText(id, "bgColor", std::nullopt));
    const auto& c = *model.clips()[0];
    EXPECT_EQ(c.cropLeft, 0.2);
    EXPECT_TRUE(c.reverse);
    EXPECT_EQ(c.transInKind, QStringLiteral("fade"));
    EXPECT_EQ(c.strokeColor, QStringLiteral("#FF0000"));
    EXPECT_FALSE(c.bgColor.has_value());
    // Five accepted calls, five announcements; the six refused ones add none.
    EXPECT_EQ(spy.count(), 5);
}

TEST(ProjectSize, BothSidesAreSetBeforeEitherIsAnnounced) {
    EditorModel model;
    QList<QPair<qint64, qint64>> seen;
    // Each slot reads both sides at the moment of the signal. If the width were announced before
    // the height was stored, the first entry would pair 1080 with the old height.
    QObject::connect(&model, &EditorModel::projWidthChanged, [&] { seen.append({model.projWidth(), model.projHeight()}); });
    QObject::connect(&model, &EditorModel::projHeightChanged, [&] { seen.append({model.projWidth(), model.projHeight()}); });
    model.setProjectSize(1080, 1920);
    EXPECT_EQ(seen, (QList<QPair<qint64, qint64>>{{1080, 1920}, {1080, 1920}}));
    seen.clear();
    model.setProjectSize(1080, 1920);
    EXPECT_TRUE(seen.isEmpty()) << "the same size announces nothing";
    // A side out of range keeps its value; the other still changes.
    model.setProjectSize(-1, 720);
    EXPECT_EQ(model.projWidth(), 1080);
    EXPECT_EQ(model.projHeight(), 720);
    // 4294967295 is the largest unsigned 32-bit number and is accepted; one more is refused, so
    // the width stays 1080.
    model.setProjectSize(4'294'967'296LL, 4'294'967'295LL);
    EXPECT_EQ(model.projWidth(), 1080);
    EXPECT_EQ(model.projHeight(), 4'294'967'295LL);
    // Counted since the clear: the height changed once in each of the last two calls, and the
    // refused widths announced nothing.
    EXPECT_EQ(seen.size(), 2);
}

TEST(ClipSetter, ASnapshotTakenInsideTheChangeKeepsTheClipAsItWas) {
    EditorModel model;
    model.setClips({clipOf(MediaKind::video)});
    const QUuid id = model.clips()[0]->id;
    ClipSetter setter(model);
    setter.setClipVal(id, [&](TimelineClip& c) {
        // The snapshot is taken before edit() touches the clip. edit() must then write to data of
        // its own; writing into data shared with the snapshot would put 0.2 in the history too,
        // and undo would bring back 0.2 instead of 1.0.
        model.snapshotForUndo();
        c.edit().opacity = 0.2;
    });
    EXPECT_EQ(model.clips()[0]->opacity, 0.2);
    model.undo();
    EXPECT_EQ(model.clips()[0]->opacity, 1.0);
}

using InspectorSession = editor_model::testing::SessionTest;

TEST_F(InspectorSession, ASliderChangeRefreshesTheLookThenSaves) {
    loadedWithItem();
    PropertiesController props(model);
    EXPECT_TRUE(props.setNumber(idText(model.clips()[0]), QStringLiteral("opacity"), 0.4));
    // The clock stops 1 ms short of each deadline and then crosses it, which pins the delays
    // exactly: 119 + 1 = 120 for the look, then 479 + 1 more = 600 for the save, both counted from
    // the change.
    clock->advance(119);
    EXPECT_EQ(builder->requests, 0);
    clock->advance(1);
    ASSERT_EQ(builder->requests, 1) << "one look build at +120 ms";
    // The test completes the build by hand; the player then gets a new look and keeps its item,
    // since an opacity change does not need a rebuild.
    builder->complete();
    EXPECT_EQ(player->looks.size(), 1u);
    EXPECT_EQ(player->replacements, 0);
    clock->advance(479);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 0);
    clock->advance(1);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1) << "one save at +600 ms";
    ASSERT_FALSE(savedTimelines().empty());
    EXPECT_EQ(savedTimelines().back().clips[0].opacity, 0.4);
}

TEST_F(InspectorSession, AChangeBeforeLoadingSchedulesNothing) {
    make();
    ASSERT_FALSE(session->loaded());
    model.setClips({clipOf(MediaKind::video)});
    PropertiesController props(model);
    // The edit itself succeeds without a loaded session; only the timers stay unset. The 1000 ms
    // below run past both the 120 ms and the 600 ms delay.
    EXPECT_TRUE(props.setNumber(idText(model.clips()[0]), QStringLiteral("opacity"), 0.4));
    EXPECT_EQ(clock->pendingCount(), 0u);
    clock->advance(1000);
    settle();
    EXPECT_EQ(builder->requests, 0);
    EXPECT_EQ(countCalls("save_timeline"), 0);
}

TEST_F(InspectorSession, ANumberThatIsNotFiniteChangesNothing) {
    loadedWithItem();
    PropertiesController props(model);
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    EXPECT_FALSE(props.setNumber(idText(model.clips()[0]), QStringLiteral("opacity"), std::nan("")));
    // The discrete path must refuse the number before it takes its snapshot, otherwise canUndo()
    // below would be true.
    EXPECT_FALSE(props.discreteNumber(idText(model.clips()[0]), QStringLiteral("opacity"), INFINITY));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(model.canUndo());
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(InspectorSession, UndoAfterSlidingTakesBackTheSlidesAloneThenTheAction) {
    loadedWithItem();
    PropertiesController props(model);
    const QString id = videoId.toString(QUuid::WithoutBraces);
    const double before = opacityOf(model, videoId);
    EXPECT_TRUE(props.discreteText(id, QStringLiteral("transInKind"), QStringLiteral("fade")));
    // Three slides make one undo step. The first undo jumps from 0.4 to the opacity before 0.2 and
    // keeps the fade; the second takes back the fade. Two steps empty the history.
    for (double v : {0.2, 0.3, 0.4}) EXPECT_TRUE(props.setNumber(id, QStringLiteral("opacity"), v));
    model.undo();
    EXPECT_EQ(opacityOf(model, videoId), before);
    EXPECT_EQ(model.clips()[0]->transInKind, QStringLiteral("fade"));
    model.undo();
    EXPECT_EQ(model.clips()[0]->transInKind, QStringLiteral("none"));
    EXPECT_FALSE(model.canUndo());
}

TEST_F(InspectorSession, ASlideOnAnEmptyHistoryIsUndone) {
    loadedWithItem();
    PropertiesController props(model);
    ASSERT_FALSE(model.canUndo());
    const double before = opacityOf(model, videoId);
    // toString() puts braces round the id, while other tests pass it bare; the controller takes
    // both forms.
    EXPECT_TRUE(props.setNumber(videoId.toString(), QStringLiteral("opacity"), 0.25));
    model.undo();
    EXPECT_EQ(opacityOf(model, videoId), before);
}

TEST_F(InspectorSession, ADiscreteActionOnAMissingClipTakesNoSnapshot) {
    loadedWithItem();
    PropertiesController props(model);
    // A snapshot here would leave an undo step that changes nothing.
    EXPECT_FALSE(props.discreteFlag(QUuid::createUuid().toString(), QStringLiteral("reverse"), true));
    EXPECT_FALSE(model.canUndo());
}

TEST_F(InspectorSession, WithTwoClipsSelectedOnlyThePrimaryIsShownAndChanged) {
    loadedWithItem();
    model.selectOnly(videoId);
    model.toggleSelect(audioId);  // shift-click
    ASSERT_EQ(model.selectedIDs().size(), 2);
    ASSERT_TRUE(model.selected().has_value());
    const QUuid primary = *model.selected();
    const QUuid other = primary == audioId ? videoId : audioId;
    PropertiesController props(model);
    ASSERT_TRUE(props.hasClip());
    EXPECT_EQ(props.clipId(), primary.toString(QUuid::WithoutBraces));
    const double otherBefore = opacityOf(model, other);
    EXPECT_TRUE(props.setNumber(props.clipId(), QStringLiteral("opacity"), 0.1));
    EXPECT_EQ(opacityOf(model, primary), 0.1);
    EXPECT_EQ(opacityOf(model, other), otherBefore);
}

TEST_F(InspectorSession, ShownValuesFollowTheModel) {
    loadedWithItem();
    // Created before anything is selected, so the controller has to pick up a selection made later
    // in the model.
    PropertiesController props(model);
    EXPECT_FALSE(props.hasClip());
    model.setSelected(videoId);
    ASSERT_TRUE(props.hasClip());
    EXPECT_EQ(props.fields()->value(QStringLiteral("opacity")).toDouble(), 1.0);
    QSignalSpy spy(&props, &PropertiesController::clipChanged);
    props.setNumber(props.clipId(), QStringLiteral("opacity"), 0.7);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(props.fields()->value(QStringLiteral("opacity")).toDouble(), 0.7);
    // Another clip's change leaves the shown one alone.
    props.setNumber(audioId.toString(), QStringLiteral("opacity"), 0.2);
    // setNumber was given the id of a clip that is not shown; clipChanged speaks for the shown
    // clip alone, so the count stays 1.
    EXPECT_EQ(spy.count(), 1);
    // Deleted: the empty state.
    model.setClips({model.clips()[1]});
    EXPECT_FALSE(props.hasClip());
}

TEST_F(InspectorSession, ChoosingAResolutionIsOneChangeAndOneRebuild) {
    loadedWithItem();  // 1280 x 720 at 25 fps
    CanvasController canvas(model);
    const QString keyBefore = session->compositionKey();
    QSignalSpy widthSpy(&model, &EditorModel::projWidthChanged);
    QStringList keysSeen;
    // The key is read inside the signals, the moment when a half-set size would show: 1080 x 720
    // on the first and 1080 x 1920 on the second would give two different keys.
    QObject::connect(&model, &EditorModel::projWidthChanged, [&] { keysSeen << session->compositionKey(); });
    QObject::connect(&model, &EditorModel::projHeightChanged, [&] { keysSeen << session->compositionKey(); });
    canvas.chooseResolution(4);  // 1080 x 1920
    EXPECT_EQ(canvas.sizeText(), QStringLiteral("1080 \u00D7 1920"));
    EXPECT_TRUE(canvas.ratioAndRate().startsWith(QStringLiteral("9:16")));
    ASSERT_EQ(keysSeen.size(), 2);
    EXPECT_EQ(keysSeen[0], keysSeen[1]) << "both sides were new when the first change was announced";
    EXPECT_NE(keysSeen[0], keyBefore);
    clock->advance(349);
    EXPECT_EQ(builder->requests, 0);
    clock->advance(1);
    EXPECT_EQ(builder->requests, 1) << "one rebuild at +350 ms";
    builder->complete();
    EXPECT_EQ(player->replacements, 1);
    EXPECT_TRUE(player->looks.empty());
    // 350 + 250 = 600: the save counts from the change and does not wait for, or restart with, the
    // rebuild.
    clock->advance(250);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1);
    ASSERT_FALSE(savedTimelines().empty());
    EXPECT_EQ(savedTimelines().back().width, 1080u);
    EXPECT_EQ(savedTimelines().back().height, 1920u);
}

TEST_F(InspectorSession, ChoosingTheCurrentSizeOrRateSchedulesNothing) {
    auto timeline = smallTimeline();
    // Set to match menu entries, so index 2 in both menus picks what the project already has: 1920
    // x 1080 and 30 fps. The resolution index -1 and the rate index 4 used below name no entry and
    // are ignored.
    timeline.width = 1920;
    timeline.height = 1080;
    timeline.frame_rate = 30;
    loadedWithItem(timeline);
    CanvasController canvas(model);
    canvas.chooseResolution(2);
    canvas.chooseFrameRate(2);
    canvas.chooseResolution(-1);
    canvas.chooseFrameRate(4);
    EXPECT_EQ(clock->pendingCount(), 0u);
    clock->advance(1000);
    settle();
    EXPECT_EQ(builder->requests, 0);
    EXPECT_EQ(countCalls("save_timeline"), 0);
}

TEST_F(InspectorSession, ARateOutsideTheMenuReadsCutToWholeFrames) {
    auto timeline = smallTimeline();
    // 29.97 must read 29 fps, where rounding would give 30.
    timeline.frame_rate = 29.97;
    loadedWithItem(timeline);
    CanvasController canvas(model);
    EXPECT_EQ(canvas.rateText(), QStringLiteral("29 fps"));
    EXPECT_EQ(canvas.ratioAndRate(), QStringLiteral("16:9  \u00B7  29 fps"));
    canvas.chooseFrameRate(3);
    EXPECT_EQ(canvas.rateText(), QStringLiteral("60 fps"));
    clock->advance(350);
    EXPECT_EQ(builder->requests, 1) << "a rate change rebuilds";
}

TEST_F(InspectorSession, ABackgroundChangeRefreshesTheLookSavesAndIsGoneOnReopening) {
    loadedWithItem();
    CanvasController canvas(model);
    canvas.setBackground(QStringLiteral("#FF0000"));
    EXPECT_EQ(canvas.background(), QStringLiteral("#FF0000"));
    clock->advance(120);
    ASSERT_EQ(builder->requests, 1);
    builder->complete();
    EXPECT_EQ(player->looks.size(), 1u);
    EXPECT_EQ(player->replacements, 0);
    clock->advance(480);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1);
    const auto saved = savedTimelines();
    ASSERT_FALSE(saved.empty());

    // Reopened from what was saved.
    session.reset();
    // A fresh model, so a background left in the old one cannot pass for a loaded value.
    EditorModel reopened;
    editor_model::EditorSession again(QStringLiteral("Trip"), QStringLiteral("/home/a/Videos/Kestrova/Trip"),
                                      saved.back(), reopened, parts());
    CanvasController canvasAgain(reopened);
    // The change did trigger a save, yet the red does not return: the reopened project has a black
    // background.
    EXPECT_EQ(reopened.bgColor(), QStringLiteral("#000000"));
    EXPECT_EQ(canvasAgain.background(), QStringLiteral("#000000"));
}

TEST_F(InspectorSession, UndoLeavesCanvasChangesInPlace) {
    loadedWithItem();
    PropertiesController props(model);
    CanvasController canvas(model);
    // Gives the history its one step, taken before the canvas changes. A history that stored the
    // canvas as well would put the old size, rate and background back on undo; only the clips
    // return to what they were.
    props.discreteFlag(videoId.toString(), QStringLiteral("reverse"), true);
    canvas.chooseResolution(0);
    canvas.chooseFrameRate(0);
    canvas.setBackground(QStringLiteral("#123456"));
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(model.projWidth(), 3840);
    EXPECT_EQ(model.projHeight(), 2160);
    EXPECT_EQ(model.frameRate(), 24);
    EXPECT_EQ(model.bgColor(), QStringLiteral("#123456"));
    EXPECT_FALSE(model.clips()[0]->reverse);
}

}  // namespace
}  // namespace kestrova::inspectors
