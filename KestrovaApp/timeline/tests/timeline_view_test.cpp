/*
 * Runs the real timeline panel in a window and checks what a user would see or cause. Input goes
 * in as clicks, keys, wheel events or changes to the editor's state, and results are read from QML
 * items found by object name, from pixels of a grabbed image, or from the editor itself. Bindings
 * and animations take a moment, so tests call settle() or wait on a condition between acting and
 * checking. Content positions follow from time times zoom, and sceneX turns them into window
 * positions, taking the scroll into account.
 */
#include "timeline_test_support.hpp"

#include "shell/uikit/ink.hpp"
#include "timeline/timeline_geometry.hpp"
#include "timeline/zoom_steps.hpp"

#include <QFontDatabase>
#include <QWheelEvent>

#include <cmath>
#include <set>

namespace kestrova::timeline::testing {
namespace {

using shell::test::centreOf;
using shell::test::click;
using shell::test::shown;
using shell::test::textOf;

using editor_model::TimelineMarker;
using TimelineView = TimelineTest;

// Rounds down, so y = 7.5 reads pixel row 7. Scene points serve directly as image pixels, which
// holds when the window is drawn at a scale of one.
QColor pixel(const QImage& image, double x, double y) {
    return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

QColor ink(const shell::uikit::Rgba& c) { return shell::uikit::toQColor(c); }

TEST_F(TimelineView, RowsHeadersAndTheEmptyHint) {
    openTimeline(timelineOf({}, {ffi::FfiMarker{markerId, 1.5, "", "#22C55E"}}));
    TimelineWindow w(*editor);
    EXPECT_TRUE(shown(w.find("emptyTimelineHint")));
    EXPECT_EQ(textOf(w.find("emptyTimelineText")), QStringLiteral("Drag media here to start building your timeline"));
    EXPECT_EQ(textOf(w.find("trackLabel:V0")), QStringLiteral("V1"));
    // The single video row has a header even though it holds no clip.
    EXPECT_EQ(w.findPrefixed("trackHeader:").size(), 1U);
    w.save("empty.png");

    editor->session().reload(timelineOf({clipRecord(clipA, 0, 3, "text", 1), clipRecord(clipB, 1, 2, "audio", 0)}));
    w.settle();
    EXPECT_FALSE(shown(w.find("emptyTimelineHint")));
    QStringList labels;
    for (const char* id : {"V0", "V1", "A0"}) labels << textOf(w.find(QStringLiteral("trackLabel:") + id));
    EXPECT_EQ(labels, (QStringList{"V1", "V2", "A1"}));
    const QFont font = w.find("trackLabel:V0")->property("font").value<QFont>();
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // Object names carry the id in lower case, as QUuid writes it, while the test ids are upper
    // case.
    EXPECT_NE(w.find(QStringLiteral("clip:") + QString::fromLatin1(clipA).toLower()), nullptr);
    auto* textClip = w.find(QStringLiteral("clip:") + QString::fromLatin1(clipA).toLower());
    ASSERT_NE(textClip, nullptr);
    // The clip's view sits two levels below its lane, so the grandparent tells which row it was
    // placed in.
    EXPECT_EQ(textClip->parentItem()->parentItem()->objectName(), QStringLiteral("lane:V1"));
    auto* audioClip = w.find(QStringLiteral("clip:") + QString::fromLatin1(clipB).toLower());
    ASSERT_NE(audioClip, nullptr);
    EXPECT_EQ(audioClip->parentItem()->parentItem()->objectName(), QStringLiteral("lane:A0"));
}

TEST_F(TimelineView, TheRulerDrawsMajorAndMinorTicksOfItsWindowOnly) {
    openTimeline();
    TimelineWindow w(*editor);
    const QImage image = w.grab();
    const double top = w.scroller()->mapToScene(QPointF(0, 0)).y();
    const double x140 = w.sceneX(140);
    const double x28 = w.sceneX(28);
    // x = 150 lies between the ticks at 140 and 168, so it shows the bare ruler to compare with.
    const QColor band = pixel(image, w.sceneX(150), top + 2);
    EXPECT_NE(pixel(image, x140, top + 6), band) << "a 7-point tick at 2 s";
    // Pixel row 7 is just below a 7-point tick, which fills rows 0 to 6. It must look the same as
    // the empty spot beside it.
    EXPECT_EQ(pixel(image, x140, top + 7.5), pixel(image, w.sceneX(150), top + 7.5));
    EXPECT_NE(pixel(image, x28, top + 3), band) << "a 4-point tick at 0.4 s";
    // The minor tick at 0.4 * 70 = 28 is 4 points tall, so row 3 shows it and row 5 does not. x =
    // 33 is the empty spot next to it.
    EXPECT_EQ(pixel(image, x28, top + 5), pixel(image, w.sceneX(33), top + 5));
    auto* ruler = w.find("ruler");
    ASSERT_NE(ruler, nullptr);
    // The ruler item spans the drawing window alone, not the whole document, so its size does not
    // grow with the timeline.
    const auto window = drawingWindow(editor->timelineUi()->tlScrollX(), editor->timelineUi()->tlViewportW());
    EXPECT_EQ(ruler->x(), window.start);
    EXPECT_EQ(ruler->width(), window.width);
    w.save("ruler.png");
}

TEST_F(TimelineView, TheScrollHookFindsOnceAndReportsAtOnce) {
    openTimeline();
    TimelineWindow w(*editor);
    QQmlComponent component(&w.engine());
    // A small scene with its own scroller. The hook's signals are logged in order in one list, so
    // a repeated or misplaced report shows up.
    component.setData(R"(import QtQuick
import Kestrova.Timeline
Item {
    property var events: []
    width: 300; height: 50
    TimelineScroller { id: s; width: 300; height: 50; documentWidth: 1000 }
    ScrollHook {
        scroller: s
        onFound: (view) => events.push("found")
        onScroll: (x) => events.push("scroll " + x)
    }
    function move(x) { s.scrollTo(x) }
})",
                      QUrl(QStringLiteral("qrc:/hook-test.qml")));
    std::unique_ptr<QObject> probe(component.create());
    ASSERT_NE(probe, nullptr) << component.errorString().toStdString();
    w.settle();
    // The hook reports the current offset right after finding the scroller, without waiting for a
    // first scroll.
    EXPECT_EQ(probe->property("events").toStringList(), (QStringList{"found", "scroll 0"}));
    QMetaObject::invokeMethod(probe.get(), "move", Q_ARG(QVariant, 120));
    // The furthest offset is 1000 - 300 = 700, so 5000 is held there and 700 is what gets
    // reported.
    QMetaObject::invokeMethod(probe.get(), "move", Q_ARG(QVariant, 5000));
    // No settle() comes between the moves and this check, so the reports must arrive within the
    // scrollTo call itself.
    EXPECT_EQ(probe->property("events").toStringList(), (QStringList{"found", "scroll 0", "scroll 120", "scroll 700"}));

    // The timeline's own hook found its scroller.
    EXPECT_EQ(w.timeline()->scrollView(), w.scroller());
}

TEST_F(TimelineView, WheelTurnsStayWithinTheDocumentAndTheViewportFollowsTheWidth) {
    openTimeline(timelineOf({clipRecord(clipA, 0, 30)}));
    TimelineWindow w(*editor, {1000, 320});
    EXPECT_EQ(editor->timelineUi()->tlViewportW(), 912);
    auto* scroller = w.scroller();
    const QPointF at = centreOf(scroller);
    // Sends one wheel turn to the middle of the scroller, lets it take effect and returns the
    // offset that results.
    auto wheel = [&](QPoint angle) {
        QWheelEvent event(at, w.window().mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&w.window(), &event);
        w.settle();
        return scroller->property("originX").toDouble();
    };
    EXPECT_EQ(wheel({0, 120}), 0) << "never below 0";
    // One notch is 120 units and moves 48 points. Both axes scroll the timeline: 240 units
    // sideways add 96, giving 144.
    EXPECT_EQ(wheel({0, -120}), 48);
    EXPECT_EQ(wheel({-240, 0}), 144);
    const double end = scroller->property("documentWidth").toDouble() - scroller->width();
    // 60 notches would move 2880 points, more than the whole document of 30 * 70 + 40 = 2140, so
    // the end is certain to be reached.
    for (int i = 0; i < 60; ++i) wheel({0, -120});
    EXPECT_EQ(scroller->property("originX").toDouble(), end) << "never past the document's end";
    // The editor is told the offset in 60-point steps, while the scroller itself stops at the
    // exact end.
    EXPECT_EQ(editor->timelineUi()->tlScrollX(), quantiseScrollX(end));

    w.panel()->setWidth(100);
    w.settle();
    // 100 less the 88-point gutter is 12, so the least viewport of 80 applies.
    EXPECT_EQ(editor->timelineUi()->tlViewportW(), 80);
}

TEST_F(TimelineView, ThePlayheadIsFollowedInJumpsAndZoomKeepsTheLeftEdge) {
    openTimeline(timelineOf({clipRecord(clipA, 0, 30)}));
    TimelineWindow w(*editor, {889, 320});  // 800 points of lanes
    auto* scroller = w.scroller();
    ASSERT_EQ(scroller->width(), 800);
    auto origin = [&] { return scroller->property("originX").toDouble(); };
    struct Step {
        double playhead, origin, scrollX;
    };
    // 11 s is at 770, past 800 - 40, so the view jumps to 770 - 200 = 570. 10.8 s is at 756, well
    // inside the new view, and nothing moves. 0.5 s lies left of it and brings the view back to 0.
    for (const Step& s : {Step{11, 570, 600}, Step{10.8, 570, 600}, Step{0.5, 0, 0}}) {
        editor->core()->setPlayhead(s.playhead);
        w.settle();
        EXPECT_EQ(origin(), s.origin) << s.playhead;
        EXPECT_EQ(editor->timelineUi()->tlScrollX(), s.scrollX) << s.playhead;
    }
    auto* playhead = w.find("playhead");
    EXPECT_EQ(playhead->x(), 0.5 * 70);

    // 1340 is the last offset at this zoom, 2140 - 800, so shrinking the document must pull the
    // view back.
    w.scrollTo(1340);
    settle();
    w.timeline()->zoomOut();
    w.settle();
    // The window's settle() handles the scene, and the fixture's handles the editor's own deferred
    // work, here the saved view state read below.
    settle();
    EXPECT_NEAR(editor->core()->pxPerSec(), 46.666666, 1e-5);
    // At 46.67 points per second the document is 1440 wide, so the offset is held to 1440 - 800 =
    // 640. The editor sees it rounded to 660.
    EXPECT_EQ(origin(), 640);
    EXPECT_EQ(editor->timelineUi()->tlScrollX(), 660);
    const auto saved = editor_model::ViewStateStore::read(projectPath);
    ASSERT_TRUE(saved.has_value());
    EXPECT_NEAR(saved->pxPerSec, 46.666666, 1e-5);

    // Zooming in with the playhead near the right edge leaves it off screen.
    w.scrollTo(0);
    editor->core()->setPxPerSec(70);
    // 10.5 * 70 = 735 is inside the 760 limit, so setting the playhead causes no jump that would
    // disturb the check.
    editor->core()->setPlayhead(10.5);
    w.settle();
    ASSERT_EQ(origin(), 0);
    w.timeline()->zoomIn();
    w.settle();
    EXPECT_EQ(origin(), 0);
    // Zoomed in, the playhead is at 10.5 * 105 = 1102.5, beyond the 800 visible. Zooming alone
    // does not follow it; the next move of the playhead does.
    EXPECT_GT(10.5 * editor->core()->pxPerSec(), scroller->width());
    editor->core()->setPlayhead(10.6);
    w.settle();
    EXPECT_GT(origin(), 0);
}

TEST_F(TimelineView, ToolbarHelpTextsCountAndTheActiveToolsFill) {
    openTimeline(timelineOf({}));
    TimelineWindow w(*editor);
    const std::vector<std::pair<const char*, const char*>> helps{
        {"toolSelect", "Select (V)"},
        {"toolRazor", "Blade — click a clip to split (B)"},
        {"actionSplit", "Split at playhead (S)"},
        {"actionDelete", "Delete selected (⌫)"},
        {"actionRippleDelete", "Ripple delete — remove & close gap (⇧⌫)"},
        {"actionAddText", "Add text at playhead"},
        {"actionAddMarker", "Add marker at playhead (M)"},
        {"snapSwitch", "Snapping on"},
        {"branchChip", "Switch branch"},
    };
    for (const auto& [name, help] : helps) {
        // The texts hold dashes and key symbols beyond Latin-1, so they are decoded as UTF-8.
        EXPECT_EQ(w.find(name)->property("toolTipText").toString(), QString::fromUtf8(help)) << name;
    }
    click(w.window(), w.find("snapSwitch"));
    EXPECT_EQ(w.find("snapSwitch")->property("toolTipText").toString(), QStringLiteral("Snapping off"));
    EXPECT_EQ(textOf(w.find("clipCount")), QStringLiteral("0 clips"));
    EXPECT_EQ(textOf(w.find("branchChipText")), QStringLiteral("main"));

    // Reads the button's fill 3 points from its left edge at half height, clear of the icon in the
    // middle. It grabs a new image at each call, so it shows the state after the latest click.
    auto fillAt = [&](const char* name) {
        auto* button = w.find(name);
        return pixel(w.grab(), button->mapToScene(QPointF(3, button->height() / 2)).x(),
                     button->mapToScene(QPointF(3, button->height() / 2)).y());
    };
    EXPECT_EQ(fillAt("toolSelect"), ink(shell::uikit::ink::bgHover));
    // Checking the other button too shows that the fill moves with the active tool and is not on
    // both.
    EXPECT_NE(fillAt("toolRazor"), ink(shell::uikit::ink::bgHover));
    click(w.window(), w.find("toolRazor"));
    EXPECT_EQ(editor->timelineUi()->toolMode(), QStringLiteral("razor"));
    EXPECT_EQ(fillAt("toolRazor"), ink(shell::uikit::ink::bgHover));
    EXPECT_NE(fillAt("toolSelect"), ink(shell::uikit::ink::bgHover));

    // The slider's knob follows the buttons.
    click(w.window(), w.find("zoomIn"));
    EXPECT_EQ(editor->core()->pxPerSec(), 105);
    // The knob is compared with the mapping for 105, which is 70 * 1.5, so the slider has to track
    // a zoom it did not cause.
    EXPECT_NEAR(w.find("zoomSlider")->property("value").toDouble(), sliderFromZoom(105), 1e-9);
    // By now snapping, the tool and the zoom have all been changed by clicks, and none of them may
    // count as an edit.
    EXPECT_FALSE(editor->model().canUndo());
    w.save("toolbar.png");
}

TEST_F(TimelineView, TheBranchChipOpensItsMenuWhichClosesOnEscapeOrAPressOutside) {
    auto& e = openTimeline();
    TimelineWindow w(e);
    // A popup is an object that need not be among the window's visible items, so it is looked up
    // through the object tree.
    auto* popup = w.panel()->findChild<QObject*>(QStringLiteral("branchMenuPopup"));
    ASSERT_NE(popup, nullptr);
    click(w.window(), w.find("branchChip"));
    w.settle();
    EXPECT_TRUE(e.versionsUi()->showTimelineBranch());
    EXPECT_TRUE(popup->property("opened").toBool() || popup->property("visible").toBool());
    QTest::keyClick(&w.window(), Qt::Key_Escape);
    // The wait ends as soon as the condition holds; the long limit matters on a slow machine
    // alone. The editor's flag and the popup's visibility are awaited separately, because the
    // popup may take time to fade.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !e.versionsUi()->showTimelineBranch(); }, 60'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 60'000));
    click(w.window(), w.find("branchChip"));
    w.settle();
    ASSERT_TRUE(e.versionsUi()->showTimelineBranch());
    // The popup must be fully open before the press outside, or the press could land while it is
    // still appearing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 60'000));
    // A point away from both the chip and its menu.
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !e.versionsUi()->showTimelineBranch(); }, 60'000));
}

TEST_F(TimelineView, DeleteButtonsIgnoreClicksUntilSomethingIsSelected) {
    auto& e = openTimeline();
    TimelineWindow w(e);
    click(w.window(), w.find("actionDelete"));
    click(w.window(), w.find("actionRippleDelete"));
    EXPECT_EQ(e.model().clips().size(), 3);
    e.model().selectOnly(idOf(clipB));
    // Lets the buttons' enabled state catch up with the selection before the click.
    w.settle();
    click(w.window(), w.find("actionDelete"));
    EXPECT_EQ(e.model().clips().size(), 2);
    EXPECT_EQ(textOf(w.find("clipCount")), QStringLiteral("2 clips"));
}

TEST_F(TimelineView, TheRulerScrubsWhileHoverTracksThePointersTime) {
    auto& e = openTimeline();  // 6 s
    TimelineWindow w(e);
    e.core()->setPlaying(true);
    fakePlayer->playing = true;
    fakePlayer->seeks.clear();
    // 12 points down is inside the ruler, which takes up the top 24 points of the scroller.
    const int y = 12 + static_cast<int>(w.scroller()->mapToScene(QPointF(0, 0)).y());
    QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(w.sceneX(350)), y));
    EXPECT_FALSE(e.core()->isPlaying());
    // The press scrubs at once, without a move: 350 / 70 = 5 s. It also stops playback.
    EXPECT_EQ(e.core()->playhead(), 5.0);
    EXPECT_EQ(fakePlayer->seeks, std::vector<std::int64_t>{3000});
    // With the button still held the drag goes on, even left of the start, where it is held to 0.
    // 1000 / 70 is about 14.3 s and is held to the 6 s end.
    QTest::mouseMove(&w.window(), QPoint(static_cast<int>(w.sceneX(-50)), y));
    EXPECT_EQ(e.core()->playhead(), 0);
    QTest::mouseMove(&w.window(), QPoint(static_cast<int>(w.sceneX(1000)), y));
    EXPECT_EQ(e.core()->playhead(), 6);
    // Ends the drag, so that the moves below count as hovering.
    QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(w.sceneX(1000)), y));

    // 20 points below the ruler, in the first lane. Hovering there sets the pointer's time and
    // leaves the playhead alone.
    const int laneY = static_cast<int>(w.scroller()->mapToScene(QPointF(0, 24 + 20)).y());
    QTest::mouseMove(&w.window(), QPoint(static_cast<int>(w.sceneX(140)), laneY));
    w.settle();
    EXPECT_EQ(e.timelineUi()->localCursorTime(), 2.0);
    QTest::mouseMove(&w.window(), QPoint(5, 5));
    w.settle();
    // Outside the lanes there is no pointer time, which is written as -1.
    EXPECT_EQ(e.timelineUi()->localCursorTime(), -1);

    // Empty lane space takes no click.
    e.seekTo(1);
    const auto toolBefore = e.timelineUi()->toolMode();
    // x = 900 is about 12.9 s, well past the last clip at 6 s, so the click meets empty lane.
    QTest::mouseClick(&w.window(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(static_cast<int>(w.sceneX(900)), static_cast<int>(w.scroller()->mapToScene(QPointF(0, 40)).y())));
    w.settle();
    EXPECT_EQ(e.core()->playhead(), 1);
    EXPECT_EQ(e.timelineUi()->toolMode(), toolBefore);
    EXPECT_FALSE(e.model().selected().has_value());
}

