// One project's round through the Versions tab against the real engine: commits,
// a branch, a switch that reloads the editor and a merge back.
#include "engine_project.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kestrova::versions::testing {
namespace {

class VersionsAgainstTheEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // A failure here ends SetUp with p still null; GoogleTest then skips the test body, so
        // nothing dereferences it.
        ASSERT_TRUE(ve_ffi::initialization_result().passed()) << ve_ffi::initialization_result().message();
        p = std::make_unique<EngineProject>("Round");
    }

    // Returns the first text clip's text. The marker string makes a missing clip fail the
    // comparison with a readable value.
    QString titleText() const {
        for (const auto& clip : p->model.clips()) {
            if (clip->text) return *clip->text;
        }
        return QStringLiteral("<no text clip>");
    }

    // Writes the same text to every text clip, so it suits only a timeline with a single title.
    void setTitle(const QString& text) {
        for (const auto& clip : p->model.clips()) {
            if (clip->text) p->model.updateClip(clip->id, [&](editor_model::TimelineClip& c) { c.edit().text = text; });
        }
    }

    // Saves the edit, reads what is pending and commits it with `message`.
    void commitAs(const QString& message) {
        // The save must reach the engine before the pending changes are counted, and settle() must
        // finish both before changeCount() is read. A failed ASSERT leaves only this helper; the
        // calling test carries on.
        p->session->saveNow();
        p->controller->refreshVcs();
        p->settle();
        ASSERT_GT(p->controller->changeCount(), 0) << message.toStdString();
        p->ui.setCommitMessage(message);
        p->controller->commitAction();
        p->settle();
        ASSERT_EQ(p->controller->vcError(), QString());
        ASSERT_FALSE(p->ui.commits().empty());
        // The newest commit is expected at the front of the list.
        EXPECT_EQ(QString::fromStdString(p->ui.commits().front().message), message);
    }

    std::unique_ptr<EngineProject> p;
};

// The title shows which timeline the editor holds: "one" is committed on main, "two" on dev,
// switching back must show "one" again, and the merge must bring "two" into main.
TEST_F(VersionsAgainstTheEngine, CommitBranchSwitchAndMergeBack) {
    p->model.addText(0);
    setTitle(QStringLiteral("one"));
    commitAs(QStringLiteral("one"));

    p->controller->createBranch(QStringLiteral("dev"), p->ui.currentBranch());
    p->settle();
    ASSERT_EQ(p->controller->branchError(), QString());
    EXPECT_NE(std::find(p->ui.branches().begin(), p->ui.branches().end(), "dev"), p->ui.branches().end());
    // Creating the branch may already have moved the editor onto it, so the switch is made only
    // when needed and the result is checked either way.
    if (p->ui.currentBranch() != QStringLiteral("dev")) {
        p->controller->attemptSwitch(QStringLiteral("dev"));
        p->settle();
    }
    ASSERT_EQ(p->ui.currentBranch(), QStringLiteral("dev"));

    setTitle(QStringLiteral("two"));
    commitAs(QStringLiteral("two"));

    p->controller->attemptSwitch(QStringLiteral("main"));
    p->settle();
    // Everything on dev is committed, so the switch must go through at once and not stay pending.
    ASSERT_FALSE(p->ui.pendingSwitch().has_value());
    EXPECT_EQ(p->ui.currentBranch(), QStringLiteral("main"));
    EXPECT_EQ(titleText(), QStringLiteral("one"));

    p->controller->mergeBranch(QStringLiteral("dev"));
    p->settle();
    EXPECT_EQ(p->controller->vcError(), QString());
    EXPECT_EQ(titleText(), QStringLiteral("two"));
    ASSERT_FALSE(p->ui.commits().empty());
    bool merged = false;
    // Searches the whole list, so the check does not depend on where the merge commit stands.
    for (const auto& c : p->ui.commits()) merged = merged || c.is_merge;
    EXPECT_TRUE(merged);
    EXPECT_EQ(p->controller->changeCount(), 0);
}

