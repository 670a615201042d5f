// One project's round through the Versions tab against the real engine: commits,
// a branch, a switch that reloads the editor and a merge back.
#include "engine_project.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrova::versions::testing {
namespace {

class VersionsAgainstTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ve_ffi::initialization_result().passed()) << ve_ffi::initialization_result().message();
        p = std::make_unique<EngineProject>("Round");
    }

    QString titleText() const {
        for (const auto& clip : p->model.clips()) {
            if (clip->text) return *clip->text;
        }
        return QStringLiteral("<no text clip>");
    }

    void setTitle(const QString& text) {
        for (const auto& clip : p->model.clips()) {
            if (clip->text) p->model.updateClip(clip->id, [&](editor_model::TimelineClip& c) { c.edit().text = text; });
        }
    }

    // Saves the edit, reads what is pending and commits it with `message`.
    void commitAs(const QString& message) {
        p->session->saveNow();
        p->controller->refreshVcs();
        p->settle();
        ASSERT_GT(p->controller->changeCount(), 0) << message.toStdString();
        p->ui.setCommitMessage(message);
        p->controller->commitAction();
        p->settle();
        ASSERT_EQ(p->controller->vcError(), QString());
        ASSERT_FALSE(p->ui.commits().empty());
        EXPECT_EQ(QString::fromStdString(p->ui.commits().front().message), message);
    }

    std::unique_ptr<EngineProject> p;
};

TEST_F(VersionsAgainstTheEngine, CommitBranchSwitchAndMergeBack) {
    p->model.addText(0);
    setTitle(QStringLiteral("one"));
    commitAs(QStringLiteral("one"));

    p->controller->createBranch(QStringLiteral("dev"), p->ui.currentBranch());
    p->settle();
    ASSERT_EQ(p->controller->branchError(), QString());
    EXPECT_NE(std::find(p->ui.branches().begin(), p->ui.branches().end(), "dev"), p->ui.branches().end());
    if (p->ui.currentBranch() != QStringLiteral("dev")) {
        p->controller->attemptSwitch(QStringLiteral("dev"));
        p->settle();
    }
    ASSERT_EQ(p->ui.currentBranch(), QStringLiteral("dev"));

    setTitle(QStringLiteral("two"));
    commitAs(QStringLiteral("two"));

    p->controller->attemptSwitch(QStringLiteral("main"));
    p->settle();
    ASSERT_FALSE(p->ui.pendingSwitch().has_value());
    EXPECT_EQ(p->ui.currentBranch(), QStringLiteral("main"));
    EXPECT_EQ(titleText(), QStringLiteral("one"));

    p->controller->mergeBranch(QStringLiteral("dev"));
    p->settle();
    EXPECT_EQ(p->controller->vcError(), QString());
    EXPECT_EQ(titleText(), QStringLiteral("two"));
    ASSERT_FALSE(p->ui.commits().empty());
    bool merged = false;
    for (const auto& c : p->ui.commits()) merged = merged || c.is_merge;
    EXPECT_TRUE(merged);
    EXPECT_EQ(p->controller->changeCount(), 0);
}

}  // namespace
}  // namespace kestrova::versions::testing
