// The Versions tab's actions as the user starts them, against the stand-in engine:
// what is called, in which order and on which thread, and what the tab shows after.
#include "versions_test_support.hpp"

#include <QSignalSpy>

namespace kestrova::versions::testing {
namespace {

using ::testing::ElementsAre;

// Commits run through the controller and settleAll before anything is checked, because the save,
// the commit and the refresh after it run on the save worker and report back to the main thread.
// The fixture scripts main as the current branch, which is where the button label "Commit to main"
// gets its name.
class Commits : public VersionsTest {};

// The exact call list carries most of the proof. A single save_timeline appears although a save
// was already scheduled, so the waiting save and the one the commit needs are the same call. The
// commit follows it, and then come the five reads of a full refresh in their fixed order.
TEST_F(Commits, RunBehindThePendingSaveOnTheWorkerThenReadEverythingAgain) {
    pending({change("+ Added video clip on V1 at 0.0s (4.0s)", "added")});
    ui.setCommitMessage(QStringLiteral("  fix  "));
    session->scheduleSave();  // an edit's save is still waiting for its delay
    // Empties the call log so the exact list below starts at the commit. The branch name is
    // scripted again right after, since the closing refresh reads it.
    fake::reset();
    answerText("vc_current_branch", "main");
    controller->commitAction();
    settleAll();
    EXPECT_THAT(calls(), ElementsAre("save_timeline", "vc_commit", "vc_branches", "vc_current_branch", "vc_history",
                                     "vc_status", "vc_pull_requests"));
    // Names with this prefix are the engine operations, the same prefix argumentsOf matches on.
    // Each must run on the save thread, which is what keeps a commit behind a save queued there
    // earlier.
    for (const auto& call : fake::calls()) {
        if (call.function.starts_with("ve_ffi_fn_")) {
            EXPECT_EQ(call.thread, "kestrova.save") << call.function;
        }
    }
    // The size is asserted first because the next line indexes into the list. Argument 1 is the
    // message, and "  fix  " arrives as "fix", so the surrounding spaces are trimmed before the
    // call.
    ASSERT_EQ(argumentsOf("vc_commit").size(), 1u);
    EXPECT_EQ(argumentsOf("vc_commit")[0][1], "fix");
    EXPECT_EQ(ui.commitMessage(), QString());
    EXPECT_EQ(controller->vcError(), QString());
}

// Two conditions decide whether a commit is possible, but the label follows just one of them. With
// changes and a message of spaces and tabs the label already reads "Commit to main" while
// canCommit is false; without changes it reads "Nothing to commit" even when a message is typed.
TEST_F(Commits, OnlyWithChangesAndAMessageOfMoreThanSpacesAndTabs) {
    struct Case {
        const char* message;
        bool withChanges;
        bool possible;
        const char* label;
    };
    // The line-break row marks the edge of what counts as blank: " \t \t" is refused, while "\n\n"
    // is accepted as a message.
    const Case cases[] = {
        {"", false, false, "Nothing to commit"},
        {"fix", false, false, "Nothing to commit"},
        {"", true, false, "Commit to main"},
        {" \t \t", true, false, "Commit to main"},
        {"\n\n", true, true, "Commit to main"},
        {"fix", true, true, "Commit to main"},
    };
    for (const auto& c : cases) {
        // Both the session's list and the engine's scripted answer are replaced for each row, so a
        // commit made by one row can't leak into the next. The empty vector is spelled with its
        // type because both branches of the conditional need a common one.
        pending(c.withChanges ? std::vector{change("~ Moved clip", "modified")} : std::vector<ffi::FfiChange>{});
        ui.setCommitMessage(QString::fromUtf8(c.message));
        EXPECT_EQ(controller->canCommit(), c.possible) << c.message;
        EXPECT_EQ(controller->commitLabel(), QString::fromUtf8(c.label)) << c.message;
        fake::reset();
        answerText("vc_current_branch", "main");
        // The action is called even for rows where canCommit is false. It has to refuse by itself,
        // not rely on a disabled button.
        controller->commitAction();
        settleAll();
        EXPECT_EQ(argumentsOf("vc_commit").size(), c.possible ? 1u : 0u) << c.message;
    }
}

// Complements the table above: line breaks make a message committable, and the trimming that
// shortens "  fix  " must also leave them in the text sent to the engine.
TEST_F(Commits, LineBreaksAreCommittedAsTyped) {
    pending({change("~ Moved clip", "modified")});
    ui.setCommitMessage(QStringLiteral("\n\n"));
    controller->commitAction();
    settleAll();
    ASSERT_EQ(argumentsOf("vc_commit").size(), 1u);
    EXPECT_EQ(argumentsOf("vc_commit")[0][1], "\n\n");
}

// A failed commit must lose nothing: the typed text and the pending change both survive, so the
// user can simply press the button again.
TEST_F(Commits, AFailureKeepsTheMessageAndSaysSoUntilTheMessageIsEdited) {
    pending({change("~ Moved clip", "modified")});
    fail("vc_commit", ffi::FfiError::Io("object store is read-only"));
    ui.setCommitMessage(QStringLiteral("fix"));
    controller->commitAction();
    settleAll();
    EXPECT_EQ(ui.commitMessage(), QStringLiteral("fix"));
    EXPECT_EQ(controller->vcError(), QStringLiteral("Couldn't commit — please try again."));
    EXPECT_EQ(controller->changeCount(), 1);
    // The pull requests are the last read of a refresh, so seeing that call once means the refresh
    // ran through to its end after the failure.
    EXPECT_EQ(countOf(calls(), "vc_pull_requests"), 1);  // the state is read again all the same
    // Any edit of the message clears the error, so an old failure isn't shown beside new text.
    ui.setCommitMessage(QStringLiteral("fix it"));
    EXPECT_EQ(controller->vcError(), QString());
}

// The commit depends on the save before it. If the save fails, vc_commit isn't called, since it
// would record a state the editor has already moved past. The user sees the same wording as for a
// failed commit, and the message stays.
TEST_F(Commits, AFailedSaveCommitsNothing) {
    pending({change("~ Moved clip", "modified")});
    fail("save_timeline", ffi::FfiError::Io("disk full"));
    ui.setCommitMessage(QStringLiteral("fix"));
    controller->commitAction();
    settleAll();
    EXPECT_EQ(countOf(calls(), "vc_commit"), 0);
    EXPECT_EQ(ui.commitMessage(), QStringLiteral("fix"));
    EXPECT_EQ(controller->vcError(), QStringLiteral("Couldn't commit — please try again."));
}

// A refresh makes several engine reads, one after another, and hands their results to the UI state
// and the list models together. These tests cover that hand-over, the fallbacks for missing
// answers and what starts a refresh.
class Refresh : public VersionsTest {};

// The first refresh leaves known lists behind. The second is then stopped halfway, at the third of
// its five reads, when the new branches have been read but must not show yet. Publishing piece by
// piece would put new branches beside the old history.
TEST_F(Refresh, AHeldReadKeepsThePreviousListsUntilAllArrive) {
    answer("vc_branches", std::vector<std::string>{"main"});
    answer("vc_history", std::vector{commit("a1", "one")});
    controller->refreshVcs();
    settleAll();
    ASSERT_EQ(controller->commitsModel()->property("count").toInt(), 1);

    answer("vc_branches", std::vector<std::string>{"main", "dev"});
    answer("vc_history", std::vector{commit("b2", "two"), commit("a1", "one")});
    answer("vc_pull_requests", std::vector{pullRequest("p1", "open")});
    fake::hold("vc_history");
    controller->refreshVcs();
    // Waits until the worker really sits inside the held call; checking sooner could pass just
    // because the refresh had not begun.
    ASSERT_TRUE(QTest::qWaitFor([] { return fake::held_calls("vc_history") == 1; }, 60'000));
    // Delivers whatever the worker has already posted to the main thread. Without this, a branch
    // list published too early would still be waiting in the event queue and the next checks would
    // miss it.
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.branches().size(), 1u);
    EXPECT_EQ(ui.commits().size(), 1u);
    EXPECT_EQ(controller->refreshesQueued(), 1);
    // The collaboration poll's read waits for the full one instead of racing it.
    controller->refreshPrs();
    fake::release("vc_history");
    settleAll();
    EXPECT_EQ(ui.branches(), (std::vector<std::string>{"main", "dev"}));
    EXPECT_EQ(ui.commits().size(), 2u);
    EXPECT_EQ(controller->prsModel()->property("count").toInt(), 1);
    // Two reads in all: one from the first refresh and one from the second. The poll made while
    // the refresh was held added none of its own, because the full refresh brings the requests
    // anyway.
    EXPECT_EQ(countOf(calls(), "vc_pull_requests"), 2);
}

// The engine is given no branch list here, only a current branch. The controller fills the gap
// with that name, so the menu is never without the branch the user is on.
TEST_F(Refresh, AProjectWithoutCommitsHasTheCurrentBranchAsItsOnlyBranch) {
    answerText("vc_current_branch", "draft");
    controller->refreshVcs();
    settleAll();
    EXPECT_EQ(ui.branches(), std::vector<std::string>{"draft"});
    EXPECT_EQ(ui.currentBranch(), QStringLiteral("draft"));
    EXPECT_EQ(controller->branchesModel()->property("count").toInt(), 1);
}

// The blank answer replaces the fixture's "main", so the name that remains comes from the UI state
// as it stood before the refresh. The single-branch fallback then uses that kept name too.
TEST_F(Refresh, AnEmptyBranchNameKeepsTheLastKnownOne) {
    answerText("vc_current_branch", "");
    controller->refreshVcs();
    settleAll();
    EXPECT_EQ(ui.currentBranch(), QStringLiteral("main"));
    EXPECT_EQ(ui.branches(), std::vector<std::string>{"main"});
    EXPECT_EQ(controller->commitLabel(), QStringLiteral("Nothing to commit"));
}

// The session's tab change is the sole trigger here; the test makes no refresh call itself.
TEST_F(Refresh, ShowingTheTabReadsTheStateAgain) {
    session->setTab(editor_model::EditorTab::versions);
    settleAll();
    EXPECT_EQ(countOf(calls(), "vc_branches"), 1);
}

// The counterpart to the held refresh: with nothing queued, the poll does its own read, and the
// exact list shows that it reads the requests and nothing else.
TEST_F(Refresh, TheCollaborationPollReadsRequestsWhenNothingIsQueued) {
    answer("vc_pull_requests", std::vector{pullRequest("p1", "open")});
    controller->refreshPrs();
    settleAll();
    EXPECT_THAT(calls(), ElementsAre("vc_pull_requests"));
    EXPECT_EQ(ui.prs().size(), 1u);
}

// The setup first refreshes so that "main" is a known branch, which the duplicate-name check
// needs. It opens both menus so that closing them can be observed, then clears the log so that
// call lists start at the action under test.
class Branches : public VersionsTest {
protected:
    void SetUp() override {
        VersionsTest::SetUp();
        answer("vc_branches", std::vector<std::string>{"main"});
        controller->refreshVcs();
        settleAll();
        ui.setShowBranchMenu(true);
        ui.setShowTimelineBranch(true);
        fake::reset();
        answerText("vc_current_branch", "main");
    }
};

// Rows without an engine error are refused by the controller before any call; rows with one reach
// the engine and have its text turned into a short reason.
TEST_F(Branches, RefusalsAndEngineFailuresSayWhyAndKeepTheMenuOpen) {
    struct Case {
        const char* name;
        std::optional<const char*> engineError;
        const char* shown;
    };
    const Case cases[] = {
        {"   ", std::nullopt, "Enter a branch name."},
        {"\t\u00A0", std::nullopt, "Enter a branch name."},
        {" main ", std::nullopt, "A branch named “main” already exists."},
        {"dev", "Version control error: No commits on branch 'main'", "Couldn't create branch — commit something first."},
        {"Main", "Version control error: branch 'Main' already exists", "Couldn't create branch — that name is taken."},
        {"a:b", "Version control error: invalid branch name 'a:b'", "Couldn't create branch — please try again."},
    };
    for (const auto& c : cases) {
        fake::reset();
        if (c.engineError) fail("vc_create_branch", ffi::FfiError::Io(*c.engineError));
        controller->createBranch(QString::fromUtf8(c.name), QStringLiteral("main"));
        settleAll();
        EXPECT_EQ(controller->branchError(), QString::fromUtf8(c.shown)) << c.name;
        EXPECT_EQ(countOf(calls(), "vc_create_branch"), c.engineError ? 1 : 0) << c.name;
        // Unlike a failed commit, a failed creation starts no refresh. The menus stay open so the
        // name can be corrected in place.
        EXPECT_EQ(countOf(calls(), "vc_branches"), 0) << c.name;
        EXPECT_TRUE(ui.showBranchMenu());
        EXPECT_TRUE(ui.showTimelineBranch());
    }
    // canCreateBranch applies the same trimming, so a name of blanks can't be submitted while a
    // leading space does no harm.
    EXPECT_FALSE(controller->canCreateBranch(QStringLiteral(" \t")));
    EXPECT_TRUE(controller->canCreateBranch(QStringLiteral(" dev")));
}

// The engine was given no timeline to hand back, so the editor keeps its own two clips. The save
// comes before vc_create_branch, and the name arrives trimmed with its base as the argument after
// it.
TEST_F(Branches, ASuccessClosesBothMenusAndKeepsTheEditorsTimeline) {
    // Connected before the action, because a spy records only signals emitted after it is created.
    QSignalSpy created(controller.get(), &VersionsController::branchCreated);
    controller->createBranch(QStringLiteral("  dev  "), QStringLiteral("main"));
    settleAll();
    EXPECT_THAT(calls(), ElementsAre("save_timeline", "vc_create_branch", "vc_branches", "vc_current_branch",
                                     "vc_history", "vc_status", "vc_pull_requests"));
    const auto args = argumentsOf("vc_create_branch");
    EXPECT_EQ(args[0][1], "dev");
    EXPECT_EQ(args[0][2], "main");
    EXPECT_EQ(created.count(), 1);
    EXPECT_FALSE(ui.showBranchMenu());
    EXPECT_FALSE(ui.showTimelineBranch());
    EXPECT_EQ(controller->branchError(), QString());
    EXPECT_EQ(model.clips().size(), 2);
}

// otherTimeline has one clip where the loaded session has two, so the clip count tells which
// timeline the editor holds. Here the base differs from the current branch, the engine returns a
// timeline, and the editor must take it over.
TEST_F(Branches, ATimelineFromAnotherBaseIsAdopted) {
    answer("vc_create_branch", std::optional<ffi::FfiTimeline>(otherTimeline()));
    controller->createBranch(QStringLiteral("dev"), QStringLiteral("release"));
    settleAll();
    EXPECT_EQ(model.clips().size(), 1);
}

// The first merge succeeds and brings the count down to one clip. The second fails and must leave
// that adopted timeline alone, reporting through vcError, not through the menu's branchError.
TEST_F(Branches, MergingAdoptsTheMergedTimelineOrSaysWhyNot) {
    answer("vc_merge", otherTimeline());
    controller->mergeBranch(QStringLiteral("dev"));
    settleAll();
    EXPECT_FALSE(ui.showBranchMenu());
    EXPECT_EQ(model.clips().size(), 1);
    EXPECT_EQ(countOf(calls(), "vc_history"), 1);

    fail("vc_merge", ffi::FfiError::Io("Version control error: conflicting edits"));
    controller->mergeBranch(QStringLiteral("dev"));
    settleAll();
    EXPECT_EQ(model.clips().size(), 1);
    EXPECT_EQ(controller->vcError(), QStringLiteral("Couldn't merge — please try again."));
}

// Switching replaces the editor's timeline, so uncommitted work has to be noticed first. A branch
// name in pendingSwitch means the user has been asked and has not answered yet.
class Switching : public VersionsTest {};

// The session's list and the engine's answer are set apart on purpose, where pending() would set
// both. Trusting the cached empty list would switch straight away and drop the edit; saving and
// then reading the status finds it. The exact call list also proves that no checkout ran.
TEST_F(Switching, AskFirstWhenAFreshReadFindsWork) {
    // The list as last read is empty, but an edit since then is pending.
    session->setChanges({});
    editor_model::testing::scriptChanges({change("~ Moved clip", "modified")});
    controller->switchBranch(QStringLiteral("dev"));
    settleAll();
    EXPECT_EQ(ui.pendingSwitch(), std::optional<QString>(QStringLiteral("dev")));
    EXPECT_THAT(calls(), ElementsAre("save_timeline", "vc_status"));
    EXPECT_EQ(controller->changeCount(), 1);
}

// With no changes there is no question to ask: the checkout runs directly and its one-clip
// timeline replaces the loaded one.
TEST_F(Switching, WithoutWorkTheSwitchHappensAtOnce) {
    answer("vc_checkout", otherTimeline());
    controller->attemptSwitch(QStringLiteral("dev"));
    settleAll();
    EXPECT_FALSE(ui.pendingSwitch().has_value());
    EXPECT_EQ(argumentsOf("vc_checkout").at(0)[1], "dev");
    EXPECT_EQ(model.clips().size(), 1);
}

// A blank message blocks an ordinary commit but not this one: " \t" is replaced with "Work in
// progress", so the switch isn't held up by a missing description.
TEST_F(Switching, CommitAndSwitchCommitsWorkInProgressThenChecksOut) {
    pending({change("~ Moved clip", "modified")});
    ui.setPendingSwitch(QStringLiteral("dev"));
    ui.setCommitMessage(QStringLiteral(" \t"));
    answer("vc_checkout", otherTimeline());
    controller->commitThenSwitch(QStringLiteral("dev"));
    settleAll();
    const auto names = calls();
    // Guards the indexing below. Only the first three calls are pinned, as their order protects
    // the work: saved, then committed, then replaced by the checkout.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "save_timeline");
    EXPECT_EQ(names[1], "vc_commit");
    EXPECT_EQ(names[2], "vc_checkout");
    EXPECT_EQ(argumentsOf("vc_commit")[0][1], "Work in progress");
    EXPECT_FALSE(ui.pendingSwitch().has_value());
    EXPECT_EQ(ui.commitMessage(), QString());
    EXPECT_EQ(model.clips().size(), 1);
}

// Checking out after a failed commit would throw away the very work the user chose to keep. The
// pending switch and the message therefore stay as they were, ready for another try.
TEST_F(Switching, AFailedCommitAbandonsTheSwitch) {
    pending({change("~ Moved clip", "modified")});
    ui.setPendingSwitch(QStringLiteral("dev"));
    ui.setCommitMessage(QStringLiteral("half done"));
    fail("vc_commit", ffi::FfiError::Io("object store is read-only"));
    controller->commitThenSwitch(QStringLiteral("dev"));
    settleAll();
    EXPECT_EQ(countOf(calls(), "vc_checkout"), 0);
    EXPECT_EQ(ui.pendingSwitch(), std::optional<QString>(QStringLiteral("dev")));
    EXPECT_EQ(ui.commitMessage(), QStringLiteral("half done"));
    EXPECT_EQ(controller->vcError(), QStringLiteral("Couldn't commit — please try again."));
    EXPECT_EQ(model.clips().size(), 2);
}

// Cancelling makes no engine call at all. Discarding goes straight to vc_checkout, without a save
// or commit in front of it; the log is still empty after the cancel, so index 0 is the first call
// of the discard.
TEST_F(Switching, DiscardChecksOutAndCancelStays) {
    pending({change("~ Moved clip", "modified")});
    ui.setPendingSwitch(QStringLiteral("dev"));
    controller->cancelSwitch();
    settleAll();
    EXPECT_FALSE(ui.pendingSwitch().has_value());
    EXPECT_TRUE(calls().empty());

    ui.setPendingSwitch(QStringLiteral("dev"));
    answer("vc_checkout", otherTimeline());
    controller->discardThenSwitch(QStringLiteral("dev"));
    settleAll();
    EXPECT_FALSE(ui.pendingSwitch().has_value());
    EXPECT_EQ(calls().at(0), "vc_checkout");
    EXPECT_EQ(model.clips().size(), 1);
}

// Nothing is adopted when the checkout fails, yet the refresh still runs, so the tab shows the
// branch the engine is really on.
TEST_F(Switching, AFailedCheckoutLeavesTheTimelineAndSaysSo) {
    fail("vc_checkout", ffi::FfiError::Io("Version control error: no branch 'dev'"));
    controller->attemptSwitch(QStringLiteral("dev"));
    settleAll();
    EXPECT_EQ(model.clips().size(), 2);
    EXPECT_EQ(controller->vcError(), QStringLiteral("Couldn't switch — please try again."));
    EXPECT_EQ(countOf(calls(), "vc_branches"), 1);
}

class PullRequests : public VersionsTest {};

// Statuses are compared exactly, so "Open" with a capital is left out just like "merged". Of the
// six requests p1 and p2 remain, in the order the engine gave them.
TEST_F(PullRequests, OnlyOpenAndApprovedAreListedAndOnlyTheHostActs) {
    answer("vc_pull_requests", std::vector{pullRequest("p1", "open"), pullRequest("p2", "approved"),
                                           pullRequest("p3", "Open"), pullRequest("p4", "merged"),
                                           pullRequest("p5", "closed"), pullRequest("p6", "")});
    controller->refreshVcs();
    settleAll();
    auto* prs = qobject_cast<RowListModel*>(controller->prsModel());
    ASSERT_EQ(prs->count(), 2);
    EXPECT_EQ(prs->get(0).value("prId").toString(), QStringLiteral("p1"));
    EXPECT_EQ(prs->get(1).value("status").toString(), QStringLiteral("approved"));

    struct Case {
        std::optional<ffi::FfiCollabInfo> state;
        bool host;
        bool review;
    };
    // Host rights and submitting for review exclude each other: an active host acts on requests,
    // an active guest submits them, and someone without an active session does neither.
    const Case cases[] = {
        {std::nullopt, false, false},
        {collab(true, true), true, false},
        {collab(true, false), false, true},
        {collab(false, false), false, false},
    };
    for (const auto& c : cases) {
        // The controller reads this member through the callback the fixture passed in, so changing
        // it isn't enough; collabStateChanged tells the controller that the answer is different
        // now.
        collabState = c.state;
        controller->collabStateChanged();
        EXPECT_EQ(controller->isHost(), c.host);
        EXPECT_EQ(controller->canSubmitForReview(), c.review);
    }
}

TEST_F(PullRequests, MergeAdoptsTheTimelineAndTheRequestLeaves) {
    answer("vc_pull_requests", std::vector{pullRequest("p1", "open")});
    controller->refreshVcs();
    settleAll();
    fake::reset();
    answerText("vc_current_branch", "main");
    answer("vc_merge_pr", otherTimeline());
    // The engine now reports p1 as merged. The request leaves the list because the refresh filters
    // it out, which also checks that a merge is followed by a fresh read.
    answer("vc_pull_requests", std::vector{pullRequest("p1", "merged")});
    controller->mergePr(QStringLiteral("p1"));
    settleAll();
    EXPECT_EQ(argumentsOf("vc_merge_pr").at(0)[1], "p1");
    EXPECT_EQ(model.clips().size(), 1);
    EXPECT_EQ(controller->prsModel()->property("count").toInt(), 0);
}

// Both actions are queued before either has run. The failure of the first must not stop the
// second, and each ends with a refresh of its own, hence two vc_history reads.
TEST_F(PullRequests, ApproveAndCloseReadTheStateAgainEvenWhenTheyFail) {
    fail("vc_approve_pr", ffi::FfiError::Io("no pull request 'p9'"));
    controller->approvePr(QStringLiteral("p9"));
    controller->closePr(QStringLiteral("p1"));
    settleAll();
    EXPECT_EQ(countOf(calls(), "vc_approve_pr"), 1);
    EXPECT_EQ(countOf(calls(), "vc_close_pr"), 1);
    EXPECT_EQ(countOf(calls(), "vc_history"), 2);
    EXPECT_EQ(model.clips().size(), 2);
}

class Review : public VersionsTest {};

// With nothing typed and no stored name the submission still goes out, under "Proposed changes"
// and "Guest". It changes no local branch or history, so no refresh follows.
TEST_F(Review, AnEmptyMessageAndNameSendTheirDefaults) {
    collabState = collab(true, false);
    controller->submitForReview();
    settleAll();
    ASSERT_EQ(argumentsOf("collab_submit_edit").size(), 1u);
    const auto args = argumentsOf("collab_submit_edit")[0];
    EXPECT_EQ(args[1], "Proposed changes");
    EXPECT_EQ(args[2], "Guest");
    EXPECT_EQ(countOf(calls(), "vc_branches"), 0);
}

// The title is trimmed like a commit message, but the display name is passed on exactly as stored,
// spaces included.
TEST_F(Review, TheTypedTitleAndStoredNameAreSentAndTheMessageEmptied) {
    collabState = collab(true, false);
    displayName = QStringLiteral(" Bo ");
    ui.setCommitMessage(QStringLiteral("  tighter intro "));
    controller->submitForReview();
    settleAll();
    const auto args = argumentsOf("collab_submit_edit").at(0);
    EXPECT_EQ(args[1], "tighter intro");
    EXPECT_EQ(args[2], " Bo ");
    EXPECT_EQ(ui.commitMessage(), QString());
}

// Submission errors show the engine's own text after "Couldn't submit", where a failed commit
// gives general advice. The typed title is kept so that it can be sent again once a peer is
// connected.
TEST_F(Review, ASubmissionThatReachesNobodyKeepsTheText) {
    collabState = collab(true, false);
    ui.setCommitMessage(QStringLiteral("tighter intro"));
    fail("collab_submit_edit", ffi::FfiError::Io("submission not delivered: no connected peer received it"));
    controller->submitForReview();
    settleAll();
    EXPECT_EQ(ui.commitMessage(), QStringLiteral("tighter intro"));
    EXPECT_EQ(controller->vcError(),
              QStringLiteral("Couldn't submit — submission not delivered: no connected peer received it"));
}

}  // namespace
}  // namespace kestrova::versions::testing