// The texts of the editor's text clips, in timeline order.
std::vector<QString> textsOf(const editor_model::EditorModel& model) {
    // Pairs sort by start first and by text on a tie, so clips at 10, 0 and 5 come out as 0, 5, 10
    // whatever their order in the model.
    std::vector<std::pair<double, QString>> found;
    for (const auto& clip : model.clips()) {
        if (clip->text) found.emplace_back(clip->start, *clip->text);
    }
    std::sort(found.begin(), found.end());
    std::vector<QString> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

TEST_F(VersionsAgainstTheEngine, UndoNeverReachesAcrossASwitchOrAMerge) {
    auto addTitle = [&](const QString& text, double at) {
        p->model.addText(at);
        // Relies on addText leaving the new clip selected; its id then picks out that one clip,
        // where setTitle would change them all.
        const QUuid id = *p->model.selected();
        p->model.updateClip(id, [&](editor_model::TimelineClip& c) { c.edit().text = text; });
    };
    // What is pending after the editor has had every chance to save.
    auto pendingAfterQuiet = [&] {
        // Three save delays let a debounced save fall due, and the first settle() carries it to
        // the engine before refreshVcs counts what is pending. An unwanted edit would therefore
        // show up as a count above zero.
        p->clock->advance(editor_model::EditorSession::saveDelay.count() * 3);
        p->settle();
        p->controller->refreshVcs();
        p->settle();
        return p->controller->changeCount();
    };
    auto switchTo = [&](const QString& branch) {
        p->controller->attemptSwitch(branch);
        p->settle();
        ASSERT_EQ(p->controller->vcError(), QString());
        ASSERT_EQ(p->ui.currentBranch(), branch);
    };

    addTitle(QStringLiteral("one"), 0);
    commitAs(QStringLiteral("one"));
    p->controller->createBranch(QStringLiteral("x"), p->ui.currentBranch());
    p->settle();
    ASSERT_EQ(p->controller->branchError(), QString());
    // Checked before any explicit switch, so creating the branch must by itself leave nothing to
    // undo.
    EXPECT_FALSE(p->model.canUndo()) << "the steps were taken on main";
    switchTo(QStringLiteral("main"));
    // From here main has three titles and x only "one", so an undo step carried across the switch
    // would show in the texts.
    addTitle(QStringLiteral("two"), 5);
    addTitle(QStringLiteral("three"), 10);
    commitAs(QStringLiteral("two more"));

    switchTo(QStringLiteral("x"));
    EXPECT_EQ(textsOf(p->model), std::vector<QString>{QStringLiteral("one")});
    p->model.undo();  // Ctrl+Z
    EXPECT_EQ(textsOf(p->model), std::vector<QString>{QStringLiteral("one")});
    EXPECT_EQ(pendingAfterQuiet(), 0);
    // Reads the engine's own timeline, so a stray save into x is caught even if the model looks
    // right.
    auto engineSide = ve_ffi::current_timeline(p->path.toStdString());
    ASSERT_TRUE(engineSide.has_value());
    EXPECT_EQ(engineSide->clips.size(), 1u);

    // A change on x merged into main: the merge is not a step to take back.
    addTitle(QStringLiteral("four"), 15);
    commitAs(QStringLiteral("four"));
    switchTo(QStringLiteral("main"));
    p->controller->mergeBranch(QStringLiteral("x"));
    p->settle();
    ASSERT_EQ(p->controller->vcError(), QString());
    // The starts 0, 5, 10 and 15 give this order.
    const std::vector<QString> merged{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                      QStringLiteral("four")};
    ASSERT_EQ(textsOf(p->model), merged);
    // Undoing twice also reaches a step lying beneath the latest one.
    p->model.undo();
    p->model.undo();
    EXPECT_EQ(textsOf(p->model), merged);
    EXPECT_EQ(pendingAfterQuiet(), 0);
}

}  // namespace
}  // namespace kestrova::versions::testing