TEST_F(TimelineView, MarkerFlagsSitTellTheirNameSeekAndOfferTheirMenu) {
    auto& e = openTimeline(timelineOf({clipRecord(clipA, 0, 6)}, {ffi::FfiMarker{markerId, 2.0, "", "#FFFFFF"}}));
    TimelineWindow w(e);
    auto* flag = w.find(QStringLiteral("markerFlag:") + QString::fromLatin1(markerId).toLower());
    ASSERT_NE(flag, nullptr);
    // The marker's time is at 2 * 70 = 140, and the flag starts 5 points to its left.
    EXPECT_EQ(flag->x(), 135);
    EXPECT_EQ(flag->property("tipText").toString(), QStringLiteral("Marker"));
    // Taken from the object name, so it has the exact spelling the menus' names use.
    const QString flagId = flag->objectName().mid(QStringLiteral("markerFlag:").size());

    // White, then orange for a colour text that names none (which is kept).
    auto symbolPixel = [&] {
        // A point inside the flag's symbol. The lambda holds the variable by reference, so it
        // follows a flag that is looked up again.
        const QPointF c = flag->mapToScene(QPointF(6, 5.5));
        return pixel(w.grab(), c.x(), c.y());
    };
    EXPECT_EQ(symbolPixel(), QColor(Qt::white));
    auto markers = e.model().markers();
    markers[0].color = QStringLiteral("#zz");
    e.model().setMarkers(markers);
    w.settle();
    // Looked up again after the markers change, because the view may have replaced the old item.
    flag = w.find(QStringLiteral("markerFlag:") + flagId);
    EXPECT_EQ(symbolPixel(), QColor(0xFF, 0x9F, 0x0A));
    // Orange is a matter of drawing alone; the text the marker carries stays as it was.
    EXPECT_EQ(e.model().markers()[0].color, QStringLiteral("#zz"));
    w.save("marker-orange.png");

    e.renameMarker(e.model().markers()[0].id, QStringLiteral("Intro"));
    w.settle();
    flag = w.find(QStringLiteral("markerFlag:") + flagId);
    EXPECT_EQ(flag->property("tipText").toString(), QStringLiteral("Intro"));

    auto* menu = flag->findChild<QObject*>(QStringLiteral("markerMenu:") + flagId);
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        // A separator has no text to read, so it is recognised by its QML class and noted as a
        // dash, which lets one list check texts and order together.
        items << (item && item->inherits("QQuickMenuSeparator") ? QStringLiteral("—") : textOf(item));
    }
    EXPECT_EQ(items, (QStringList{"Rename…", "Color", "—", "Delete"}));
    auto* colours = flag->findChild<QObject*>(QStringLiteral("markerColorMenu:") + flagId);
    ASSERT_NE(colours, nullptr);
    QStringList colourItems;
    for (int i = 0; i < colours->property("count").toInt(); ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(colours, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        colourItems << textOf(item);
    }
    // The submenu must offer the palette's colours in the palette's order.
    EXPECT_EQ(colourItems, TimelineMarker::palette());

    // A click on the flag during playback seeks there and playback goes on.
    e.core()->setPlaying(true);
    fakePlayer->playing = true;
    // Moves away from the marker first, so that arriving at 2.0 can be the click's doing alone.
    // Unlike scrubbing, this seek leaves playback running.
    e.seekTo(5);
    click(w.window(), flag);
    EXPECT_EQ(e.core()->playhead(), 2.0);
    EXPECT_TRUE(e.core()->isPlaying());
    EXPECT_TRUE(fakePlayer->playing);
}

