/*
 * Opens the editor in a real window over a fake engine, sends it mouse and key events, and checks
 * both the items on screen and the state behind them. A test usually opens an editor, builds an
 * EditorWindow on it, acts, lets the window settle, and then looks items up by object name. Work
 * that passes through the engine's worker needs the fixture's settle() before the window's, or the
 * window would settle on the old state. Table-driven tests that change the editor open a fresh one
 * with its own window for each case, so undo steps, selection and sizes do not carry over.
 */
#include "editor_test_support.hpp"
#include "shell/uikit/ink.hpp"
#include "versions/review_host.hpp"

#include <QColor>

namespace kestrova::timeline::testing {
namespace {

using editor_model::EditorTab;
using shell::test::centreOf;
using shell::test::click;
using shell::test::shown;
using shell::test::textOf;
using versions::ReviewHost;

// Adds a timeline with linked clips to the shared fixture, and small readers for properties that
// QML items expose only by name.
class EditorView : public EditorTest {
protected:
    // Clips A and B both cover 0 to 2 and share the link "L1"; clip C covers 2 to 4 alone. Edits
    // that follow links thus hit A and B together, and a gap closed at the front shows as C moving
    // from 2 to 0. The one marker, "cut", stands at 1.5.
    EditorController& openLinked() {
        // A video clip with its sound, linked, and a lone clip after them.
        auto video = clipRecord(clipA, 0, 2);
        video.link_id = "L1";
        auto audio = clipRecord(clipB, 0, 2, "audio");
        audio.link_id = "L1";
        return open(timelineOf({video, audio, clipRecord(clipC, 2, 2)}, {ffi::FfiMarker{markerId, 1.5, "cut", "#22C55E"}}));
    }
    static bool inScrollView(QQuickItem* item) {
        // Starts at the item itself and climbs the visual parents, not the QObject owners, since
        // it is the visual tree that decides what scrolls.
        for (QQuickItem* p = item; p != nullptr; p = p->parentItem()) {
            if (p->objectName() == QLatin1String("tabScroll")) return true;
        }
        return false;
    }
    static QColor colourOf(QQuickItem* item) { return item->property("color").value<QColor>(); }
    static QColor tintOf(QQuickItem* button) { return button->property("tint").value<QColor>(); }
};

TEST_F(EditorView, TheWholeWindowWithItsAreas) {
    auto& e = open();
    EditorWindow w(e);
    for (const char* name : {"topBar", "editorProjectName", "leftPanel", "tabStrip", "leftResizeHandle", "previewStage",
                             "transportBar", "rightResizeHandle", "chatPanel", "timelineResizeHandle", "timelinePanel",
                             "mediaPanel"}) {
        EXPECT_TRUE(shown(w.find(name))) << name;
    }
    EXPECT_EQ(textOf(w.find("editorProjectName")), QStringLiteral("Trip"));
    EXPECT_EQ(textOf(w.find("clipCount")), QStringLiteral("3 clips"));
    EXPECT_FALSE(shown(w.find("loadErrorBanner")));
    EXPECT_FALSE(shown(w.find("notSavedLabel")));
    // These three starting sizes are the base for the sums in the handle-dragging test below.
    EXPECT_EQ(w.find("leftPanel")->width(), 300);
    EXPECT_EQ(w.find("timelinePanel")->height(), 320);
    EXPECT_EQ(w.find("chatPanel")->width(), 300);
    w.save("editor.png");
}

TEST_F(EditorView, TheTabStripListsSixTabsAndUnderlinesOnlyTheSelectedOne) {
    auto& e = open();
    EditorWindow w(e);
    const std::vector<std::pair<const char*, const char*>> tabs = {
        {"media", "Media"}, {"review", "Review"}, {"versions", "Versions"},
        {"collab", "Collab"}, {"properties", "Properties"}, {"canvas", "Canvas"}};
    // Starts below zero so that a first tab at x = 0 still passes; after that each tab must lie
    // strictly to the right of the one before.
    double lastX = -1;
    for (const auto& [name, help] : tabs) {
        auto* button = w.find(QStringLiteral("tab:") + QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->property("help").toString(), QString::fromLatin1(help));
        const double x = button->mapToScene(QPointF(0, 0)).x();
        EXPECT_GT(x, lastX) << name;
        lastX = x;
    }
    // Clicks each tab in turn and probes all six underlines in one grabbed picture, so a bar that
    // stays lit after its tab is left fails too.
    for (const auto& [name, help] : tabs) {
        click(w.window(), w.find(QStringLiteral("tab:") + QString::fromLatin1(name)));
        w.settle();
        EXPECT_EQ(e.core()->tabName(), QString::fromLatin1(name));
        const QImage picture = w.grab();
        for (const auto& [other, ignored] : tabs) {
            auto* bar = w.find(QStringLiteral("tabUnderline:") + QString::fromLatin1(other));
            const QPoint probe = centreOf(bar);
            // The pixel is judged by lightness (0 to 255) with a wide gap between the limits, so
            // the test does not depend on the exact theme colours.
            const QColor pixel = picture.pixelColor(probe);
            // The string_view makes this a comparison of text; two const char pointers would be
            // compared by address.
            if (std::string_view(other) == name) {
                EXPECT_GT(pixel.lightness(), 180) << name << " underline of " << other;
            } else {
                EXPECT_LT(pixel.lightness(), 100) << name << " underline of " << other;
            }
        }
    }
}

TEST_F(EditorView, OnlyTheVersionsTabIsOutsideTheScrollView) {
    auto& e = open();
    EditorWindow w(e);
    const std::vector<std::pair<const char*, const char*>> contents = {
        {"media", "mediaPanel"},       {"review", "reviewTab"},    {"versions", "versionsTab"},
        {"collab", "collabTab"},       {"properties", "propertiesTab"}, {"canvas", "canvasTab"}};
    for (const auto& [tab, content] : contents) {
        e.selectTab(QString::fromLatin1(tab));
        w.settle();
        auto* item = w.find(content);
        ASSERT_TRUE(shown(item)) << content;
        EXPECT_EQ(inScrollView(item), std::string_view(tab) != "versions") << tab;
    }
}

// One key press: setup runs once the window exists, then the key is sent, and check runs after the
// window has settled.
struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::function<void(EditorController&)> setup;
    std::function<void(EditorController&)> check;
};

TEST_F(EditorView, ShortcutsActOnTheModel) {
    // QUuid writes its text in lower case, so it is raised to capitals to match the clip
    // constants.
    auto clipIds = [](EditorController& e) {
        QStringList out;
        for (const auto& c : e.model().clips()) out << c->id.toString(QUuid::WithoutBraces).toUpper();
        return out;
    };
    const QString a = QString::fromLatin1(clipA), b = QString::fromLatin1(clipB), c = QString::fromLatin1(clipC);
    // Expected results follow from openLinked(). Deleting A or B takes its linked partner along
    // and leaves only C. A split at 3.0 cuts C, which covers 2 to 4, and gives four clips; at 2.01
    // it is only 0.01 from C's start and the count stays three.
    const std::vector<KeyCase> cases = {
        {"backspace deletes with links", Qt::Key_Backspace, Qt::NoModifier,
         [&](EditorController& e) { e.model().selectOnly(idOf(clipA)); },
         [&](EditorController& e) { EXPECT_EQ(clipIds(e), QStringList{c}); }},
        {"delete deletes with links", Qt::Key_Delete, Qt::NoModifier,
         [&](EditorController& e) { e.model().selectOnly(idOf(clipB)); },
         [&](EditorController& e) { EXPECT_EQ(clipIds(e), QStringList{c}); }},
        {"b picks the blade", Qt::Key_B, Qt::NoModifier, [](EditorController&) {},
         [](EditorController& e) { EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("razor")); }},
        {"v picks the selection tool", Qt::Key_V, Qt::NoModifier,
         [](EditorController& e) { e.timelineUi()->setToolMode(QStringLiteral("razor")); },
         [](EditorController& e) { EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("select")); }},
        {"s splits at the playhead", Qt::Key_S, Qt::NoModifier,
         [](EditorController& e) { e.core()->setPlayhead(3.0); },
         [](EditorController& e) { EXPECT_EQ(e.model().clips().size(), 4); }},
        {"s just inside a clip's start splits nothing", Qt::Key_S, Qt::NoModifier,
         [](EditorController& e) { e.core()->setPlayhead(2.01); },
         [](EditorController& e) {
             EXPECT_EQ(e.model().clips().size(), 3);
             EXPECT_TRUE(e.model().canUndo()) << "the split still records its undo step";
         }},
        {"shift+backspace ripple-deletes", Qt::Key_Backspace, Qt::ShiftModifier,
         [&](EditorController& e) { e.model().selectOnly(idOf(clipA)); },
         [&](EditorController& e) {
             // ASSERT leaves only this lambda, but that is enough to keep the index below from
             // reading an empty list.
             ASSERT_EQ(clipIds(e), QStringList{c});
             EXPECT_EQ(e.model().clips()[0]->start, 0) << "the gap closed";
         }},
        {"ctrl+z undoes", Qt::Key_Z, Qt::ControlModifier,
         [&](EditorController& e) {
             e.model().selectOnly(idOf(clipC));
             e.model().deleteSelected();
         },
         [&](EditorController& e) { EXPECT_EQ(e.model().clips().size(), 3); }},
        {"ctrl+shift+z redoes", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier,
         [&](EditorController& e) {
             // The undo is what gives redo something to do: C is deleted, brought back, and the
             // key must delete it again, leaving A and B.
             e.model().selectOnly(idOf(clipC));
             e.model().deleteSelected();
             e.model().undo();
         },
         [&](EditorController& e) { EXPECT_EQ(clipIds(e), (QStringList{a, b})); }},
        {"ctrl+z with nothing to undo changes nothing", Qt::Key_Z, Qt::ControlModifier, [](EditorController&) {},
         [&](EditorController& e) { EXPECT_EQ(clipIds(e), (QStringList{a, b, c})); }},
        {"m adds a marker at the playhead", Qt::Key_M, Qt::NoModifier,
         [](EditorController& e) { e.core()->setPlayhead(2.5); },
         [&](EditorController& e) {
             EXPECT_EQ(clipIds(e), (QStringList{a, b, c}));
             // The marker at 1.5 was there before, so the new one is expected at index 1.
             ASSERT_EQ(e.model().markers().size(), 2);
             EXPECT_EQ(e.model().markers()[1].time, 2.5);
         }},
    };
    // The window is destroyed at the end of each pass, before openLinked() runs again, so it never
    // outlives the editor it shows.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& e = openLinked();
        EditorWindow w(e);
        k.setup(e);
        QTest::keyClick(&w.window(), k.key, k.modifiers);
        w.settle();
        k.check(e);
    }
}

