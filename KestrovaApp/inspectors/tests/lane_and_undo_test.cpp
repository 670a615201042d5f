// Caption lane passes, presets and their save, the undo entries of every inspector
// action, and the reversed-render note, with the editor's session on the manual
// clock and the stand-in engine.
#include "inspectors/properties_controller.hpp"
#include "inspectors/text_lanes.hpp"

#include "render/derived/reverse_render.hpp"
#include "render/derived/reverse_renders.hpp"
#include "render/derived/session_derived_media.hpp"
#include "render/stage/stage_geometry.hpp"

#include "held_renderer.hpp"
#include "inspector_test_support.hpp"
#include "session_test_support.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace kestrova::inspectors {
namespace {

using editor_model::EditorModel;
using editor_model::TimelineClipFields;
using editor_model::testing::countCalls;
using testing::clipOf;
using testing::idText;
using testing::MediaKind;
using testing::TimelineClip;

// Must equal the id of a clip in the timeline that the session fixture loads, since the last test
// selects and looks up that clip by it.
const QUuid videoId = QUuid::fromString(QStringLiteral("2A2B3C4D-0000-4000-8000-000000000002"));

// Captions a, b on lane 1, a video clip on lane 1 and a caption on lane 2.
struct Lanes {
    TimelineClip a = clipOf(MediaKind::text, 1, 0, 3);
    TimelineClip b = clipOf(MediaKind::text, 1, 3, 3);
    TimelineClip video = clipOf(MediaKind::video, 1, 0, 6);
    TimelineClip other = clipOf(MediaKind::text, 2, 0, 3);
    // The video clip stands between the two captions on purpose, so a lane pass has to skip over
    // it. The order matters to the tests: other is at index 3.
    QList<TimelineClip> all() const { return {a, video, b, other}; }
};

// Throws when the id is gone, so a lost clip ends the test instead of comparing against some
// default. The reference points into the model's list, so look the clip up again after a change.
const TimelineClipFields& byId(const EditorModel& model, const QUuid& id) {
    for (const auto& c : model.clips()) {
        if (c->id == id) return *c;
    }
    throw std::runtime_error("no such clip");
}

// A lane pass selects by track number and kind together, answers how many captions it wrote, and
// announces them in a single signal. Here that is 2 of the 3 clips on track 1.
TEST(LanePass, WritesEveryCaptionOfTheLaneInOneAnnouncedChange) {
    EditorModel model;
    Lanes l;
    model.setClips(l.all());
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    EXPECT_EQ(setTextStyleVal(model, 1, [](TimelineClipFields& f) { f.font = QStringLiteral("Serif"); }), 2);
    ASSERT_EQ(spy.count(), 1);
    // The signal names just the captions that were written, in list order and without the video
    // clip between them.
    EXPECT_EQ(spy[0][0].value<QList<QUuid>>(), (QList<QUuid>{l.a->id, l.b->id}));
    EXPECT_EQ(byId(model, l.a->id).font, QStringLiteral("Serif"));
    EXPECT_EQ(byId(model, l.b->id).font, QStringLiteral("Serif"));
    EXPECT_EQ(byId(model, l.video->id).font, l.video->font) << "a video clip on the same number stays";
    EXPECT_EQ(byId(model, l.other->id).font, l.other->font);

    spy.clear();
    EXPECT_EQ(setTextStyleVal(model, 7, [](TimelineClipFields& f) { f.bold = false; }), 0);
    EXPECT_EQ(applyTextStyle(model, 7, editor_model::CaptionPreset::all()[0]), 0);
    EXPECT_EQ(spy.count(), 0) << "a lane without captions announces nothing";
    // A change cannot give a caption another id.
    setTextStyleVal(model, 2, [](TimelineClipFields& f) { f.id = QUuid::createUuid(); });
    // The pass on lane 2 wrote a new id into the fields, and the model kept the old one.
    // Selection, undo and the controller find clips by id, so an edit must not change it.
    EXPECT_EQ(model.clips()[3]->id, l.other->id);
}

// Gives one caption unusual values in the fields that a preset must not touch, then applies three
// presets in turn and compares. Caption b shows what a preset does write: colour, box and bold.
TEST(LanePass, PresetsSetColourBoxAndBoldAndKeepTheRest) {
    EditorModel model;
    Lanes l;
    l.a.edit().italic = true;
    l.a.edit().font = QStringLiteral("Serif");
    l.a.edit().align = QStringLiteral("left");
    l.a.edit().shadow = true;
    l.a.edit().strokeColor = QStringLiteral("#FF0000");
    l.a.edit().strokeWidth = 2;
    l.a.edit().fontSize = 30;
    l.a.edit().posX = 0.3;
    l.a.edit().posY = 0.2;
    // Starts without bold, so the bold that Boxed brings is really seen to be written.
    l.b.edit().bold = false;
    model.setClips(l.all());
    const TimelineClipFields before = *l.a;
    const auto& presets = editor_model::CaptionPreset::all();
    applyTextStyle(model, 1, presets[1]);  // Boxed
    for (const QUuid& id : {l.a->id, l.b->id}) {
        EXPECT_EQ(byId(model, id).color, QStringLiteral("#FFFFFF"));
        EXPECT_EQ(byId(model, id).bgColor, QStringLiteral("#000000CC"));
        EXPECT_TRUE(byId(model, id).bold);
    }
    applyTextStyle(model, 1, presets[0]);  // Clean
    // Clean has no box, and applying it removes the one left by Boxed. A preset writes the absence
    // of a box as well, instead of skipping the field.
    EXPECT_FALSE(byId(model, l.b->id).bgColor.has_value());
    EXPECT_TRUE(byId(model, l.b->id).bold);
    applyTextStyle(model, 1, presets[4]);  // Subtle
    EXPECT_FALSE(byId(model, l.b->id).bold);
    // Looked up after the last preset, because a reference taken earlier may not survive the
    // changes.
    const TimelineClipFields& after = byId(model, l.a->id);
    EXPECT_EQ(after.italic, before.italic);
    EXPECT_EQ(after.font, before.font);
    EXPECT_EQ(after.align, before.align);
    EXPECT_EQ(after.shadow, before.shadow);
    EXPECT_EQ(after.strokeColor, before.strokeColor);
    EXPECT_EQ(after.strokeWidth, before.strokeWidth);
    EXPECT_EQ(after.fontSize, before.fontSize);
    EXPECT_EQ(after.posX, before.posX);
    EXPECT_EQ(after.posY, before.posY);
    EXPECT_EQ(byId(model, l.other->id).color, l.other->color);
}

// The id passed to a lane call only tells which lane is meant, and the call then writes to the
// captions on it. Font size is the exception: it goes through setNumber and stays with the one
// caption.
TEST(LaneControls, StyleRowsReachTheLaneAndTheSizeOnlyTheCaption) {
    EditorModel model;
    Lanes l;
    // Opposite starting values make the toggle check below meaningful: after one toggle the two
    // captions must have swapped, not become equal.
    l.b.edit().bold = !l.a->bold;
    model.setClips(l.all());
    PropertiesController props(model);
    const QString id = idText(l.a);
    ASSERT_TRUE(props.setNumber(id, QStringLiteral("fontSize"), 64));
    // Stored as given. The family is not checked against the installed fonts.
    ASSERT_TRUE(props.setLaneText(id, QStringLiteral("font"), QStringLiteral("No Such Family")));
    ASSERT_TRUE(props.setLaneText(id, QStringLiteral("color"), QStringLiteral("#FFE600")));
    ASSERT_TRUE(props.setLaneAlign(id, QStringLiteral("right")));
    ASSERT_TRUE(props.setLaneFlag(id, QStringLiteral("shadow"), true));
    const bool aBold = l.a->bold;
    ASSERT_TRUE(props.toggleLaneFlag(id, QStringLiteral("bold")));
    EXPECT_EQ(byId(model, l.a->id).fontSize, 64);
    // The neighbour keeps its size although it shares the lane.
    EXPECT_EQ(byId(model, l.b->id).fontSize, l.b->fontSize);
    for (const QUuid& c : {l.a->id, l.b->id}) {
        EXPECT_EQ(byId(model, c).font, QStringLiteral("No Such Family"));
        EXPECT_EQ(byId(model, c).color, QStringLiteral("#FFE600"));
        EXPECT_EQ(byId(model, c).align, QStringLiteral("right"));
        EXPECT_TRUE(byId(model, c).shadow);
    }
    EXPECT_EQ(byId(model, l.a->id).bold, !aBold);
    EXPECT_EQ(byId(model, l.b->id).bold, aBold) << "each caption flips its own flag";
    EXPECT_EQ(byId(model, l.video->id).color, l.video->color);
    EXPECT_EQ(byId(model, l.video->id).align, l.video->align);

    // Box and outline switches over the lane.
    ASSERT_TRUE(props.applyPreset(id, 1));
    // The preset left a box with CC opacity. Off and on again must end at the default B3, which
    // shows that the old box is not remembered.
    ASSERT_TRUE(props.setLaneBox(id, false));
    ASSERT_TRUE(props.setLaneBox(id, true));
    EXPECT_EQ(byId(model, l.b->id).bgColor, QStringLiteral("#000000B3"));
    // Placement moves every caption of the lane.
    ASSERT_TRUE(props.placeLane(id, 0.12));
    for (const QUuid& c : {l.a->id, l.b->id}) {
        EXPECT_EQ(byId(model, c).posX, 0.5);
        EXPECT_EQ(byId(model, c).posY, 0.12);
    }
    EXPECT_EQ(byId(model, l.other->id).posY, l.other->posY);
    // Lane writes need a caption to name the lane.
    EXPECT_FALSE(props.setLaneAlign(idText(l.video), QStringLiteral("left")));
    // The name is a text field of the clip but not a lane style, so it is refused. Otherwise one
    // call would give the captions of a lane the same name.
    EXPECT_FALSE(props.setLaneText(id, QStringLiteral("name"), QStringLiteral("x")));
    EXPECT_FALSE(props.setLaneNumber(id, QStringLiteral("strokeWidth"), std::nan("")));
}

// Both results equal the font size times the shown height over 1080. At 48 that is 48 × 540 / 1080
// = 24 for the wide canvas and 48 × 960 / 1080 = 42.6667 for the tall one. The height of the
// canvas itself drops out, so a tall canvas shows larger text for the same size.
TEST(LaneToPreview, CaptionSizeFollowsTheExportOnAnyCanvas) {
    EditorModel model;
    Lanes l;
    model.setClips(l.all());
    PropertiesController props(model);
    ASSERT_TRUE(props.setNumber(idText(l.a), QStringLiteral("fontSize"), 48));
    const double size = byId(model, l.a->id).fontSize;
    // 1920 x 1080 shown 960 wide (540 high).
    EXPECT_NEAR(render::captionPixelSize(size, 1080, 540), 24, 1e-9);
    // 1080 x 1920 shown 540 wide (960 high).
    EXPECT_NEAR(render::captionPixelSize(size, 1920, 960), 42.6667, 1e-4);
}

// ---- with the session ----

using InspectorLaneSession = editor_model::testing::SessionTest;

// A preset is saved without waiting for the autosave delay. The manual clock is not advanced in
// this test, so a save that waited for it would not be counted.
TEST_F(InspectorLaneSession, APresetSavesAtOnceAlsoOnAnEmptyLane) {
    loadedWithItem();
    Lanes l;
    QList<TimelineClip> clips = model.clips();
    // The captions are added to the loaded clips and do not replace them.
    clips << l.a << l.b;
    model.setClips(clips);
    PropertiesController props(model);
    props.setSession(session.get());
    settle();
    // Forgets the calls made so far, so that loading and setClips do not add to the count.
    editor_model::testing::fake::reset();
    ASSERT_TRUE(props.applyPreset(idText(l.a), 1));
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1) << "no wait for the debounce";
    EXPECT_EQ(byId(model, l.b->id).bgColor, QStringLiteral("#000000CC"));

