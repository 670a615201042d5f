// The audio, transform and text inspectors inside the Properties tab, drawn
// offscreen and pressed like a person would.
#include "inspectors/properties_controller.hpp"

#include "render/derived/reverse_render.hpp"

#include "held_renderer.hpp"
#include "inspector_test_support.hpp"
#include "view_test_support.hpp"

#include <QQmlProperty>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace kestrova::inspectors {
namespace {

using editor_model::EditorModel;
using namespace testing;

// The tab is the root item of the loaded scene, which is why controllerOf can read the controller
// from the root.
const QByteArray propertiesTab = "import QtQuick\nimport Kestrova.Inspectors\nPropertiesTab {}\n";
constexpr QSize tall{320, 1500};

// The view makes its own controller and offers it as a property of the tab. The cast gives null if
// that property is missing or has another type, and the callers use the pointer without a check.
PropertiesController* controllerOf(ViewWindow& view) {
    return qvariant_cast<PropertiesController*>(QQmlProperty::read(view.root(), QStringLiteral("properties")));
}

// Inner names such as toggleRowSwitch occur in more than one row, so the search has to start from
// the named row and not from the root.
QQuickItem* inside(ViewWindow& view, const char* outer, const char* inner) {
    return findNamed(view.find(outer), QString::fromLatin1(inner));
}

QString sliderValue(ViewWindow& view, const char* label) {
    // The label is part of the object name, with its case and spaces, as in "slider_Out length".
    // The local array keeps the characters alive while inside uses the pointer.
    const QByteArray name = QByteArray("slider_") + label;
    return textOf(inside(view, name.constData(), "propSliderValue"));
}

// A missing row also answers false. A check for false says something only where the row is known
// to exist, for instance from an earlier check for true.
bool switchOn(ViewWindow& view, const char* row) {
    QQuickItem* s = inside(view, row, "toggleRowSwitch");
    return s && s->property("on").toBool();
}

// Counts by undoing, so the model is back at its first state afterwards. Call it last, when the
// other checks are done.
int undoEntries(EditorModel& model) {
    int n = 0;
    while (model.canUndo()) {
        model.undo();
        ++n;
    }
    return n;
}

// A model with one selected clip, placed in front of the others so that now() finds it at index 0.
// The clip member stays the starting copy, while now() reads the current state. Create it before
// the ViewWindow so that the model outlives the view that uses it.
struct Shown {
    EditorModel model;
    TimelineClip clip;
    explicit Shown(TimelineClip c, QList<TimelineClip> others = {}) : clip(std::move(c)) {
        others.prepend(clip);
        model.setClips(others);
        model.setSelected(clip->id);
    }
    // Refers into the model's list, so call it again after a change instead of keeping the
    // reference.
    const editor_model::TimelineClipFields& now() const { return *model.clips()[0]; }
};

TEST(AudioInspectorView, FadeButtonsVolumeTextAndMute) {
    Shown s(clipOf(MediaKind::audio, 0, 0, 4));
    ViewWindow view(propertiesTab, withModel(s.model), tall);
    ASSERT_TRUE(shown(view.find("audioInspector")));
    QQuickItem* plus = inside(view, "stepper_Fade in", "stepperPlus");
    ASSERT_NE(plus, nullptr);
    for (int i = 0; i < 3; ++i) view.click(plus);
    EXPECT_EQ(s.now().fadeIn, 0.75);
    EXPECT_EQ(textOf(inside(view, "stepper_Fade in", "stepperValue")), QStringLiteral("0.75s"));
    // The fade-out is 0 already and stays there, yet this press counts as one of the four fade
    // steps in the undo check at the end.
    view.click(inside(view, "stepper_Fade out", "stepperMinus"));
    EXPECT_EQ(s.now().fadeOut, 0);

    auto* props = controllerOf(view);
    // The three writes to volumeDb in this test follow one another without an endEdit, so they
    // join into a single undo step until the click on Mute starts a new one.
    props->setNumber(props->clipId(), QStringLiteral("volumeDb"), -59.5);
    // The controller was called from outside the view, so the view gets time to update before its
    // texts are read.
    view.settle();
    EXPECT_EQ(sliderValue(view, "Volume"), QStringLiteral("muted"));
    EXPECT_TRUE(switchOn(view, "toggle_Mute"));
    props->setNumber(props->clipId(), QStringLiteral("volumeDb"), -59.4);
    view.settle();
    EXPECT_EQ(sliderValue(view, "Volume"), QStringLiteral("-59 dB"));
    EXPECT_FALSE(switchOn(view, "toggle_Mute"));
    props->setNumber(props->clipId(), QStringLiteral("volumeDb"), -12);
    view.settle();
    view.click(inside(view, "toggle_Mute", "toggleRowSwitch"));
    EXPECT_EQ(s.now().volumeDb, -60);
    view.click(inside(view, "toggle_Mute", "toggleRowSwitch"));
    // The level was -12 before the first press. The second press gives 0, since muting does not
    // remember it.
    EXPECT_EQ(s.now().volumeDb, 0);
    EXPECT_EQ(sliderValue(view, "Volume"), QStringLiteral("0 dB"));
    // Four fade presses, one volume edit and two mute presses.
    EXPECT_EQ(undoEntries(s.model), 7);
    view.save("audio-inspector.png");
}

TEST(TransformInspectorView, SectionsLengthsAndValueTexts) {
    // Video and image clips get the same inspector, so both must show the same sections and react
    // alike, including Speed and Reverse.
    for (MediaKind kind : {MediaKind::video, MediaKind::image}) {
        SCOPED_TRACE(kind == MediaKind::video ? "video" : "image");
        TimelineClip clip = clipOf(kind, 0, 0, 10);
        clip.edit().brightness = 0;
        clip.edit().hue = -1;
        clip.edit().rotation = -180;
        clip.edit().transOutKind = QStringLiteral("dissolve");
        Shown s(clip);
        ViewWindow view(propertiesTab, withModel(s.model), tall);
        for (const char* section : {"section_Transform", "section_Crop", "section_Speed", "section_Transitions",
                                    "section_Filters"}) {
            EXPECT_TRUE(shown(view.find(section))) << section;
        }
        EXPECT_TRUE(shown(view.find("toggle_Reverse")));
        EXPECT_EQ(sliderValue(view, "Brightness"), QStringLiteral("+0"));
        EXPECT_EQ(sliderValue(view, "Hue"), QStringLiteral("-180°"));
        EXPECT_EQ(sliderValue(view, "Rotation"), QStringLiteral("-180°"));
        // The Out strip offers two cells and none matches "dissolve"; its length shows.
        QQuickItem* out = view.find("segmented_Out");
        ASSERT_NE(out, nullptr);
        EXPECT_NE(findNamed(out, QStringLiteral("segmentedCell1")), nullptr);
        EXPECT_EQ(findNamed(out, QStringLiteral("segmentedCell2")), nullptr);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(findNamed(out, QStringLiteral("segmentedCell%1").arg(i))->property("selected").toBool());
        }
        EXPECT_TRUE(shown(view.find("slider_Out length")));
        // The In side has no transition on a new clip, and a length slider shows only beside a
        // chosen kind.
        EXPECT_FALSE(shown(view.find("slider_In length")));
        EXPECT_TRUE(shown(view.find("dissolveNote")));

        // Fade for In brings a length and shows its slider; Off keeps it and hides it.
        view.click(findNamed(view.find("segmented_In"), QStringLiteral("segmentedCell1")));
        EXPECT_EQ(s.now().transInKind, QStringLiteral("fade"));
        // The clip had no usable In length, so Fade stored 0.5 with the kind, in the same undo
        // step.
        EXPECT_EQ(s.now().transInDur, 0.5);
        EXPECT_TRUE(shown(view.find("slider_In length")));
        view.click(findNamed(view.find("segmented_In"), QStringLiteral("segmentedCell0")));
        EXPECT_EQ(s.now().transInDur, 0.5);
        EXPECT_FALSE(shown(view.find("slider_In length")));
        // Two presses, two steps. The length that came with Fade adds no third.
        EXPECT_EQ(undoEntries(s.model), 2);
    }
}