TEST_F(TimelineView, TheMKeyAddsAMarkerButNotWhileATextFieldHasTheKeys) {
    auto& e = openTimeline();
    TimelineWindow w(e);
    QTest::keyClick(&w.window(), Qt::Key_M);
    w.settle();
    // The timeline starts with one marker, and the key adds the second.
    EXPECT_EQ(e.model().markers().size(), 2);
    QQmlComponent component(&w.engine());
    component.setData("import QtQuick\nTextInput { width: 100; height: 20 }\n", QUrl(QStringLiteral("qrc:/input.qml")));
    std::unique_ptr<QQuickItem> input(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(input, nullptr);
    input->setParentItem(w.window().contentItem());
    // With the focus in a text field, M is a letter to type, so the shortcut must leave the count
    // at 2.
    input->forceActiveFocus();
    w.settle();
    QTest::keyClick(&w.window(), Qt::Key_M);
    w.settle();
    EXPECT_EQ(e.model().markers().size(), 2);
}

TEST_F(TimelineView, CollaboratorsShowPlayheadsPointersAndFaces) {
    auto& e = openTimeline();
    TimelineWindow w(e);
    EXPECT_FALSE(shown(w.find("collaboratorFaces")));
    EXPECT_FALSE(shown(w.find("facesSeparator")));
    // The second peer's pointer time is -1, so it gets a playhead and a face but no visible
    // pointer.
    e.collabUi()->setCollabPeers({ffi::FfiPeer{"p1", "Ana Lopez", true, 1.0, "", 2.0},
                                  ffi::FfiPeer{"p2", "", true, 3.0, "", -1}});
    // The marks glide into place over 0.1 s.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Looked up on each try, since the item may not exist yet. It comes to rest at 2 * 70 =
        // 140.
        auto* pointer = w.find("peerPointer:p1");
        return pointer != nullptr && pointer->x() == 140;
    }, 60'000));
    w.settle();
    EXPECT_EQ(w.findPrefixed("peerPlayhead:").size(), 2U);
    EXPECT_TRUE(shown(w.find("peerPointer:p1")));
    EXPECT_FALSE(shown(w.find("peerPointer:p2")));
    EXPECT_EQ(textOf(w.find("peerTag:p1")), QStringLiteral("Ana Lopez"));
    EXPECT_EQ(w.find("peerPointer:p1")->x(), 140);
    EXPECT_EQ(textOf(w.find("faceInitials:p1")), QStringLiteral("AL"));
    EXPECT_EQ(textOf(w.find("faceInitials:p2")), QStringLiteral("?"));
    EXPECT_EQ(w.find("face:p1")->property("toolTipText").toString(), QStringLiteral("Ana Lopez"));
    EXPECT_EQ(w.find("face:p2")->property("toolTipText").toString(), QStringLiteral("Collaborator"));
    EXPECT_TRUE(shown(w.find("facesSeparator")));
    w.save("collaborators.png");

    e.collabUi()->setCollabPeers({ffi::FfiPeer{"p3", "", true, 0, "", 3.0}});
    w.settle();
    // The new list replaces the old one, and a peer without a name is tagged with the fallback
    // word.
    EXPECT_EQ(textOf(w.find("peerTag:p3")), QStringLiteral("peer"));
}