TEST_F(EditorView, KeysTypedIntoATextFieldStayInTheField) {
    auto& e = openLinked();
    EditorWindow w(e);
    // With A selected, a Backspace that reached the shortcuts would delete A and B, so the clip
    // count at the end would reveal it.
    e.model().selectOnly(idOf(clipA));
    e.startRenamingMarker(QString::fromLatin1(markerId));
    w.waitForOverlays();
    auto* field = w.find("renameMarkerField");
    ASSERT_TRUE(shown(field));
    // The named field wraps the item that takes the typing; keyboard focus has to be on that inner
    // item.
    auto* input = field->property("input").value<QQuickItem*>();
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->hasActiveFocus());
    // End puts the cursor behind "cut", Backspace leaves "cu", and the S key types a letter,
    // giving "cus".
    QTest::keyClick(&w.window(), Qt::Key_End);
    QTest::keyClick(&w.window(), Qt::Key_Backspace);
    QTest::keyClick(&w.window(), Qt::Key_S);
    w.settle();
    EXPECT_EQ(e.timelineUi()->renameMarkerField(), QStringLiteral("cus"));
    EXPECT_EQ(e.model().clips().size(), 3);
    w.save("editor-rename.png");
}

// Checks the test for text fields directly, without a window: it has to accept both editable Qt
// Quick types, refuse plain Text although it shows text, and cope with null, which is what a
// window without a focused item reports.
TEST_F(EditorView, TextFieldsOfEveryKindHoldTheKeys) {
    auto& e = make(threeClips());
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nItem { TextInput {} TextEdit {} Text {} Rectangle {} }\n", QUrl());
    // Declared after the engine and the component, so it is destroyed before them; QML objects
    // must not outlive their engine.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr);
    const auto children = qobject_cast<QQuickItem*>(root.get())->childItems();
    ASSERT_EQ(children.size(), 4);
    EXPECT_TRUE(e.isTextInput(children[0]));
    EXPECT_TRUE(e.isTextInput(children[1]));
    EXPECT_FALSE(e.isTextInput(children[2]));
    EXPECT_FALSE(e.isTextInput(children[3]));
    EXPECT_FALSE(e.isTextInput(nullptr));
}