    editor_model::testing::fake::reset();
    // The overload that takes the session saves even when it found no caption to write. The one
    // that takes the model, used in the lane pass test, announces nothing in that case.
    EXPECT_EQ(applyTextStyle(*session, 7, editor_model::CaptionPreset::all()[0]), 0);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1);
}

TEST_F(InspectorLaneSession, APresetBeforeLoadingSavesNothing) {
    // Makes the session without loading a timeline, and saving has to wait for that. A save now
    // could put these test clips over what is stored.
    make();
    Lanes l;
    model.setClips(l.all());
    PropertiesController props(model);
    props.setSession(session.get());
    ASSERT_TRUE(props.applyPreset(idText(l.a), 0));
    // Moves the clock on by a second, so a save that was only put off would be seen as well as an
    // immediate one.
    clock->advance(1000);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 0);
}

TEST_F(InspectorLaneSession, APresetOnThreeHundredCaptionsIsOneModelChange) {
    loadedWithItem();
    QList<TimelineClip> clips = model.clips();
    // Captions of 2 s placed end to end, from 0 to 600 s, on a lane of their own.
    for (int i = 0; i < 300; ++i) clips << clipOf(MediaKind::text, 3, i * 2.0, 2);
    model.setClips(clips);
    settle();
    QSignalSpy spy(&model, &EditorModel::clipsChanged);
    applyTextStyle(*session, 3, editor_model::CaptionPreset::all()[2]);
    // One signal with 300 ids, not 300 signals. Listeners would otherwise do their work once for
    // each caption.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].value<QList<QUuid>>().size(), 300);
}

