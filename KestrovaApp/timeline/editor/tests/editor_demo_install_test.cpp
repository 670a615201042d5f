#include "editor_media/media_pool.hpp"
#include "editor_test_support.hpp"

namespace kestrova::timeline::testing {
namespace {

// Editors made with the application's own demo installer.
class DemoInstalls : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        // parts() copies this pointer, so an empty one makes the controller fall back on its own
        // installer.
        demoHooks.reset();
    }
    void TearDown() override {
        // Work started on the media pool for the installed clips may still be running. It is
        // waited for and its posted results delivered while the editor still exists, because the
        // base TearDown destroys the editor and resets the engine.
        editor_model::waitForMediaPool();
        QCoreApplication::processEvents();
        EditorTest::TearDown();
    }
    // Does what open() does, but without demo hooks: shows the editor, answers its first preview
    // builds without a composition and runs the queues dry.
    EditorController& openWithInstaller() {
        auto p = parts();
        p.demos = nullptr;
        editor = std::make_unique<EditorController>(
            EditorArgs{QStringLiteral("Trip"), QString::fromLatin1(projectPath), threeClips(), [] {}}, std::move(p));
        editor->shown();
        clock->advance(0);
        while (!builder->pending.empty()) builder->complete(0, false);
        settle();
        return *editor;
    }
};

TEST_F(DemoInstalls, TheDirectorsDemoIsInstalledThenTheDirectorDiscarded) {
    auto& e = openWithInstaller();
    auto* director = e.demosUi()->demoDirector();
    auto engine = std::make_unique<HeldDemoEngine>();
    // With the listing held the director stays in its first step, active but unable to finish by
    // itself, until the test completes it.
    engine->holdListing = true;
    director->setEngine(std::move(engine));
    e.demosUi()->setShowDemoDirector(true);
    director->begin(QUrl::fromLocalFile("/srv/app"), {}, demos::DemoProvider{}, "A demo");
    // Both start at the opposite of what is expected, so the checks also fail if the message is
    // never posted.
    bool activeWhenAnnounced = false;
    bool sheetShownWhenAnnounced = true;
    assistantHooks->onPost = [&] {
        activeWhenAnnounced = director->isActive();
        sheetShownWhenAnnounced = e.demosUi()->showDemoDirector();
    };
    demos::DemoSceneDraft intro;
    intro.id = 1;
    intro.text = "Intro";
    ASSERT_TRUE(director->onComplete);
    // The rendered scene and its draft share id 1, which is how the clip gets the draft's text as
    // its name.
    director->onComplete({demos::DemoRenderedScene{1, QUrl::fromLocalFile("/demo-media/r/scene-1.mp4"), 4}}, {intro});

    ASSERT_EQ(e.model().clips().size(), 4);
    // The last clip ends at 4 + 2 = 6 s and the demo starts half a second later.
    EXPECT_EQ(e.model().clips().back()->start, 6.5) << "after the clips ending at 6 s";
    EXPECT_EQ(e.model().clips().back()->name, QStringLiteral("Intro"));
    EXPECT_TRUE(activeWhenAnnounced) << "installed before the discard";
    EXPECT_FALSE(sheetShownWhenAnnounced) << "the install hides the sheet";
    EXPECT_FALSE(director->isActive());
    EXPECT_FALSE(e.demosUi()->showDemoDirector());
    ASSERT_EQ(assistantHooks->posted.size(), 1u);
    EXPECT_EQ(assistantHooks->posted[0],
              QStringLiteral("Created an editable 1-scene product demo and added it to the timeline. Every scene "
                             "can now be trimmed, styled, versioned, or replaced."));
    EXPECT_EQ(assistantHooks->persists, 1);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1);
}