TEST_F(EditorView, NoShortcutActsWhileTheSettingsAreOpen) {
    auto& e = openLinked();
    EditorWindow w(e);
    e.model().selectOnly(idOf(clipA));
    click(w.window(), w.find("settingsButton"));
    w.settle();
    EXPECT_TRUE(e.core()->showSettings());
    // Backspace or Delete would remove the linked pair and B would switch to the razor, so the
    // clip count and the tool mode below show whether a key got through.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_S, Qt::Key_B}) QTest::keyClick(&w.window(), key);
    w.settle();
    EXPECT_EQ(e.model().clips().size(), 3);
    EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("select"));
    // Close brings the keys back.
    click(w.window(), w.find("settingsClose"));
    // The closing overlay has to be gone before B is sent, or the key could still be held back.
    w.waitForOverlays();
    EXPECT_FALSE(e.core()->showSettings());
    QTest::keyClick(&w.window(), Qt::Key_B);
    w.settle();
    EXPECT_EQ(e.timelineUi()->toolMode(), QStringLiteral("razor"));
}

TEST_F(EditorView, DraggingTheHandlesResizesWithinTheirRanges) {
    struct Case {
        const char* handle;
        QPoint move;
        double expected;
    };
    // From the starting sizes 300, 300 and 320: left 300 + 400 = 700 is capped at 520, and 300 -
    // 1000 is raised to 220. The right handle sits on its panel's left edge, so moving it 100 to
    // the left widens the panel to 400. Moving the timeline handle up adds height: 320 + 500 = 820
    // is capped at 560, and 320 - 500 is raised to 180.
    const Case cases[] = {{"leftResizeHandle", {400, 0}, 520},   {"leftResizeHandle", {-1000, 0}, 220},
                          {"rightResizeHandle", {-100, 0}, 400}, {"timelineResizeHandle", {0, -500}, 560},
                          {"timelineResizeHandle", {0, 500}, 180}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        auto& e = open();
        EditorWindow w(e);
        auto* handle = w.find(c.handle);
        ASSERT_NE(handle, nullptr);
        const QPoint start = centreOf(handle);
        QTest::mousePress(&w.window(), Qt::LeftButton, Qt::NoModifier, start);
        // Moves in ten steps, as a hand would, because a single jump would not show that the size
        // is worked out from the base at every step. The first step of a 400 pixel drag is 40
        // pixels, already enough to set the base.
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(&w.window(), start + c.move * i / 10);
            if (i == 1) {
                const bool running = std::string_view(c.handle) == "leftResizeHandle"    ? e.layout()->leftResizeBase().has_value()
                                     : std::string_view(c.handle) == "rightResizeHandle" ? e.layout()->rightResizeBase().has_value()
                                                                                         : e.layout()->resizeBase().has_value();
                EXPECT_TRUE(running) << "the base is there while the drag runs";
            }
        }
        QTest::mouseRelease(&w.window(), Qt::LeftButton, Qt::NoModifier, start + c.move);
        w.settle();
        const double value = std::string_view(c.handle) == "leftResizeHandle"    ? e.layout()->leftPanelWidth()
                             : std::string_view(c.handle) == "rightResizeHandle" ? e.layout()->rightPanelWidth()
                                                                                 : e.layout()->timelineHeight();
        EXPECT_EQ(value, c.expected);
        // All three bases must be empty after the release, whichever handle was dragged; a base
        // left behind would count as a drag still running.
        EXPECT_FALSE(e.layout()->leftResizeBase().has_value());
        EXPECT_FALSE(e.layout()->rightResizeBase().has_value());
        EXPECT_FALSE(e.layout()->resizeBase().has_value());
    }
}