// An action and the number of undo steps it must leave. The function gets the ids of the video
// clip and of caption a, and uses the one its inspector works on.
struct UndoCase {
    const char* action;
    int entries;
    std::function<void(PropertiesController&, const QString& video, const QString& text)> run;
};

// Slider moves open a gesture on the model and keep it open, so that later moves of the same
// slider join it. It ends with endEdit or with a change of selection. The three ways to move a
// slider, setNumber, setCrop and setSpeed, must behave alike.
TEST(InspectorUndo, ASliderDragHoldsTheModelsGestureUntilLetGo) {
    struct Case {
        const char* name;
        std::function<void(PropertiesController&, const QString&)> move;
    };
    const Case cases[] = {
        {"opacity", [](auto& p, auto& v) { p.setNumber(v, QStringLiteral("opacity"), 0.4); }},
        {"crop", [](auto& p, auto& v) { p.setCrop(v, QStringLiteral("cropTop"), 0.2); }},
        {"speed", [](auto& p, auto& v) { p.setSpeed(v, 1.5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EditorModel model;
        Lanes l;
        model.setClips(l.all());
        PropertiesController props(model);
        c.move(props, idText(l.video));
        // A second move, because the gesture has to stay open between moves and not just during
        // the first one.
        c.move(props, idText(l.video));
        EXPECT_TRUE(model.inGesture());
        props.endEdit();
        EXPECT_FALSE(model.inGesture());
        // A tap is no drag; and a drag cut short by a new selection lets go too.
        props.setReverse(idText(l.video), true);
        EXPECT_FALSE(model.inGesture());
        c.move(props, idText(l.video));
        // Selecting another clip stands for a drag that gets no endEdit. An open gesture left
        // behind would let later edits join the wrong undo step.
        model.selectOnly(l.a->id);
        EXPECT_FALSE(model.inGesture());
    }
}

// Runs each action on a fresh model and counts how often undo works afterwards. Taps make one step
// each, while repeated writes to one field of one clip join into one until something else comes
// between them.
TEST(InspectorUndo, EveryChangeIsAStepAndAContinuousEditOne) {
    const UndoCase cases[] = {
        {"Transform reset", 1, [](auto& p, auto& v, auto&) { p.resetSection(v, QStringLiteral("Transform")); }},
        {"Crop reset", 1, [](auto& p, auto& v, auto&) { p.resetSection(v, QStringLiteral("Crop")); }},
        {"Speed reset", 1, [](auto& p, auto& v, auto&) { p.resetSection(v, QStringLiteral("Speed")); }},
        {"Transitions reset", 1, [](auto& p, auto& v, auto&) { p.resetSection(v, QStringLiteral("Transitions")); }},
        {"Filters reset", 1, [](auto& p, auto& v, auto&) { p.resetSection(v, QStringLiteral("Filters")); }},
        {"Reverse", 1, [](auto& p, auto& v, auto&) { p.setReverse(v, true); }},
        {"In choice", 1, [](auto& p, auto& v, auto&) { p.chooseTransition(v, true, QStringLiteral("fade")); }},
        {"Out choice", 1, [](auto& p, auto& v, auto&) { p.chooseTransition(v, false, QStringLiteral("fade")); }},
        {"B", 1, [](auto& p, auto&, auto& t) { p.toggleLaneFlag(t, QStringLiteral("bold")); }},
        {"I", 1, [](auto& p, auto&, auto& t) { p.toggleLaneFlag(t, QStringLiteral("italic")); }},
        {"preset", 1, [](auto& p, auto&, auto& t) { p.applyPreset(t, 3); }},
        {"align", 1, [](auto& p, auto&, auto& t) { p.setLaneAlign(t, QStringLiteral("left")); }},
        {"placement", 1, [](auto& p, auto&, auto& t) { p.placeLane(t, 0.5); }},
        {"fifty opacity moves", 1,
         [](auto& p, auto& v, auto&) {
             // Fifty writes from 0 to 0.98, all to opacity, with no endEdit between them: one
             // step.
             for (int i = 0; i < 50; ++i) p.setNumber(v, QStringLiteral("opacity"), i / 50.0);
         }},
        {"speed drag", 1,
         [](auto& p, auto& v, auto&) {
             for (double s : {1.2, 1.6, 2.4}) p.setSpeed(v, s);
         }},
        {"crop drag", 1, [](auto& p, auto& v, auto&) { p.setCrop(v, QStringLiteral("cropTop"), 0.3); }},
        {"two drags of one slider", 2,
         [](auto& p, auto& v, auto&) {
             for (double o : {0.9, 0.8}) p.setNumber(v, QStringLiteral("opacity"), o);
             // Letting go closes the step, so the next drag starts a new one although it moves the
             // same slider.
             p.endEdit();
             for (double o : {0.7, 0.6}) p.setNumber(v, QStringLiteral("opacity"), o);
         }},
        {"two sliders in turn", 3,
         [](auto& p, auto& v, auto&) {
             p.setNumber(v, QStringLiteral("opacity"), 0.5);
             p.setNumber(v, QStringLiteral("scale"), 1.5);
             // Back to the first slider, but the move of scale has closed the earlier opacity
             // step, so this makes a third and does not join the first.
             p.setNumber(v, QStringLiteral("opacity"), 0.4);
         }},
        {"a drag around a tap", 3,
         [](auto& p, auto& v, auto&) {
             p.setNumber(v, QStringLiteral("opacity"), 0.5);
             // A tap is a step of its own and also ends the drag before it, so the last opacity
             // write cannot join the first across it.
             p.setReverse(v, true);
             p.setNumber(v, QStringLiteral("opacity"), 0.4);
         }},
        {"fade steps", 2,
         [](auto& p, auto& v, auto&) {
             // Fade buttons are taps: one step per press, with no joining.
             p.adjustFade(v, true, 0.25);
             p.adjustFade(v, false, 0.25);
         }},
        {"mute", 1, [](auto& p, auto& v, auto&) { p.setMute(v, true); }},
        {"typing", 1,
         [](auto& p, auto&, auto& t) {
             // Each call carries the whole text so far, as a text field reports it, and the three
             // join into one step.
             for (const char* s : {"H", "He", "Hel"}) p.setTextContent(t, QString::fromLatin1(s));
         }},
        {"font picker", 1, [](auto& p, auto&, auto& t) { p.setLaneText(t, QStringLiteral("font"), QStringLiteral("Serif")); }},
        {"switches", 3,
         [](auto& p, auto&, auto& t) {
             p.setLaneBox(t, true);
             p.setLaneFlag(t, QStringLiteral("shadow"), true);
             p.setLaneOutline(t, true);
         }},
        {"colour rows", 3,
         [](auto& p, auto&, auto& t) {
             // Three different fields, so three steps, although the calls follow one another
             // directly on the same lane.
             p.setLaneText(t, QStringLiteral("color"), QStringLiteral("#FF0000"));
             p.setLaneText(t, QStringLiteral("bgColor"), QStringLiteral("#FF000080"));
             p.setLaneText(t, QStringLiteral("strokeColor"), QStringLiteral("#00FF00"));
         }},
        {"size and outline width", 2,
         [](auto& p, auto&, auto& t) {
             p.setNumber(t, QStringLiteral("fontSize"), 80);
             // One writes to a single caption and the other to its lane. They are different
             // fields, so they do not join.
             p.setLaneNumber(t, QStringLiteral("strokeWidth"), 4);
         }},
        {"taps on a deleted clip", 0,
         [](auto& p, auto&, auto&) {
             // An id that is in no clip, as when a clip is deleted while its inspector is still
             // open. Refused calls must not leave empty undo steps, because the user would then
             // press undo without seeing a change.
             const QString gone = QUuid::createUuid().toString();
             p.resetSection(gone, QStringLiteral("Crop"));
             p.setReverse(gone, true);
             p.toggleLaneFlag(gone, QStringLiteral("bold"));
             p.applyPreset(gone, 0);
             p.setNumber(gone, QStringLiteral("opacity"), 0.5);
             p.setMute(gone, true);
             p.setTextContent(gone, QStringLiteral("x"));
         }},
        {"fields that are not there", 0,
         [](auto& p, auto& v, auto&) {
             p.setNumber(v, QStringLiteral("noSuchField"), 0.5);
             p.setNumber(v, QStringLiteral("opacity"), std::nan(""));
             // opacity exists but is a number, so setting it as a flag is refused like an unknown
             // field.
             p.setFlag(v, QStringLiteral("opacity"), true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EditorModel model;
        Lanes l;
        model.setClips(l.all());
        PropertiesController props(model);
        // Several actions end without endEdit, so the count also covers a drag that is still open
        // when undo is called.
        c.run(props, idText(l.video), idText(l.a));
        int entries = 0;
        // Counts down to the state that setClips made. That call is no step itself, or the rows
        // that expect 0 would fail.
        while (model.canUndo()) {
            model.undo();
            ++entries;
        }
        EXPECT_EQ(entries, c.entries);
    }
}

class ReverseNote : public editor_model::testing::SessionTest {
protected:
    // The order matters. A held render cannot end until it is released, the wait needs that end,
    // and the session must not go while a render is still open. renders is null if a test stops
    // before it attaches the queue.
    void TearDown() override {
        held->release();  // lets a render still open end before the session goes
        if (renders) testing::waitUntil([this] { return renders->reverseRendering().isEmpty(); });
        SessionTest::TearDown();
    }

    // What the preview builder does with each reversed clip it places: plays the
    // cached copy, or plays forwards and has the render started on the main thread.
    // Answers how many reversed clips were placed from a cached copy.
    int runPendingBuilds(render::SessionDerivedMedia& derived) {
        int fromCopy = 0;
        // Plays the builder's part for each waiting build, then completes the first one, until
        // none is left.
        while (!builder->pending.empty()) {
            for (const auto& clip : model.clips()) {
                // Clips that play forwards need no copy, so with Reverse off this just completes
                // the builds and answers 0.
                if (!clip->reverse) continue;
                for (const auto& item : model.media()) {
                    if (item.id != clip->mediaId) continue;
                    auto placed = derived.reversedSource(clip, item, false);
                    EXPECT_TRUE(placed.has_value());
                    // The answer is an optional inside an optional. The outer one must be filled
                    // here; the inner one is filled when a cached copy exists and is empty when
                    // the clip has to play forwards for now.
                    if (placed.has_value() && placed->has_value()) ++fromCopy;
                }
            }
            builder->complete(0);
        }
        // Starting a render is posted to the main thread's event loop. Without this the caller
        // would look for a render that has not begun.
        QCoreApplication::processEvents();  // the posted starts
        return fromCopy;
    }

    std::shared_ptr<testing::HeldRenderer> held = std::make_shared<testing::HeldRenderer>();
    QTemporaryDir renderRoot;
    // Comes from attach in the test body and is not deleted here. It stays null until then.
    render::ReverseRenders* renders = nullptr;
};

// Follows one reversed clip through its whole course: the switch, the delayed rebuild that starts
// the render, the note, switching off while the render runs, and switching on again when the copy
// is ready. The note must show in just one of these stages, while the clip is reversed and its
// render is open.
TEST_F(ReverseNote, FollowsTheRenderTheRebuildStarts) {
    loadedWithItem();
    renders = render::ReverseRenders::attach(*session,
                                             testing::HeldRenderer::options(held, renderRoot.path().toStdString()));
    // Built on the state of the render queue, so a copy that the queue finishes is found by the
    // next rebuild.
    render::SessionDerivedMedia derived(renders->state());
    model.setSelected(videoId);
    PropertiesController props(model);
    props.setRenders(renders);
    const QString id = videoId.toString(QUuid::WithoutBraces);
    QSignalSpy noteSpy(&props, &PropertiesController::renderNoteChanged);

    ASSERT_TRUE(props.setReverse(id, true));
    EXPECT_TRUE(model.canUndo());
    // Undo and redo are there to count the steps of the switch. The redo leaves the clip reversed
    // for the rest of the test.
    model.undo();
    EXPECT_FALSE(model.canUndo()) << "one undo entry";
    model.redo();
    model.setSelected(videoId);  // undo and redo clear the selection
    settle();
    // Drops the requests from loading and from undo and redo, so the count below belongs to the
    // delayed rebuild.
    builder->requests = 0;
    // One millisecond short of the delay, so nothing may have been asked for. The single
    // millisecond after it completes 350 and brings exactly one request.
    clock->advance(349);
    EXPECT_EQ(builder->requests, 0);
    EXPECT_FALSE(props.renderNoteShown());
    clock->advance(1);
    ASSERT_EQ(builder->requests, 1) << "the rebuild at +350 ms";
    // Cleared so that the count below shows a signal caused by the start of the render, and not
    // one left from the switch.
    noteSpy.clear();
    EXPECT_EQ(runPendingBuilds(derived), 0) << "no copy yet: the clip plays forwards";
    const QString key = QString::fromStdString(render::reverseKey(byId(model, videoId)));
    EXPECT_EQ(renders->reverseRendering(), QStringList{key});
    EXPECT_TRUE(props.renderNoteShown());
    EXPECT_GT(noteSpy.count(), 0) << "the view is told";
    // The queue lists the key before the renderer has necessarily begun, so the start has to be
    // waited for.
    ASSERT_TRUE(testing::waitUntil([&] { return held->started() == 1; }));

    ASSERT_TRUE(props.setReverse(id, false));
    EXPECT_FALSE(props.renderNoteShown()) << "hidden at once";
    // Switching Reverse off does not cancel the render. It goes on and its copy can be used later.
    EXPECT_TRUE(renders->isKeyRendering(key)) << "while the render still runs";

    held->release();  // the render ends and its copy is cached
    ASSERT_TRUE(testing::waitUntil([&] { return renders->reverseRendering().isEmpty(); }));
    // The copy is kept under the clip's key although the clip is not reversed at this moment. The
    // second half of the test rests on that.
    ASSERT_TRUE(renders->cached(key.toStdString()).has_value());
    runPendingBuilds(derived);  // the rebuild the finished render asks for

    ASSERT_TRUE(props.setReverse(id, true));
    // The key is the same as before, but no render for it is open, so there is nothing to
    // announce.
    EXPECT_FALSE(props.renderNoteShown());
    clock->advance(350);
    EXPECT_GE(runPendingBuilds(derived), 1) << "the rebuild plays the cached copy";
    EXPECT_FALSE(props.renderNoteShown()) << "the cached copy needs no render";
    EXPECT_TRUE(renders->reverseRendering().isEmpty());
    // Still the first render alone: switching on again used the cached copy and started no second
    // one.
    EXPECT_EQ(held->started(), 1);
}

}  // namespace
}  // namespace kestrova::inspectors
