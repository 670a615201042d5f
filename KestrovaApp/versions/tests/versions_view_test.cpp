// The Versions tab as a person sees it, drawn offscreen against the stand-in
// engine: the changes with their chips, the history with requests and the graph,
// the branch menu and the switch dialog. The pictures go to test-artifacts/versions.
#include "versions_test_support.hpp"

#include "shell/uikit/kit_object.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace kestrova::versions::testing {
namespace {

// Each test scripts the engine, draws the tab over the controller and then looks items up by
// object name. The lookups return visible items only, so a hidden item and one that was never
// created both count as absent.
class VersionsView : public DrawnVersionsTest {
protected:
    void show(const char* body) {
        // The controller sits under the key "versions", so the QML reaches it as editor.versions.
        showQml(QString::fromLatin1(body), QStringLiteral("versions"), controller.get(), QSize(320, 640));
    }
    // The tab leaves a margin of 12 on every side of the 320 by 640 window: 12 + 296 + 12 and 12 +
    // 616 + 12.
    void showTab() { show("VersionsTab { x: 12; y: 12; width: 296; height: 616; editor: parent.editor }"); }
    void grab(const char* name) { grabAs("versions", name); }
    // A click merely starts the action. Settling here lets the save, the engine call and the
    // refresh finish before a test looks at the result.
    void click(QQuickItem* item) {
        press(item);
        settleAll();
    }
    // The answers are scripted before the refresh that reads them. Requests and branches are
    // replaced on each call too, so leaving an argument out resets it to its default.
    void refreshWith(std::vector<ffi::FfiCommit> commits, std::vector<ffi::FfiPullRequest> prs = {},
                     std::vector<std::string> branches = {"main"}) {
        answer("vc_history", commits);
        answer("vc_pull_requests", prs);
        answer("vc_branches", branches);
        controller->refreshVcs();
        settleAll();
    }
};

TEST_F(VersionsView, ChangesShowTheirCountChipsAndTheCommitButton) {
    showTab();
    EXPECT_TRUE(find("changesPlaceholder"));
    EXPECT_FALSE(find("segmentCount"));
    EXPECT_EQ(textOf("commitLabel"), QStringLiteral("Nothing to commit"));

    // pending() also scripts the engine's answer; otherwise the refresh on the next line would
    // read the list back without this change.
    pending({change("+ Added video clip on V1 at 0.0s (4.0s)", "added")});
    refreshWith({});
    EXPECT_EQ(textOf("changesHeader"), QStringLiteral("1 change"));
    EXPECT_TRUE(find("chipAdded"));
    EXPECT_FALSE(find("chipModified"));
    EXPECT_FALSE(find("chipRemoved"));
    EXPECT_EQ(textOf("commitLabel"), QStringLiteral("Commit to main"));

    // The "renamed" entry has a row and counts in the header but belongs to no chip: the chips add
    // up to 2 + 2 + 1, one short of the six changes.
    pending({change("+ Added video clip on V1 at 0.0s (4.0s)", "added"), change("+ Added marker at 1.5s", "added"),
             change("~ Moved audio clip on A1 to 2.0s", "modified"), change("− Removed text clip on V2", "removed"),
             change("~ Other project changes", "modified"), change("? Renamed the project", "renamed")});
    refreshWith({});
    EXPECT_EQ(textOf("changesHeader"), QStringLiteral("6 changes"));
    EXPECT_EQ(textOf("chipAdded"), QStringLiteral("+2"));
    EXPECT_EQ(textOf("chipModified"), QStringLiteral("~2"));
    // The chip uses the true minus sign, U+2212, not a hyphen.
    EXPECT_EQ(textOf("chipRemoved"), QStringLiteral("\u22121"));
    EXPECT_EQ(findAll("changeText").size(), 6u);
    ui.setCommitMessage(QStringLiteral("Tighter intro"));
    grab("changes");

    // The typed message goes out through the button.
    click(find("commitButton"));
    EXPECT_EQ(argumentsOf("vc_commit").at(0)[1], "Tighter intro");
}

// The controller tests check the same failure as state; this one checks that the error line and
// the kept message reach the screen.
TEST_F(VersionsView, AFailedCommitShowsOneLineUnderTheComposer) {
    showTab();
    pending({change("~ Moved clip", "modified")});
    fail("vc_commit", ffi::FfiError::Io("object store is read-only"));
    ui.setCommitMessage(QStringLiteral("fix"));
    click(find("commitButton"));
    EXPECT_EQ(textOf("vcErrorLine"), QStringLiteral("Couldn't commit — please try again."));
    EXPECT_EQ(find("commitMessage")->property("text").toString(), QStringLiteral("fix"));
    grab("commit-failed");
}

TEST_F(VersionsView, HistoryDrawsTheGraphWithRequestsAbove) {
    // Ages are measured against the real clock, so the times are set relative to it. A commit 120
    // seconds old reads "2m ago" until it reaches 180, which leaves the test almost a minute to
    // draw.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    refreshWith({commit("c3c3c3c3", "Merge dev into main", "bob", now - 120, true, 0, 0, 3),
                 commit("b2b2b2b2", "Trim the intro and move the title card to the front of the opening", "",
                        now - 7200, false, 1, 2, 0),
                 commit("a1a1a1a1", "First cut", "ana", now - 3 * 86400, false, 4, 0, 0)},
                {pullRequest("p1", "open"), pullRequest("p2", "approved", "Music swap"), pullRequest("p3", "merged")});
    // Set before the tab is drawn, because the approve and merge buttons appear only for the host.
    collabState = collab(true, true);
    controller->collabStateChanged();
    showTab();
    ui.setVersionsView(QStringLiteral("history"));
    QTest::qWait(20);
    // The merged request is filtered out, leaving two. Only the open one can still be approved,
    // while the open and the approved one can both be merged.
    EXPECT_EQ(textOf("prHeading"), QStringLiteral("PULL REQUESTS (2)"));
    EXPECT_EQ(findAll("prRow").size(), 2u);
    EXPECT_EQ(findAll("prButton_Approve").size(), 1u);
    EXPECT_EQ(findAll("prButton_Merge").size(), 2u);
    // Three commits are joined by two lines: a line links a commit to its neighbour, so there is
    // one fewer than there are marks.
    EXPECT_EQ(findAll("commitLine").size(), 2u);
    const auto marks = findAll("commitMark");
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0]->property("name").toString(), QStringLiteral("arrow.triangle.merge"));
    EXPECT_EQ(marks[1]->property("name").toString(), QStringLiteral("circle.fill"));
    const auto letters = findAll("avatarLetter");
    ASSERT_EQ(letters.size(), 3u);
    EXPECT_EQ(letters[0]->property("text").toString(), QStringLiteral("B"));
    // The second commit was scripted without an author and falls back to the question mark.
    EXPECT_EQ(letters[1]->property("text").toString(), QStringLiteral("?"));
    EXPECT_EQ(findAll("commitAge")[0]->property("text").toString(), QStringLiteral("2m ago"));
    // Every commit here has at least one count above zero, so each shows its counts.
    EXPECT_EQ(findAll("commitCounts").size(), 3u);
    grab("history");

    // As a peer the same requests are read-only.
    collabState = collab(true, false);
    controller->collabStateChanged();
    EXPECT_TRUE(findAll("prButton_Merge").empty());
}