TEST_F(EditorView, TopBarControlsFollowTheEditorsState) {
    struct Case {
        const char* name;
        bool composition;
        bool live;
        bool shareEnabled;
        const char* shareText;
        bool exportEnabled;
    };
    // Export needs a built composition. Share needs either a composition or a review that is
    // already live, which is why the last case enables one button and not the other.
    const Case cases[] = {
        {"nothing built", false, false, false, "Share", false},
        {"built", true, false, true, "Share", true},
        {"nothing built, review live", false, true, true, "Review live", false},
    };
    const QColor muted = shell::uikit::toQColor(shell::uikit::ink::textMuted);
    const QColor secondary = shell::uikit::toQColor(shell::uikit::ink::textSecondary);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the editor opens, so the top bar is built with this state. The host is shared
        // by the whole process and is put back to idle after the loop.
        ReviewHost::shared().setState(c.live ? ReviewHost::State::live : ReviewHost::State::idle, {},
                                      QString::fromLatin1(projectPath));
        auto& e = open(threeClips(), c.composition);
        EditorWindow w(e);
        auto* share = w.find("shareButton");
        auto* exportButton = w.find("exportButton");
        ASSERT_NE(share, nullptr);
        ASSERT_NE(exportButton, nullptr);
        EXPECT_EQ(share->isEnabled(), c.shareEnabled);
        EXPECT_EQ(tintOf(share), c.shareEnabled ? secondary : muted);
        EXPECT_EQ(textOf(w.find("shareButtonText")), QString::fromLatin1(c.shareText));
        EXPECT_EQ(exportButton->isEnabled(), c.exportEnabled);
        EXPECT_EQ(tintOf(exportButton), c.exportEnabled ? secondary : muted);
        EXPECT_EQ(share->property("help").toString(),
                  QStringLiteral("Share this cut for client review (streams from this computer \u2014 no upload)"));
        // Clicked even when disabled: the click must then open nothing.
        click(w.window(), exportButton);
        EXPECT_EQ(e.exportUi()->showExportSheet(), c.exportEnabled);
        // An open sheet would lie over the top bar and take the click meant for the share button.
        e.exportUi()->setShowExportSheet(false);
        w.settle();
        // From here on, only exports asked for by the share button are counted.
        versionsHooks->exports.clear();
        click(w.window(), share);
        EXPECT_EQ(e.core()->tab() == EditorTab::review, c.shareEnabled);
        // Sharing a cut that is not yet live asks for exactly one export. With a live review the
        // click only goes to the review tab, and a disabled button does neither.
        EXPECT_EQ(versionsHooks->exports.size(), c.shareEnabled && !c.live ? 1u : 0u);
    }
    ReviewHost::shared().setState(ReviewHost::State::idle);
}