TEST(TransformInspectorView, ResetButtonsTakeOneUndoEntryEach) {
    TimelineClip clip = clipOf(MediaKind::video, 0, 0, 5);
    clip.edit().opacity = 0.4;
    clip.edit().speed = 2;
    Shown s(clip);
    ViewWindow view(propertiesTab, withModel(s.model), tall);
    view.click(inside(view, "section_Transform", "sectionAction"));
    EXPECT_EQ(s.now().opacity, 1);
    view.click(inside(view, "section_Speed", "sectionAction"));
    EXPECT_EQ(s.now().speed, 1);
    // The Speed reset does not stretch the clip, unlike a move of the speed slider, which would
    // turn 5 s at speed 2 into 10 s.
    EXPECT_EQ(s.now().duration, 5);
    EXPECT_EQ(undoEntries(s.model), 2);
}

// The note needs two things at once: the clip is reversed, and a render for its key is under way.
// The held renderer does not finish until it is released, so the test can look at the note in
// between.
TEST(TransformInspectorView, TheRenderNoteFollowsTheRendersUnderWay) {
    TimelineClip clip = clipOf(MediaKind::video, 0, 0, 10);
    clip.edit().name = QStringLiteral("Harbour at dawn");
    Shown s(clip);
    auto held = std::make_shared<HeldRenderer>();
    QTemporaryDir root;
    // Declared before the view, so it outlives the controller that is given a pointer to it below.
    render::ReverseRenders renders([] {}, HeldRenderer::options(held, root.path().toStdString()));
    ViewWindow view(propertiesTab, withModel(s.model), tall);
    auto* props = controllerOf(view);
    props->setRenders(&renders);
    view.click(inside(view, "toggle_Reverse", "toggleRowSwitch"));
    EXPECT_TRUE(s.now().reverse);
    // Switching Reverse on starts no render in this test, because no preview is there to rebuild.
    // The note has to stay hidden until one is started.
    EXPECT_FALSE(shown(view.find("renderNote")));
    // What the preview's rebuild does for a reversed clip without a copy.
    editor_model::MediaItem item = mediaOf(MediaKind::video, 60);
    // mediaOf gives a random id, so the item takes over the clip's media id to stand for the
    // clip's source.
    item.id = s.now().mediaId;
    renders.startReverseRender(s.now(), item);
    view.settle();
    EXPECT_TRUE(shown(view.find("renderNote")));
    EXPECT_EQ(textOf(view.find("renderNote")), QStringLiteral("Rendering reversed clip…"));
    view.save("transform-inspector-rendering.png");
    view.click(inside(view, "toggle_Reverse", "toggleRowSwitch"));
    // The note goes as soon as the clip is no longer reversed, although the render is still held
    // and running.
    EXPECT_FALSE(shown(view.find("renderNote")));
    EXPECT_EQ(undoEntries(s.model), 2);
    held->release();
    // Waits for the render to end before the temporary folder and the render queue are destroyed
    // at the end of the scope.
    EXPECT_TRUE(waitUntil([&] { return renders.reverseRendering().isEmpty(); }));
}