// The placeholder stands for a history with neither commits nor requests. One request is enough to
// replace it with the headings, and it returns once both lists are empty.
TEST_F(VersionsView, RequestsWithoutCommitsKeepTheCommitsHeading) {
    refreshWith({}, {pullRequest("p1", "open")});
    showTab();
    ui.setVersionsView(QStringLiteral("history"));
    QTest::qWait(20);
    EXPECT_TRUE(find("prHeading"));
    EXPECT_TRUE(find("prDivider"));
    EXPECT_EQ(textOf("commitsHeading"), QStringLiteral("COMMITS"));
    EXPECT_FALSE(find("historyPlaceholder"));

    refreshWith({}, {});
    EXPECT_TRUE(find("historyPlaceholder"));
}

TEST_F(VersionsView, TheBranchMenuSwitchesMergesAndCreates) {
    refreshWith({commit("a1a1a1a1", "First cut")}, {}, {"main", "dev", "release"});
    showTab();
    click(find("branchButton"));
    ASSERT_TRUE(ui.showBranchMenu());
    // Gives the popup time to open before its items are looked up.
    QTest::qWait(50);
    ASSERT_TRUE(find("branchMenu"));
    // The current branch can't be merged into itself, so its row has no merge button.
    EXPECT_FALSE(find("mergeButton_main"));
    EXPECT_TRUE(find("mergeButton_dev"));
    grab("branch-menu");

    // Return on a name of spaces says why nothing happened.
    auto* field = find("branchNameField");
    ASSERT_TRUE(field);
    // Key events go to the focused item, so the field needs the focus before the spaces and Return
    // are typed.
    field->forceActiveFocus();
    for (int i = 0; i < 3; ++i) QTest::keyClick(&window, Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_Return);
    settleAll();
    EXPECT_EQ(textOf("branchError"), QStringLiteral("Enter a branch name."));

    // The current branch's row does nothing; another's switches at once without work.
    fake::reset();
    answerText("vc_current_branch", "main");
    click(find("branchRow_main"));
    // A switch begins by reading the status, so the missing vc_status call shows that clicking the
    // current branch never started one.
    EXPECT_EQ(countOf(calls(), "vc_status"), 0);
    answer("vc_checkout", otherTimeline());
    click(find("branchRow_dev"));
    EXPECT_FALSE(ui.showBranchMenu());
    EXPECT_EQ(argumentsOf("vc_checkout").at(0)[1], "dev");
}