TEST_F(EditorView, TheExportSheetWorksTheEditorsExporter) {
    auto& e = open();
    EditorWindow w(e);
    ASSERT_NE(e.exporter(), nullptr);
    e.exportUi()->setShowExportSheet(true);
    w.settle();
    QObject* sheet = w.find("exportSheet");
    ASSERT_NE(sheet, nullptr);
    // Compares pointers: the sheet has to work on the editor's own exporter, not on a second one
    // that happens to look alike.
    EXPECT_EQ(sheet->property("exporter").value<QObject*>(), e.exporter());
    EXPECT_EQ(e.exporter()->property("projectName").toString(), e.projectName());
}

TEST_F(EditorView, ExportProgressAndTheDemoPill) {
    auto& e = open();
    EditorWindow w(e);
    e.exportUi()->setExporting(true);
    // 99.9% has to read 99%: the figure is cut off, not rounded, so 100% does not appear before
    // the export is done.
    e.exportUi()->setExportProgress(0.999);
    w.settle();
    EXPECT_FALSE(shown(w.find("exportButton")));
    EXPECT_EQ(textOf(w.find("exportProgressText")), QStringLiteral("Exporting 99%"));

    auto* director = e.demosUi()->demoDirector();
    auto engine = std::make_unique<HeldDemoEngine>();
    // The director takes ownership of the engine, so a plain pointer is kept to answer the plan
    // later. It is valid only while the director holds that engine.
    auto* held = engine.get();
    director->setEngine(std::move(engine));
    EXPECT_FALSE(shown(w.find("demoPill")));
    director->begin(QUrl::fromLocalFile("/srv/app"), {}, demos::DemoProvider{}, "A demo");
    // Planning starts some time after begin() returns, so the test waits on the event loop, for at
    // most 60 seconds, before it reads the pill.
    ASSERT_TRUE(QTest::qWaitFor([&] { return director->isPlanning(); }, 60000));
    w.settle();
    EXPECT_TRUE(shown(w.find("demoPill")));
    EXPECT_EQ(textOf(w.find("demoPillText")), QStringLiteral("Demo 10%"));
    held->answerPlan();
    w.settle();
    EXPECT_EQ(textOf(w.find("demoPillText")), QStringLiteral("Auto Demo"));
    // The pill stands in for the director's sheet: it hides while the sheet is open, returns when
    // the sheet closes during a run, and a click on it opens the sheet again.
    e.demosUi()->setShowDemoDirector(true);
    w.settle();
    EXPECT_FALSE(shown(w.find("demoPill")));
    w.waitForOverlays();
    click(w.window(), w.find("directorClose"));
    w.settle();
    EXPECT_FALSE(e.demosUi()->showDemoDirector());
    ASSERT_TRUE(shown(w.find("demoPill")));
    click(w.window(), w.find("demoPill"));
    EXPECT_TRUE(e.demosUi()->showDemoDirector());
}

