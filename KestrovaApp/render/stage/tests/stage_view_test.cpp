/*
 * Puts the QML stage and transport bar in a real window and checks what they show for a given
 * editor state. Most of it runs without a composition; the last test decodes video and writes a
 * picture to disk. A test opens an editor, builds a StageHarness on it and finds items by object
 * name. Later changes to the model or a controller need processEvents() or a wait before the items
 * are read. The harness is local to the test, so its items go before the fixture's editor.
 */
#include "editor_test_support.hpp"
#include "player_fixture.hpp"
#include "render/stage/player_layer_view.hpp"
#include "render/stage/stage_controller.hpp"

#include <QDir>
#include <QQmlContext>

namespace kestrova::timeline::testing {
namespace {

using render::testing::numberedClip;
using render::testing::waitUntil;

// The stage and the transport bar of one editor in a window, as the editor lays them out.
class StageHarness {
public:
    // Builds the scene from inline QML. On a load error root stays null and find() returns null,
    // so a test asserts on root or on a found item before going on.
    StageHarness(EditorController& editor, QSize size) {
        // The import path and testEditor must be in place before the component is created: the QML
        // imports Kestrova.Render and binds both items' editor to testEditor.
        shell::uikit::addImportPath(engine);
        engine.rootContext()->setContextProperty(QStringLiteral("testEditor"), &editor);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Layouts
            import Kestrova.Render
            Item {
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    PreviewStage { objectName: "stage"; Layout.fillWidth: true; Layout.fillHeight: true; editor: testEditor }
                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: "#2A2A2A" }
                    TransportBar { objectName: "bar"; Layout.fillWidth: true; Layout.preferredHeight: implicitHeight; editor: testEditor }
                }
            }
        )",
                          QUrl(QStringLiteral("qrc:/stage_harness.qml")));
        root = qobject_cast<QQuickItem*>(component.create());
        if (root == nullptr) {
            // Reports each QML error as a test failure. ASSERT macros need a function returning
            // void, so they cannot be used in a constructor.
            for (const auto& error : component.errors()) ADD_FAILURE() << error.toString().toStdString();
            return;
        }
        window.resize(size);
        // This only places root in the scene and does not make the window its owner. The
        // destructor therefore deletes it, while the window and the engine still exist.
        root->setParentItem(window.contentItem());
        root->setSize(size);
        window.show();
    }
    ~StageHarness() { delete root; }

    template <class T = QQuickItem>
    T* find(const char* name) {
        return root ? root->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    QImage grab() {
        waitUntil([] { return false; }, std::chrono::milliseconds(50));
        return window.grabWindow();
    }

    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;
};

class StageView : public EditorTest {};

TEST_F(StageView, WithoutACompositionShowsThePlaceholderAndStillDrawsCaptions) {
    auto caption = clipRecord("5A2B3C4D-0000-4000-8000-00000000000A", 0, 5, "text");
    caption.text = std::string("Hello");
    caption.pos_x = 0.5;
    caption.pos_y = 0.5;
    auto& e = open(timelineOf({caption}), false);
    e.model().setBgColor(QStringLiteral("#336699"));
    StageHarness h(e, QSize(856, 700));
    ASSERT_NE(h.root, nullptr);
    auto* placeholder = h.find("previewPlaceholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(h.find("previewPlaceholderText")->property("text").toString(), QStringLiteral("Add clips to preview"));
    EXPECT_EQ(h.find("previewPlaceholderIcon")->property("name").toString(), QStringLiteral("play.rectangle"));
    EXPECT_EQ(h.find("previewPlaceholderIcon")->property("color").value<QColor>(),
              h.find("previewPlaceholderText")->property("color").value<QColor>());
    EXPECT_FALSE(h.find("previewPlayerView")->isVisible());
    EXPECT_EQ(h.find("previewCanvas")->property("color").value<QColor>(), QColor(QStringLiteral("#336699")));
    auto* controller = h.find("stage")->property("controller").value<render::StageController*>();
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(controller->captions().size(), 1);
    // The clip's id was given in capitals, but the item's name holds it in lower case.
    auto* shown = shell::test::findItem(h.window, QStringLiteral("caption_5a2b3c4d-0000-4000-8000-00000000000a"));
    EXPECT_NE(shown, nullptr);
}

TEST_F(StageView, AnUnparsableBackgroundIsBlackAndThePortraitCanvasFits) {
    auto& e = open(threeClips(), false);
    e.model().setBgColor(QStringLiteral("not a colour"));
    e.model().setProjWidth(1080);
    e.model().setProjHeight(1920);
    StageHarness h(e, QSize(800, 648));
    auto* stage = h.find("stage");
    ASSERT_NE(stage, nullptr);
    // Sets the stage to 800 x 600 directly. Insets of 28 on each side leave 744 x 544; the
    // portrait shape is bound by the height, and 544 x 1080 / 1920 gives the width of 306.
    stage->setSize(QSizeF(800, 600));
    QCoreApplication::processEvents();
    auto* canvas = h.find("previewCanvas");
    EXPECT_EQ(canvas->property("color").value<QColor>(), QColor(Qt::black));
    EXPECT_NEAR(canvas->width(), 306, 0.5);
    EXPECT_NEAR(canvas->height(), 544, 0.5);
    // A height of 0 reads as 16:9, which is bound by the width in this area: 744 x 418.5.
    e.model().setProjHeight(0);
    QCoreApplication::processEvents();
    EXPECT_NEAR(canvas->width() / canvas->height(), 16.0 / 9.0, 0.01);
}

TEST_F(StageView, TheTransportBarShowsTimesAndJumps) {
    auto& e = open(threeClips(), false);
    StageHarness h(e, QSize(900, 600));
    ASSERT_NE(h.find("bar"), nullptr);
    auto* controller = h.find("bar")->property("controller").value<render::StageController*>();
    ASSERT_NE(controller, nullptr);
    controller->jumpToEnd();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.find("transportCurrentTime")->property("text").toString(),
              h.find("transportDuration")->property("text").toString());
    EXPECT_FALSE(e.session().isPlaying());
    // With no composition the toggle flips only the playing state and does not rewind, so the
    // button changes while the playhead stays at the end.
    controller->togglePlay();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.find("transportPlay")->property("symbol").toString(), QStringLiteral("pause.fill"));
    controller->jumpToStart();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.find("transportCurrentTime")->property("text").toString(), QStringLiteral("0:00.00"));
    EXPECT_EQ(h.find("transportPlay")->property("symbol").toString(), QStringLiteral("play.fill"));
}