// The dialog must outlive a failed commit. Its error appears inside the dialog, nothing is checked
// out, and the other choices still work.
TEST_F(VersionsView, TheSwitchDialogOffersCommitDiscardAndCancel) {
    refreshWith({commit("a1a1a1a1", "First cut")}, {}, {"main", "dev"});
    pending({change("~ Moved clip", "modified")});
    showTab();
    controller->switchBranch(QStringLiteral("dev"));
    settleAll();
    ASSERT_TRUE(find("switchDialog"));
    fail("vc_commit", ffi::FfiError::Io("object store is read-only"));
    click(find("commitAndSwitch"));
    EXPECT_TRUE(find("switchDialog"));
    EXPECT_EQ(textOf("switchError"), QStringLiteral("Couldn't commit — please try again."));
    EXPECT_EQ(countOf(calls(), "vc_checkout"), 0);
    grab("switch-dialog");

    answer("vc_checkout", otherTimeline());
    // vc_commit is still scripted to fail here. The discard succeeds all the same because it
    // doesn't commit first, and the single clip shows that the other timeline was adopted.
    click(find("discardAndSwitch"));
    EXPECT_FALSE(find("switchDialog"));
    EXPECT_EQ(model.clips().size(), 1);
}

// Here the menu is created on its own, without the tab around it, and gets the controller directly
// through ctl. It must not depend on anything the tab provides.
TEST_F(VersionsView, TheTimelinesPopoverHoldsTheSameMenu) {
    refreshWith({}, {}, {"main", "dev"});
    show("BranchMenu { width: 300; ctl: parent.editor.versions }");
    EXPECT_TRUE(find("branchRow_main"));
    EXPECT_TRUE(find("mergeButton_dev"));
}

}  // namespace
}  // namespace kestrova::versions::testing