TEST_F(EditorView, TheGearOpensTheSettingsAndTheBackdropClosesThem) {
    auto& e = open();
    EditorWindow w(e);
    fake::reset();
    click(w.window(), w.find("settingsButton"));
    w.waitForOverlays();
    EXPECT_TRUE(e.core()->showSettings());
    // The list is exact and ordered, so an added, missing or reordered engine call fails here.
    // Closing is checked in the same way and makes different calls.
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"settings_get", "auth_status", "engine_version"}));
    EXPECT_TRUE(shown(w.find("settingsTitle")));
    fake::reset();
    // This point lies near the lower left corner, outside the dialog, so the click lands on the
    // backdrop.
    shell::test::clickAt(w.window(), QPoint(20, 980));
    w.waitForOverlays();
    EXPECT_FALSE(e.core()->showSettings());
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"auth_status", "settings_get"}));
}

TEST_F(EditorView, ALoadFailureShowsTheBannerUntilRetryLoads) {
    // Has to be scripted before open(), because opening is what loads the timeline.
    fail("load_timeline", ffi::FfiError::Io("disk gone"));
    auto& e = open(std::nullopt);
    EditorWindow w(e);
    ASSERT_TRUE(shown(w.find("loadErrorBanner")));
    EXPECT_EQ(textOf(w.find("loadErrorMessage")),
              QStringLiteral("This project's timeline could not be loaded. Changes are not saved until it loads."));
    EXPECT_EQ(textOf(w.find("loadErrorDetail")), QStringLiteral("disk gone")) << "the engine's words, not its record";
    EXPECT_EQ(colourOf(w.find("loadErrorDetail")), shell::uikit::toQColor(shell::uikit::ink::textMuted));
    w.save("editor-load-error.png");
    // Replaces the scripted failure, so the load started by the retry button succeeds.
    answer("load_timeline", threeClips());
    click(w.window(), w.find("retryLoadButton"));
    w.settle();
    EXPECT_FALSE(shown(w.find("loadErrorBanner")));
    EXPECT_EQ(e.model().clips().size(), 3);
    EXPECT_EQ(textOf(w.find("clipCount")), QStringLiteral("3 clips"));
}