TEST(TextInspectorView, WordsSizeChipsAlignmentAndPlacement) {
    TimelineClip clip = clipOf(MediaKind::text, 1, 0, 3);
    // Each of these values tests a display rule: 47.9 is cut to 47, 0.86 is near enough to the
    // Bottom place to select it, and an empty alignment selects none of the three cells.
    clip.edit().fontSize = 47.9;
    clip.edit().posY = 0.86;
    clip.edit().align = QString();
    TimelineClip other = clipOf(MediaKind::text, 1, 3, 3);
    // The second caption on the lane starts with the opposite bold, so flipping each can be told
    // apart from copying one value to both.
    other.edit().bold = !clip->bold;
    Shown s(clip, {other});
    ViewWindow view(propertiesTab, withModel(s.model), tall);
    ASSERT_TRUE(shown(view.find("textInspector")));
    EXPECT_EQ(sliderValue(view, "Size"), QStringLiteral("47"));
    EXPECT_TRUE(inside(view, "placementStrip", "placement_Bottom")->property("selected").toBool());
    for (const char* a : {"align_left", "align_center", "align_right"}) {
        EXPECT_FALSE(inside(view, "alignStrip", a)->property("selected").toBool()) << a;
    }

    // Typing goes to the text and the name; clearing names the clip "Text".
    QQuickItem* edit = view.find("captionTextEdit");
    ASSERT_NE(edit, nullptr);
    edit->setProperty("text", QString());
    view.settle();
    ASSERT_TRUE(s.now().text.has_value());
    EXPECT_TRUE(s.now().text->isEmpty());
    EXPECT_EQ(s.now().name, QStringLiteral("Text"));
    // Key events go to the item that has focus in the window, so without this the letters would
    // not reach the text field.
    edit->forceActiveFocus();
    for (char c : std::string("Hello")) QTest::keyClick(&view.window(), c);
    view.settle();
    EXPECT_EQ(s.now().text, QStringLiteral("Hello"));
    EXPECT_EQ(s.now().name, QStringLiteral("Hello"));
    EXPECT_TRUE(s.model.canUndo()) << "the typing is a step";

    const bool bold = s.now().bold;
    view.click(view.find("chip_B"));
    // The chip acts on the whole lane, so the selected caption and its neighbour both swap their
    // bold.
    EXPECT_EQ(s.model.clips()[0]->bold, !bold);
    EXPECT_EQ(s.model.clips()[1]->bold, bold) << "each caption flips its own";
    view.click(inside(view, "alignStrip", "align_right"));
    // Checked on the caption that is not selected, to show that the strip writes to the lane.
    EXPECT_EQ(s.model.clips()[1]->align, QStringLiteral("right"));
    view.click(inside(view, "placementStrip", "placement_Top"));
    for (int i = 0; i < 2; ++i) {
        // A placement sets both coordinates: the caption goes to the middle across as well as to
        // the chosen height.
        EXPECT_EQ(s.model.clips()[i]->posX, 0.5);
        EXPECT_EQ(s.model.clips()[i]->posY, 0.12);
    }
    EXPECT_TRUE(inside(view, "placementStrip", "placement_Top")->property("selected").toBool());
    view.save("text-inspector.png");
    EXPECT_EQ(undoEntries(s.model), 4) << "the typing and three taps";
}

