// One project's round through the Versions tab against the real engine: commits,
// a branch, a switch that reloads the editor and a merge back.
#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "manual_scheduler.hpp"
#include "versions/versions_controller.hpp"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <string>

namespace kestrova::versions {
namespace {

namespace ffi = kestrova::ve_ffi;
using namespace kestrova::editor_model;
using namespace kestrova::editor_model::testing;

class VersionsAgainstTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ffi::initialization_result().passed()) << ffi::initialization_result().message();
        auto project = ffi::create_project("Round " + std::to_string(::getpid()));
        ASSERT_TRUE(project.has_value()) << project.error().description();
        path = QString::fromStdString(project->path);
        auto timeline = ffi::load_timeline(project->path);
        ASSERT_TRUE(timeline.has_value()) << timeline.error().description();
        session = std::make_unique<EditorSession>(QStringLiteral("Round"), path, *timeline, model,
                                                  SessionParts{clock, builder, player, hooks, &queue});
        session->loadProject();
        clock->advance(0);
        builder->completeAll();
        settle();
        VersionsController::Services services;
        services.session = session.get();
        services.model = &model;
        services.ui = &ui;
        controller = std::make_unique<VersionsController>(std::move(services));
    }
    void TearDown() override {
        controller.reset();
        session.reset();
    }

    // Runs the save worker and the main thread until both are idle.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            std::promise<void> reached;
            auto future = reached.get_future();
            queue.submit([&reached] { reached.set_value(); });
            future.wait();
            for (int j = 0; j < 3; ++j) QCoreApplication::processEvents();
        }
    }

    QString titleText() const {
        for (const auto& clip : model.clips()) {
            if (clip.text) return *clip.text;
        }
        return QStringLiteral("<no text clip>");
    }

    void setTitle(const QString& text) {
        for (const auto& clip : model.clips()) {
            if (clip.text) model.updateClip(clip.id, [&](TimelineClip& c) { c.text = text; });
        }
    }

    // Saves the edit, reads what is pending and commits it with `message`.
    void commitAs(const QString& message) {
        session->saveNow();
        controller->refreshVcs();
        settle();
        ASSERT_GT(controller->changeCount(), 0) << message.toStdString();
        ui.setCommitMessage(message);
        controller->commitAction();
        settle();
        ASSERT_EQ(controller->vcError(), QString());
        ASSERT_FALSE(ui.commits().empty());
        EXPECT_EQ(QString::fromStdString(ui.commits().front().message), message);
    }

    QString path;
    EditorModel model;
    SaveQueue queue;
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeBuilder> builder = std::make_shared<FakeBuilder>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    std::unique_ptr<EditorSession> session;
    VersionsUiState ui;
    std::unique_ptr<VersionsController> controller;
};

TEST_F(VersionsAgainstTheEngine, CommitBranchSwitchAndMergeBack) {
    model.addText(0);
    setTitle(QStringLiteral("one"));
    commitAs(QStringLiteral("one"));

    controller->createBranch(QStringLiteral("dev"), ui.currentBranch());
    settle();
    ASSERT_EQ(controller->branchError(), QString());
    EXPECT_NE(std::find(ui.branches().begin(), ui.branches().end(), "dev"), ui.branches().end());
    if (ui.currentBranch() != QStringLiteral("dev")) {
        controller->attemptSwitch(QStringLiteral("dev"));
        settle();
    }
    ASSERT_EQ(ui.currentBranch(), QStringLiteral("dev"));

    setTitle(QStringLiteral("two"));
    commitAs(QStringLiteral("two"));

    controller->attemptSwitch(QStringLiteral("main"));
    settle();
    ASSERT_FALSE(ui.pendingSwitch().has_value());
    EXPECT_EQ(ui.currentBranch(), QStringLiteral("main"));
    EXPECT_EQ(titleText(), QStringLiteral("one"));

    controller->mergeBranch(QStringLiteral("dev"));
    settle();
    EXPECT_EQ(controller->vcError(), QString());
    EXPECT_EQ(titleText(), QStringLiteral("two"));
    ASSERT_FALSE(ui.commits().empty());
    bool merged = false;
    for (const auto& c : ui.commits()) merged = merged || c.is_merge;
    EXPECT_TRUE(merged);
    EXPECT_EQ(controller->changeCount(), 0);
}

}  // namespace
}  // namespace kestrova::versions