TEST_F(DemoInstalls, TheWebDemoIsInstalledThenItsSheetHiddenThenItsMakerReset) {
    auto& e = openWithInstaller();
    auto* web = e.demosUi()->webDemo();
    e.demosUi()->setShowWebDemo(true);
    std::vector<std::string> order;
    assistantHooks->onPost = [&] {
        // Noted from inside the install. Unlike the director's sheet, this one is still shown when
        // the message is posted, and is hidden only afterwards.
        order.push_back(e.demosUi()->showWebDemo() ? "installed, sheet shown" : "installed, sheet hidden");
        order.push_back(web->resets() == 0 ? "not reset" : "reset");
    };
    QList<demos::WebBeat> beats{{QUrl::fromLocalFile("/web-demo/r/title.mp4"), 3, ""},
                                {QUrl::fromLocalFile("/web-demo/r/beat-0.mp4"), 5, "Boards"}};
    ASSERT_TRUE(web->onComplete);
    web->onComplete(demos::beatsToVariant(beats));
    EXPECT_EQ(order, (std::vector<std::string>{"installed, sheet shown", "not reset"}));
    EXPECT_FALSE(e.demosUi()->showWebDemo());
    EXPECT_EQ(web->resets(), 1);
    // Two beats give two clips, and the one caption that is not empty gives a text clip: 3 in all.
    EXPECT_EQ(e.model().clips().size(), 3 + 3);
    EXPECT_EQ(assistantHooks->persists, 1);
}

TEST_F(DemoInstalls, AWebDemoOnTheTimelineAsAPersonSeesIt) {
    auto& e = openWithInstaller();
    EditorWindow window(e);
    QList<demos::WebBeat> beats;
    const char* captions[] = {"", "Boards", "", "Invite your team", ""};
    for (int i = 0; i < 5; ++i) {
        // Beats 0 and 4 last 3 s, the three between them 5 s.
        beats.append({QUrl::fromLocalFile(QStringLiteral("/web-demo/r/beat-%1.mp4").arg(i)), i % 4 == 0 ? 3.0 : 5.0,
                      QString::fromLatin1(captions[i])});
    }
    e.demosUi()->webDemo()->onComplete(demos::beatsToVariant(beats));
    // Lets the preview rebuild that the install asked for come due, so that it is answered before
    // the picture is taken.
    clock->advance(1'000);
    while (!builder->pending.empty()) builder->complete(0, false);
    window.settle();
    // The three clips already there, five beats, and a caption for each of the two beats with
    // text.
    EXPECT_EQ(e.model().clips().size(), 3 + 5 + 2);
    const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "demos";
    std::filesystem::create_directories(dir);
    window.grab().save(QString::fromStdString((dir / "installed.png").string()));
}

TEST_F(DemoInstalls, TheDefaultHooksPostToTheEditorsMessages) {
    assistantHooks.reset();
    auto p = parts();
    p.demos = nullptr;
    p.assistant = nullptr;
    editor = std::make_unique<EditorController>(
        EditorArgs{QStringLiteral("Trip"), QString::fromLatin1(projectPath), threeClips(), [] {}}, std::move(p));
    auto& e = *editor;
    e.demosUi()->webDemo()->onComplete(
        demos::beatsToVariant({demos::WebBeat{QUrl::fromLocalFile("/web-demo/r/title.mp4"), 3, ""}}));
    auto* messages = e.assistantUi()->messages();
    ASSERT_EQ(messages->rowCount(), 1);
    const auto& msg = messages->messages()[0];
    EXPECT_EQ(msg.role, assistant::ChatRole::assistant);
    EXPECT_FALSE(msg.id.isNull());
    EXPECT_EQ(msg.text, QStringLiteral("Built a demo from your website — 1 beats with captions on the timeline. "
                                       "Trim, restyle, add voiceover, or swap any scene."));
    // A plain message: none of the optional parts that would add buttons, files or highlights to
    // it.
    EXPECT_FALSE(msg.attachments || msg.consent || msg.pending || msg.retry || msg.highlights ||
                 msg.highlightMediaId);
}

}  // namespace
}  // namespace kestrova::timeline::testing