// The real builder and player: two clips crossing in a dissolve, a caption on top.
class StagePicture : public EditorTest {
protected:
    EditorParts realParts() {
        EditorParts p = parts();
        // With null here the editor has to supply its own builder and player in place of those
        // from parts().
        p.builder = nullptr;
        p.player = nullptr;
        return p;
    }
};

TEST_F(StagePicture, WritesTheStageAtADissolveForAPerson) {
    ffi::FfiTimeline t;
    t.name = "Dissolve";
    t.frame_rate = 30;
    t.width = 640;
    t.height = 360;
    t.media = {ffi::FfiSaveMedia{"0E984725-C51C-4BF4-9960-E1C80E27ABA0", numberedClip(), "numbered", "video", 10}};
    // Clip a runs from 0 to 4 s and b from 4 to 8 s. Both use the same file, but b starts 5 s into
    // it, so they show different frames. The caption spans 2 to 7 s, across the cut.
    auto a = clipRecord("2A2B3C4D-0000-4000-8000-00000000000A", 0, 4);
    a.media_id = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
    auto b = clipRecord("2A2B3C4D-0000-4000-8000-00000000000B", 4, 4);
    b.media_id = a.media_id;
    b.source_in = 5;
    b.trans_in_kind = "dissolve";
    b.trans_in_dur = 1;
    b.brightness = 0.3;
    auto caption = clipRecord("5A2B3C4D-0000-4000-8000-00000000000C", 2, 5, "text");
    caption.text = std::string("Halfway there");
    caption.pos_x = 0.5;
    caption.pos_y = 0.8;
    caption.bg_color = std::string("#00000080");
    t.clips = {a, b, caption};

    editor = std::make_unique<EditorController>(
        EditorArgs{QStringLiteral("Dissolve"), QString::fromLatin1(projectPath), t, [] {}}, realParts());
    auto& e = *editor;
    // This and the clock step set the load going; the composition is then built in real time,
    // hence the wait.
    e.shown();
    clock->advance(0);
    ASSERT_TRUE(waitUntil([&] { return e.session().hasComposition(); }));
    StageHarness h(e, QSize(960, 640));
    ASSERT_NE(h.find("bar"), nullptr);
    // Half a second before the cut at 4 s: 3.5 x 30 gives the frame 105 awaited below.
    h.find("bar")->property("controller").value<render::StageController*>()->seekTo(3.5);
    auto* view = h.find<render::PlayerLayerView>("previewPlayerView");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->shownFrame() == 105; }));
    const QImage image = h.grab();
    // Apart from a non-null grab and a successful save, nothing in the picture is checked; it is
    // meant to be judged by eye.
    ASSERT_FALSE(image.isNull());
    const QString dir = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/render");
    // QImage::save does not create folders, so the path is made first.
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QStringLiteral("/preview-stage.png")));
}

}  // namespace
}  // namespace kestrova::timeline::testing