TEST_F(EditorView, ASaveFailureShowsNotSavedWithTheEnginesText) {
    auto& e = open();
    EditorWindow w(e);
    fail("save_timeline", ffi::FfiError::Io("read-only folder"));
    e.session().saveNow();
    // The save runs on the worker: the first settle brings its result back, the second lets the
    // window show it.
    settle();
    w.settle();
    auto* label = w.find("notSavedLabel");
    ASSERT_TRUE(shown(label));
    EXPECT_EQ(textOf(label), QStringLiteral("Not saved"));
    // The tooltip gives the error as a whole record, kind included, while the load banner shows
    // only the message inside it.
    EXPECT_EQ(label->property("help").toString(), QStringLiteral("Io(\"read-only folder\")"));
    EXPECT_EQ(colourOf(label), shell::uikit::toQColor(shell::uikit::ink::danger));
    EXPECT_LT(label->mapToScene(QPointF(0, 0)).x(), w.find("shareButton")->mapToScene(QPointF(0, 0)).x());
    // Drops the scripted failure, so the next save succeeds and must take the label away again.
    fake::reset();
    e.session().saveNow();
    settle();
    w.settle();
    EXPECT_FALSE(shown(label));
}

TEST_F(EditorView, TheRenameDialogSavesCancelsAndEndsOnEscape) {
    struct Case {
        const char* name;
        std::function<void(EditorWindow&)> act;
        QString expectedName;
        long expectedSaves;
    };
    // An empty name is accepted and saved as it is. Typing "x" without moving the cursor gives
    // "cutx", so the field opens with the cursor at the end and nothing selected. Cancel and
    // Escape keep "cut" and must not save.
    const Case cases[] = {
        {"save with an empty field",
         [](EditorWindow& w) {
             QTest::keyClick(&w.window(), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(&w.window(), Qt::Key_Backspace);
             click(w.window(), w.find("renameMarkerSave"));
         },
         QString(), 1},
        {"return saves", [](EditorWindow& w) { shell::test::typeText(w.window(), "x"); QTest::keyClick(&w.window(), Qt::Key_Return); },
         QStringLiteral("cutx"), 1},
        {"cancel", [](EditorWindow& w) { click(w.window(), w.find("renameMarkerCancel")); }, QStringLiteral("cut"), 0},
        {"escape", [](EditorWindow& w) { QTest::keyClick(&w.window(), Qt::Key_Escape); }, QStringLiteral("cut"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& e = open();
        EditorWindow w(e);
        // Clears the calls made while opening, so every save counted below comes from the dialog.
        fake::reset();
        e.startRenamingMarker(QString::fromLatin1(markerId));
        w.waitForOverlays();
        ASSERT_TRUE(shown(w.find("renameMarkerField")));
        c.act(w);
        // The dialog has to finish closing before settle() waits for the worker, so that a save it
        // started is included in the count.
        w.waitForOverlays();
        settle();
        EXPECT_FALSE(e.timelineUi()->markerEditing().has_value());
        EXPECT_EQ(e.model().markers()[0].name, c.expectedName);
        EXPECT_EQ(countCalls("save_timeline"), c.expectedSaves);
    }
}

}  // namespace
}  // namespace kestrova::timeline::testing