// The clips whose body meets the drawing window, counted from the model alone.
std::set<QString> clipsInWindow(EditorController& e) {
    const double pps = e.core()->pxPerSec();
    const auto window = drawingWindow(e.timelineUi()->tlScrollX(), e.timelineUi()->tlViewportW());
    std::set<QString> out;
    for (const auto& clip : e.model().clips()) {
        // The body's inset and least width are written out here and not taken from the geometry
        // functions, so a mistake there cannot cancel itself out.
        const double x = clip->start * pps + 1;
        const double w = std::max(12.0, clip->duration * pps - 2);
        // Both ends are inclusive: a clip that just touches the window counts as meeting it.
        if (x <= window.end() && x + w >= window.start) out.insert(clip->id.toString(QUuid::WithoutBraces));
    }
    return out;
}

std::set<QString> liveClipViews(TimelineWindow& w) {
    std::set<QString> out;
    // Drops the "clip:" prefix, which leaves the id in the same form as clipsInWindow returns, so
    // the two sets compare directly.
    for (auto* item : w.findPrefixed("clip:")) out.insert(item->objectName().mid(5));
    return out;
}

TEST_F(TimelineView, OnlyClipsMeetingTheDrawingWindowHaveViews) {
    auto& e = openTimeline(manyClips(2000));
    TimelineWindow w(e, {1600, 600});
    const auto start = liveClipViews(w);
    EXPECT_EQ(start, clipsInWindow(e));
    // About 250 clips stand in each of the 8 rows, and the window spans roughly 30 s of them, so
    // the live views are a small share of the 2000.
    EXPECT_LT(start.size(), 200U);
    std::set<QQuickItem*> items;
    for (auto* i : w.findPrefixed("clip:")) items.insert(i);

    // 29 rounds to offset 0, so the drawing window does not move. Comparing the item pointers, not
    // the ids, shows that the views were kept and not made again.
    w.scrollTo(29);
    std::set<QQuickItem*> after;
    for (auto* i : w.findPrefixed("clip:")) after.insert(i);
    EXPECT_EQ(after, items) << "no view made or destroyed within a step";

    // Visits 51 places across 40 viewport widths. Stops of 1200 are shorter than the window, so no
    // stretch is passed over, and both the arrival and the removal of views are checked.
    for (double origin = 0; origin < e.timelineUi()->tlViewportW() * 40; origin += 1200) {
        w.scrollTo(origin);
        EXPECT_EQ(liveClipViews(w), clipsInWindow(e)) << origin;
    }
    // Far past the end, so the scroller holds it to the last offset, where the sets must still
    // agree.
    w.scrollTo(1e12);
    EXPECT_EQ(liveClipViews(w), clipsInWindow(e));
    w.scrollTo(0);
    EXPECT_EQ(liveClipViews(w).size(), start.size());
    w.save("many-clips.png");
}