TEST(TextInspectorView, BoxedThenTheBoxAndOutlineSwitches) {
    TimelineClip clip = clipOf(MediaKind::text, 1, 0, 3);
    clip.edit().text = QStringLiteral("Harbour at dawn");
    // Too thin for an outline, so switching the outline on below has to raise it to 3.
    clip.edit().strokeWidth = 0.2;
    Shown s(clip);
    ViewWindow view(propertiesTab, withModel(s.model), tall);
    view.click(view.find("preset_Boxed"));
    EXPECT_EQ(s.now().bgColor, QStringLiteral("#000000CC"));
    EXPECT_TRUE(view.find("preset_Boxed")->property("active").toBool());
    EXPECT_FALSE(view.find("preset_Clean")->property("active").toBool());
    EXPECT_TRUE(switchOn(view, "toggle_Background box"));
    EXPECT_TRUE(shown(view.find("color_Box color")));
    view.save("text-inspector-boxed.png");

    view.click(inside(view, "toggle_Background box", "toggleRowSwitch"));
    EXPECT_FALSE(s.now().bgColor.has_value());
    EXPECT_FALSE(shown(view.find("color_Box color")));
    view.click(inside(view, "toggle_Background box", "toggleRowSwitch"));
    // The box comes back with its default opacity, B3, and not with the CC that the preset had
    // set.
    EXPECT_EQ(s.now().bgColor, QStringLiteral("#000000B3"));

    view.click(inside(view, "toggle_Outline", "toggleRowSwitch"));
    EXPECT_EQ(s.now().strokeColor, QStringLiteral("#000000"));
    EXPECT_EQ(s.now().strokeWidth, 3);
    EXPECT_TRUE(shown(view.find("slider_Outline width")));
    view.click(inside(view, "toggle_Outline", "toggleRowSwitch"));
    EXPECT_FALSE(s.now().strokeColor.has_value());
    // Off clears the outline's colour and keeps the raised width, so the old 0.2 does not return.
    EXPECT_EQ(s.now().strokeWidth, 3);
    EXPECT_EQ(undoEntries(s.model), 5) << "the preset and four switch presses";
}

}  // namespace
}  // namespace kestrova::inspectors