TEST_F(TimelineView, FarIntoALongTimelineBodiesKeepTheirOnePointInset) {
    auto& e = openTimeline(timelineOf({clipRecord(clipA, 10'800, 1), clipRecord(clipB, 10'801, 5)}));
    e.core()->setPxPerSec(600);
    TimelineWindow w(e);
    // 10,800 s * 600 = 6,480,000, so clip A's start is exactly at the left edge. At this size a
    // 32-bit float moves in steps of half a point, which leaves little room for error in the
    // one-point inset.
    w.scrollTo(6'480'000);
    ASSERT_EQ(w.scroller()->property("originX").toDouble(), 6'480'000);
    auto* a = w.find(QStringLiteral("clip:") + QString::fromLatin1(clipA).toLower());
    auto* b = w.find(QStringLiteral("clip:") + QString::fromLatin1(clipB).toLower());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const double origin = w.scroller()->mapToScene(QPointF(0, 0)).x();
    EXPECT_EQ(a->mapToScene(QPointF(0, 0)).x() - origin, 1);
    EXPECT_EQ(b->mapToScene(QPointF(0, 0)).x() - origin, 601);
    // A is 600 - 2 = 598 wide and ends at 599; B's body begins at 601. The one-point insets of the
    // two neighbours make up the gap of 2.
    EXPECT_EQ(b->mapToScene(QPointF(0, 0)).x() - (a->mapToScene(QPointF(0, 0)).x() + a->width()), 2);
}

TEST_F(TimelineView, TheEditorWindowShowsTheTimelineFrame) {
    // Uses the whole editor window, with many clips, a peer and markers with and without a name,
    // so that the saved picture shows the parts together.
    auto& e = openTimeline(manyClips(2000));
    e.core()->setPlayhead(12.5);
    e.collabUi()->setCollabPeers({ffi::FfiPeer{"p1", "Ana Lopez", true, 6.0, "", 9.0}});
    auto markers = e.model().markers();
    markers.append({QUuid::createUuid(), 4.0, QStringLiteral("Intro"), QStringLiteral("#22C55E")});
    markers.append({QUuid::createUuid(), 16.0, QString(), QStringLiteral("#F97316")});
    e.model().setMarkers(markers);
    EditorWindow w(e);
    ASSERT_NE(w.find("timelineToolbar"), nullptr);
    EXPECT_EQ(textOf(w.find("clipCount")), QStringLiteral("2000 clips"));
    // Longer than the 0.1 s in which the peers' marks glide, so they are at rest in the picture.
    QTest::qWait(150);
    w.settle();
    std::filesystem::create_directories(KESTROVA_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(w.grab().save(QString::fromLatin1(KESTROVA_TEST_ARTIFACTS_DIR) + QLatin1String("/timeline-frame.png")));
}

}  // namespace
}  // namespace kestrova::timeline::testing
