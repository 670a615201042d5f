// The Collab tab as a person uses it, drawn offscreen against the stand-in engine:
// starting, the invite code, the people, leaving; and the live side of a session:
// the poll, the reload that never loses an edit in flight, the presence exchange
// on its own worker. The pictures go to test-artifacts/versions.
#include "versions_test_support.hpp"

#include "shell/uikit/kit_object.hpp"
#include "versions/collab_controller.hpp"
#include "versions/peer_identity.hpp"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>

namespace kestrova::versions::testing {
namespace {

constexpr int generous = 20000;  // ms: a deadline, never a measured time

// Upper case and without braces, the same form the fixture's selectedText callback produces, so
// the presence test can compare the bytes sent to the engine with it directly.
const char* const clipA = "2A2B3C4D-0000-4000-8000-000000000002";

ffi::FfiPeer peer(std::string id, std::string name, double playhead, bool online = true) {
    return ffi::FfiPeer{std::move(id), std::move(name), online, playhead, "", -1};
}

// Starts from collab(true, host) and replaces only the code, revision and peers. The state text
// stays as collab() set it, so a test of a closed session has to change it afterwards.
ffi::FfiCollabInfo running(bool host, std::uint64_t revision = 0, std::vector<ffi::FfiPeer> peers = {},
                           std::string code = "KSTR-7Q2M-PLUM") {
    ffi::FfiCollabInfo info = collab(true, host);
    info.code = std::move(code);
    info.revision = revision;
    info.peers = std::move(peers);
    return info;
}

// Joins a real CollabController to the session, model and UI state, while the fake answers the
// engine calls. A test sets an answer, acts through the tab or the controller, settles the
// threads, and then checks the UI state, the drawn items or the recorded calls. Reading a result
// before settling would show the state from before the worker ran.
class CollabTab : public DrawnVersionsTest {
protected:
    void SetUp() override {
        VersionsTest::SetUp();
        // The default is no session, and the answer is in place before a controller exists that
        // could ask for it. Tests that start inside a session replace it before show() or poll().
        answer("collab_info", collab(false, false));
        makeCollab();
    }
    void TearDown() override {
        fake::reset();  // lets a held call through
        // The order runs from user to used: the drawn items are bound to the controller, and the
        // controller holds raw pointers to the worker and to the session, so each goes before what
        // it depends on.
        delete root;
        root = nullptr;
        collabCtl.reset();
        worker.reset();
        DrawnVersionsTest::TearDown();
    }

    // A null `versions` means the fixture's own controller, not none. To build a CollabController
    // without one, pass withVersions as false, which wins over whatever pointer is given.
    void makeCollab(VersionsController* versions = nullptr, bool withVersions = true) {
        CollabController::Services services;
        // The services are raw pointers, so the session, model, UI state, versions controller and
        // worker must all outlive collabCtl. A test that replaces one of them has to drop
        // collabCtl first.
        services.session = session.get();
        services.model = &model;
        services.ui = &collabUi;
        services.versions = withVersions ? (versions ? versions : controller.get()) : nullptr;
        services.worker = worker.get();
        services.storeDisplayName = [this](const QString& name) { storedNames.push_back(name); };
        // QUuid prints lower-case hex, hence toUpper(). With nothing selected the text is empty
        // rather than a null id.
        services.selectedText = [this] {
            return model.selected() ? model.selected()->toString(QUuid::WithoutBraces).toUpper() : QString();
        };
        collabCtl = std::make_unique<CollabController>(std::move(services));
    }

    // The collaboration worker, the save worker and the main thread, until all are idle.
    void settleCollab() {
        // One pass is not enough, because a finished worker job can give the main thread or the
        // save worker something to do, which can in turn submit another job. Each round waits for
        // a marker job on the worker and then calls settle(), so a hand-over made in one round is
        // picked up in the next. A longer chain of hand-overs needs more rounds.
        for (int i = 0; i < 6; ++i) {
            std::promise<void> reached;
            auto future = reached.get_future();
            worker->submit([&reached] { reached.set_value(); });
            // This blocks the main thread with no deadline. A call held with fake::hold() on this
            // worker must be released before settling, or the marker is never reached and the test
            // hangs.
            future.wait();
            settle();
        }
    }

    void show() {
        // The window is 320 wide and the tab 288 with x at 16, which leaves the same 16 margin on
        // the right.
        showQml(QStringLiteral("CollabTab { x: 16; y: 16; width: 288; editor: parent.editor }"),
                QStringLiteral("collab"), collabCtl.get(), QSize(320, 560));
        settleCollab();  // the tab's own read of the state
    }

    // The texts of the named items under each visible item called `row`, in order.
    std::vector<QString> rowTexts(const char* row, const char* part) const {
        std::vector<QString> out;
        for (QQuickItem* r : findAll(row)) {
            // A std::function, since a plain lambda cannot call itself by name. The walk visits an
            // item before its children, at any depth, and a row without the part adds nothing, so
            // a missing label shows up as a shorter list instead of an empty entry.
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                if (item->objectName() == QLatin1String(part)) out.push_back(item->property("text").toString());
                for (QQuickItem* child : item->childItems()) walk(child);
            };
            walk(r);
        }
        return out;
    }
    void click(QQuickItem* item) { press(item); }
    void grab(const char* name) { grabAs("collab", name); }
    // One poll of the editor's 1.5 s timer, answered.
    void poll() {
        collabCtl->pollCollab();
        settleCollab();
    }
    // The fake records the full symbol, so "collab_presence" is looked up as
    // "ve_ffi_fn_collab_presence". The whole name has to match, which keeps "collab_set_presence"
    // out of the result.
    std::vector<std::string> threadsOf(std::string_view op) const {
        std::vector<std::string> out;
        for (const auto& call : fake::calls()) {
            if (call.function == "ve_ffi_fn_" + std::string(op)) out.push_back(call.thread);
        }
        return out;
    }
    // Gives the first occurrence, or -1 when the operation was not called. Check for -1 before
    // comparing two positions: a missing first call would otherwise pass as the earlier one.
    static long indexOf(const std::vector<std::string>& calls, const std::string& op) {
        auto it = std::find(calls.begin(), calls.end(), op);
        return it == calls.end() ? -1 : static_cast<long>(it - calls.begin());
    }

    CollabUiState collabUi;
    // The presence test compares this name with the thread recorded for each call, so the two have
    // to change together.
    std::unique_ptr<editor_model::SaveQueue> worker = std::make_unique<editor_model::SaveQueue>("kestrova.collab");
    // Declared after the worker and collabUi, so that it is destroyed before them even if
    // TearDown() has not reset it.
    std::unique_ptr<CollabController> collabCtl;
    std::vector<QString> storedNames;
};

TEST_F(CollabTab, StartingShowsConnectingThenTheHostViewAndCopiesTheCode) {
    show();
    EXPECT_TRUE(find("collabIntro"));
    EXPECT_EQ(textOf("collabSubtitle"), QStringLiteral("Edit live with others over a peer-to-peer connection."));
    EXPECT_FALSE(find("collabHeader"));
    grab("offline");

    // The hold has to come before the click. Otherwise the start could finish at once and the
    // connecting state would be gone before it is checked.
    fake::hold("collab_start");
    answerText("collab_start", "KSTR-7Q2M-PLUM");
    click(find("startSession"));
    EXPECT_TRUE(collabUi.collabConnecting());
    // A missing item yields an empty string, so the check fails with a readable message instead of
    // dereferencing null.
    EXPECT_EQ(find("connecting") ? find("connecting")->property("caption").toString() : QString(),
              QStringLiteral("Connecting…"));
    EXPECT_FALSE(find("startSession")) << "no second press while a start runs";
    // Even a press that reaches the controller starts nothing more.
    collabCtl->startCollab();
    // Waits until the worker is really inside the held call. The extra startCollab() above is
    // judged later, where the whole test must have recorded a single collab_start.
    QTRY_COMPARE_WITH_TIMEOUT(fake::held_calls("collab_start"), 1, generous);
    grab("connecting");

    // Set while the start is still held, because the state is read again once the start returns;
    // released first, that read could still get the answer for no session.
    answer("collab_info", running(true, 0, {peer("p-ana", "Ana Ortiz", 75.5), peer("p-bo", "", 3.0, false)}));
    fake::release("collab_start");
    QTRY_VERIFY_WITH_TIMEOUT(!collabUi.collabConnecting(), generous);
    EXPECT_EQ(countOf(calls(), "collab_start"), 1);
    EXPECT_EQ(textOf("sessionTitle"), QStringLiteral("Hosting session"));
    EXPECT_EQ(textOf("inviteCode"), QStringLiteral("KSTR-7Q2M-PLUM"));
    EXPECT_TRUE(find("inviteBlock"));
    EXPECT_FALSE(find("collabError"));
    grab("hosting");

    // Puts known other text on the clipboard, so a code left there earlier cannot make the check
    // pass.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    click(find("copyInviteCode"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("KSTR-7Q2M-PLUM"));
}

TEST_F(CollabTab, AFailedStartSaysTheEnginesWordsAndStillReadsTheState) {
    show();
    fail("collab_start", ffi::FfiError::Io("Connection error: relay unreachable"));
    // show() has already read the state, so the count is taken here and the failed start must add
    // exactly one more read.
    const auto before = countOf(calls(), "collab_info");
    click(find("startSession"));
    QTRY_VERIFY_WITH_TIMEOUT(!collabUi.collabConnecting(), generous);
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf("collabError"), QStringLiteral("Couldn\u2019t start session: Connection error: relay unreachable"));
    EXPECT_EQ(countOf(calls(), "collab_info"), before + 1);
    EXPECT_TRUE(find("startSession")) << "the offline view stays";
    grab("failed");

    // The next attempt clears the line.
    answerText("collab_start", "KSTR");
    answer("collab_info", running(true));
    click(find("startSession"));
    QTRY_VERIFY_WITH_TIMEOUT(!collabUi.collabConnecting(), generous);
    EXPECT_FALSE(collabUi.collabError().has_value());
}

TEST_F(CollabTab, PeopleAreNamedAndPlacedAsTheyShouldRead) {
    // Each case gives the inputs and the texts expected in the rows. `names` and `subs` run in
    // parallel, so entry 0 of both belongs to the self row and entry i to peer i - 1.
    struct Case {
        const char* name;
        QString displayName;
        std::vector<ffi::FfiPeer> peers;
        std::vector<QString> names;  // the local user first
        std::vector<QString> subs;
        bool waiting;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A playhead of 75.5 s is one minute and 15.50 s, so it reads "at 1:15.50". NaN and -4 both
    // read as zero, and 0.004 is too small for two decimals. An empty name becomes "You" for the
    // local user and "Collaborator" for a peer.
    const Case cases[] = {
        {"nobody yet, no name", QString(), {}, {"You"}, {"you"}, true},
        {"a named user and a nameless peer", QStringLiteral("Ada"), {peer("p1", "", 75.5)},
         {"Ada", "Collaborator"}, {"you", "at 1:15.50"}, false},
        {"odd playheads", QString(), {peer("p1", "Bo", nan), peer("p2", "Cy", -4), peer("p3", "Di", 0.004)},
         {"You", "Bo", "Cy", "Di"}, {"you", "at 0:00.00", "at 0:00.00", "at 0:00.00"}, false},
    };
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        collabUi.setDisplayName(c.displayName);
        collabUi.setCollabState(running(false, 0, c.peers));
        QCoreApplication::processEvents();
        // processEvents() does not carry out deleteLater(), so the rows of the previous case could
        // still be found. Sending the deferred deletes explicitly removes them before the rows are
        // read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(textOf("sessionTitle"), QStringLiteral("In session"));
        EXPECT_FALSE(find("inviteBlock")) << "only the host sees the code";
        std::vector<QString> names = rowTexts("selfRow", "peerName");
        for (const auto& n : rowTexts("peerRow", "peerName")) names.push_back(n);
        std::vector<QString> subs = rowTexts("selfRow", "peerSub");
        for (const auto& s : rowTexts("peerRow", "peerSub")) subs.push_back(s);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(subs, c.subs);
        EXPECT_EQ(find("waitingLine") != nullptr, c.waiting);
        if (c.waiting) {
            EXPECT_EQ(textOf("waitingLine"), QStringLiteral("Waiting for someone to join…"));
        }
    }
}

TEST_F(CollabTab, APollOfTheSamePeopleMovesTheirPlayheadsInTheRowsTheyHave) {
    show();
    collabUi.setCollabState(running(false, 0, {peer("p1", "Bo", 1), peer("p2", "Cy", 2)}));
    QCoreApplication::processEvents();
    const std::vector<QQuickItem*> rows = findAll("peerRow");
    ASSERT_EQ(rows.size(), 2u);
    // Comparing addresses alone is not proof, since a new row could be allocated where an old one
    // was. A QPointer turns null when its item is destroyed, which tells a kept row from a rebuilt
    // one.
    const std::vector<QPointer<QQuickItem>> kept(rows.begin(), rows.end());

    // New playheads and a new name for the same people: the same row items show them.
    collabUi.setCollabState(running(false, 0, {peer("p1", "Bo", 75.5), peer("p2", "Cyd", 3)}));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(findAll("peerRow"), rows);
    EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](const auto& row) { return !row.isNull(); }));
    EXPECT_EQ(rowTexts("peerRow", "peerSub"), (std::vector<QString>{"at 1:15.50", "at 0:03.00"}));
    EXPECT_EQ(rowTexts("peerRow", "peerName"), (std::vector<QString>{"Bo", "Cyd"}));

    // Someone else in the session: the list is read afresh.
    collabUi.setCollabState(running(false, 0, {peer("p1", "Bo", 1), peer("p3", "Di", 2), peer("p2", "Cy", 4)}));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The new person p3 is placed between the two known ones, so this also checks that the rows
    // follow the order of the peer list instead of adding newcomers at the end.
    EXPECT_EQ(rowTexts("peerRow", "peerName"), (std::vector<QString>{"Bo", "Di", "Cy"}));
    EXPECT_EQ(rowTexts("peerRow", "peerSub"), (std::vector<QString>{"at 0:01.00", "at 0:02.00", "at 0:04.00"}));
}
TEST_F(CollabTab, TheNameFieldStoresEveryKeystroke) {
    show();
    auto* field = find("nameField");
    ASSERT_TRUE(field);
    // Emits the field's signal directly, each time with the whole text so far. The call runs at
    // once on this thread, so both names must be stored without any settling, and neither may be
    // merged into the other.
    QMetaObject::invokeMethod(field, "textEdited", Q_ARG(QString, QStringLiteral("Ad")));
    QMetaObject::invokeMethod(field, "textEdited", Q_ARG(QString, QStringLiteral("Ada")));
    EXPECT_EQ(collabUi.displayName(), QStringLiteral("Ada"));
    EXPECT_EQ(storedNames, (std::vector<QString>{"Ad", "Ada"}));
}

TEST_F(CollabTab, LeavingStopsThenReadsAndShowsTheOfflineView) {
    answer("collab_info", running(true, 0, {peer("p1", "Bo", 1)}));
    show();
    ASSERT_TRUE(find("leaveSession"));
    // Drops the calls that show() made, so that the exact comparison below covers only what
    // leaving causes. The state is answered afresh after it, now without a session.
    fake::reset();
    answer("collab_info", collab(false, false));
    click(find("leaveSession"));
    settleCollab();
    // The order matters: a read before the stop would still report the session and leave its view
    // on screen.
    EXPECT_EQ(calls(), (std::vector<std::string>{"collab_stop", "collab_info"}));
    EXPECT_TRUE(find("startSession"));
    EXPECT_FALSE(find("collabHeader"));
}

TEST_F(CollabTab, AJoinerWhoseHostLeftIsToldTheSessionEnded) {
    answer("collab_info", running(false, 0, {peer("p1", "Host", 1)}));
    show();
    EXPECT_EQ(textOf("sessionTitle"), QStringLiteral("In session"));
    EXPECT_FALSE(find("endedLine"));
    // The host leaves: the engine keeps the session, closed, until this user leaves it.
    ffi::FfiCollabInfo closed = running(false);
    // The session still counts as active and its peer list is empty, which on its own would bring
    // up the waiting line. The closed state has to take precedence over that.
    closed.state = "closed";
    answer("collab_info", closed);
    poll();
    EXPECT_EQ(textOf("sessionTitle"), QStringLiteral("Session ended"));
    EXPECT_EQ(textOf("sessionState"), QStringLiteral("closed"));
    EXPECT_EQ(textOf("endedLine"), QStringLiteral("The host ended the session. Leave to keep editing on your own."));
    EXPECT_FALSE(find("waitingLine")) << "nobody is coming";
    EXPECT_TRUE(find("leaveSession"));
    grab("ended");
    answer("collab_info", collab(false, false));
    click(find("leaveSession"));
    settleCollab();
    EXPECT_TRUE(find("startSession"));
}

// ---- the poll ----

TEST_F(CollabTab, WithoutASessionThePollNeverReadsTheTimelineOrRequests) {
    // The tab where requests are read during a session, so their absence below is due to the
    // missing session and not to the tab. Settling and resetting afterwards keeps calls caused by
    // the switch out of the counts.
    session->setTab(editor_model::EditorTab::versions);
    settleCollab();
    fake::reset();
    // The rising revisions would each call for a reload inside a session. Here they must lead to
    // nothing beyond the one collab_info read per poll.
    for (std::uint64_t revision : {0u, 3u, 9u}) {
        auto info = collab(false, false);
        info.revision = revision;
        answer("collab_info", info);
        poll();
    }
    EXPECT_EQ(countOf(calls(), "collab_info"), 3);
    EXPECT_EQ(countOf(calls(), "current_timeline"), 0);
    EXPECT_EQ(countOf(calls(), "vc_pull_requests"), 0);
}

TEST_F(CollabTab, OnTheVersionsTabEveryPollReadsTheRequests) {
    session->setTab(editor_model::EditorTab::versions);
    settleCollab();
    answer("collab_info", running(true));
    answer("vc_pull_requests", std::vector<ffi::FfiPullRequest>{pullRequest("pr-1", "open")});
    fake::reset();
    answer("collab_info", running(true));
    answer("vc_pull_requests", std::vector<ffi::FfiPullRequest>{pullRequest("pr-1", "open")});
    poll();
    poll();
    // Two polls, two reads: the requests are fetched each time, even though neither the revision
    // nor the answer changed.
    EXPECT_EQ(countOf(calls(), "vc_pull_requests"), 2);
    EXPECT_EQ(ui.prs().size(), 1u);

    // Elsewhere, none.
    session->setTab(editor_model::EditorTab::collab);
    fake::reset();
    answer("collab_info", running(true));
    poll();
    EXPECT_EQ(countOf(calls(), "vc_pull_requests"), 0);
}

TEST_F(CollabTab, ARevisionStepReloadsOnceAndKeepsSelectionAndPlayhead) {
    model.selectOnly(QUuid(QString::fromLatin1(clipA)));
    session->setPlayhead(2.5);
    // The first poll sets the baseline at revision 0. Only the later answer with revision 1 is
    // then a step that calls for a reload.
    answer("collab_info", running(false, 0));
    poll();
    fake::reset();
    answer("collab_info", running(false, 1));
    answer("current_timeline", otherTimeline());
    poll();
    EXPECT_EQ(collabCtl->reloads(), 1);
    // One clip shows that otherTimeline() really replaced the model, as the fixture's own timeline
    // has two. The selection can survive because the clip with id clipA is in the new timeline as
    // well.
    EXPECT_EQ(model.clips().size(), 1u);
    ASSERT_TRUE(model.selected().has_value());
    EXPECT_EQ(*model.selected(), QUuid(QString::fromLatin1(clipA)));
    EXPECT_EQ(session->playhead(), 2.5);
    poll();
    EXPECT_EQ(collabCtl->reloads(), 1) << "the same revision again is not news";
    EXPECT_EQ(countOf(calls(), "save_timeline"), 0) << "nothing local to save first";
}

TEST_F(CollabTab, ARevisionSeenBeforeTheTimelineLoadedIsOnlyRecorded) {
    // collabCtl holds a raw pointer to the versions controller, so it has to go before that is
    // destroyed.
    collabCtl.reset();
    controller.reset();
    make();  // not loaded
    makeCollab(nullptr, false);
    ASSERT_FALSE(session->loaded());
    answer("collab_info", running(false, 4));
    answer("current_timeline", otherTimeline());
    poll();
    EXPECT_EQ(countOf(calls(), "current_timeline"), 0);
    EXPECT_EQ(collabCtl->reloads(), 0);
    // The revision still reaches the UI state, so skipping the reload does not mean that the
    // poll's answer was thrown away.
    EXPECT_EQ(collabUi.collabState()->revision, 4u);
}

TEST_F(CollabTab, AnEditInsideTheSaveDelayIsSavedBeforeTheTimelineIsRead) {
    answer("collab_info", running(false, 0));
    poll();
    // A clip moved 200 ms before the collaborator's edit arrives.
    ASSERT_TRUE(model.updateClip(QUuid(QString::fromLatin1(clipA)), [](auto& clip) { clip.edit().start = 1.0; }));
    // Short enough that the delayed save has not run, which the next line confirms. Without an
    // outstanding save the poll would have nothing to flush and the order below would prove
    // nothing.
    clock->advance(400);
    ASSERT_TRUE(session->saveOutstanding());
    fake::reset();
    answer("collab_info", running(false, 1));
    answer("current_timeline", otherTimeline());
    poll();
    const auto order = calls();
    ASSERT_NE(indexOf(order, "save_timeline"), -1);
    ASSERT_NE(indexOf(order, "current_timeline"), -1);
    EXPECT_LT(indexOf(order, "save_timeline"), indexOf(order, "current_timeline"));
    const auto saved = editor_model::testing::savedTimelines();
    ASSERT_FALSE(saved.empty());
    // The order of calls alone would also hold for a save of the old timeline, so the content is
    // checked too: 1.0 is the start set by updateClip() above.
    EXPECT_EQ(saved.front().clips.at(0).start, 1.0) << "the moved clip reached the engine";
    EXPECT_EQ(collabCtl->reloads(), 1);
}

TEST_F(CollabTab, ADragInProgressPostponesTheReloadToItsEnd) {
    answer("collab_info", running(false, 0));
    poll();
    model.beginGesture();
    fake::reset();
    answer("collab_info", running(false, 1));
    answer("current_timeline", otherTimeline());
    // Two polls on purpose. The second one brings a revision that was already seen, and it must
    // neither start the reload during the drag nor forget the one that is waiting.
    poll();
    poll();
    EXPECT_EQ(countOf(calls(), "current_timeline"), 0);
    EXPECT_EQ(collabCtl->reloads(), 0);
    EXPECT_TRUE(collabCtl->reloadWaiting());
    model.endGesture();
    // No further poll is made here: the end of the gesture itself has to set off the waiting
    // reload. The two postponed polls add up to one reload, not two.
    settleCollab();
    EXPECT_EQ(collabCtl->reloads(), 1);
}

TEST_F(CollabTab, AFailedReadLeavesTheTimelineAndIsNotRetried) {
    answer("collab_info", running(false, 0));
    poll();
    fake::reset();
    answer("collab_info", running(false, 1));
    fail("current_timeline", ffi::FfiError::Io("project not open"));
    poll();
    poll();
    // The second poll carries revision 1 again, and the single read shows that a revision counts
    // as seen even when reading its timeline failed.
    EXPECT_EQ(countOf(calls(), "current_timeline"), 1);
    // Still the fixture's two clips, so the failed read neither emptied nor partly replaced the
    // model.
    EXPECT_EQ(model.clips().size(), 2u);
    EXPECT_EQ(collabCtl->reloads(), 0);
}

// ---- presence ----

TEST_F(CollabTab, PresenceGoesOutThenComesBackOnTheWorkerAndNeverQueues) {
    model.selectOnly(QUuid(QString::fromLatin1(clipA)));
    session->setPlayhead(1.5);
    // Sets the session directly in the UI state, without a poll, so the recorded calls are those
    // of the presence exchange alone.
    collabUi.setCollabState(running(true));
    fake::reset();
    answer("collab_presence", std::vector<ffi::FfiPeer>{peer("p1", "Bo", 3)});
    collabCtl->tickPresence();
    settleCollab();
    EXPECT_EQ(calls(), (std::vector<std::string>{"collab_set_presence", "collab_presence"}));
    fake::Call set;
    for (const auto& call : fake::calls()) {
        if (call.function == "ve_ffi_fn_collab_set_presence") set = call;
    }
    // An assert, not an expectation, because the lines below index into the arguments and must not
    // run on a shorter list.
    ASSERT_EQ(set.args.size(), 4u);
    // No display name has been set, so the name sent to others falls back to "Guest", while the
    // user's own row in the tab says "You" in the same situation.
    EXPECT_EQ(std::string(set.args[0].bytes.begin(), set.args[0].bytes.end()), "Guest");
    EXPECT_EQ(set.args[1].number, 1.5);
    EXPECT_EQ(std::string(set.args[2].bytes.begin(), set.args[2].bytes.end()), clipA);
    EXPECT_EQ(set.args[3].number, -1);
    ASSERT_EQ(collabUi.collabPeers().size(), 1u);

    // A slow engine: one exchange waits, the ticks meanwhile are dropped.
    fake::reset();
    fake::hold("collab_presence");
    // The first tick starts an exchange that gets stuck in the held call. The other four find it
    // still running and are counted as skipped, which gives 4 below and a single
    // collab_set_presence once it is released.
    for (int i = 0; i < 5; ++i) {
        collabCtl->tickPresence();
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(fake::held_calls("collab_presence"), 1, generous);
    EXPECT_EQ(collabCtl->skippedTicks(), 4);
    // Has to come before settleCollab(), which waits for the same worker that this call is
    // blocking.
    fake::release("collab_presence");
    settleCollab();
    EXPECT_EQ(countOf(calls(), "collab_set_presence"), 1);
    // Both calls must run on the collaboration worker, since a slow engine would otherwise freeze
    // the main thread for as long as the exchange takes.
    for (const char* op : {"collab_set_presence", "collab_presence"}) {
        for (const auto& thread : threadsOf(op)) EXPECT_EQ(thread, "kestrova.collab") << op;
    }

    // The session over: the peers go at the next tick, without an engine call.
    collabUi.setCollabState(collab(false, false));
    fake::reset();
    collabCtl->tickPresence();
    settleCollab();
    EXPECT_TRUE(collabUi.collabPeers().empty());
    EXPECT_TRUE(calls().empty());
}

// ---- colours and initials ----

TEST(PeerIdentity, InitialsTakeWholeCharactersOfTheFirstTwoWords) {
    // A character here is what a reader sees, not a code unit: the emoji takes two UTF-16 units,
    // and "e" with a combining accent keeps the accent when upper-cased. Only spaces separate
    // words, so "a\tb" is one word and gives "A". Blank names give "?", and a third word is
    // ignored.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("red fox den"), QStringLiteral("RF")},
        {QStringLiteral(" solo "), QStringLiteral("S")},
        {QString(), QStringLiteral("?")},
        {QStringLiteral("   "), QStringLiteral("?")},
        {QStringLiteral("a\tb"), QStringLiteral("A")},
        {QStringLiteral("\U0001F600 smile"), QStringLiteral("\U0001F600S")},
        {QStringLiteral("\u00E9clair x"), QStringLiteral("\u00C9X")},
        {QStringLiteral("e\u0301toile x"), QStringLiteral("E\u0301X")},
        {QStringLiteral("ada lovelace king"), QStringLiteral("AL")},
    };
    for (const auto& [name, initials] : cases) EXPECT_EQ(peerInitials(name), initials) << name.toStdString();
}

TEST(PeerIdentity, ColoursComeFromTheIdsHash) {
    // Fixed pairs, so a change to the hash or the palette that would recolour people shows up
    // here. Different ids can share a colour, as the two entries with #14B8A6 do, so a colour does
    // not identify a peer.
    const std::pair<QString, QString> cases[] = {
        {QString(), QStringLiteral("#14B8A6")},
        {QStringLiteral("a"), QStringLiteral("#EF4444")},
        {QStringLiteral("abc"), QStringLiteral("#EAB308")},
        {QStringLiteral("0123456789ab"), QStringLiteral("#14B8A6")},
        {QStringLiteral("a1b2c3d4e5f6"), QStringLiteral("#22C55E")},
    };
    for (const auto& [id, colour] : cases) EXPECT_EQ(peerColor(id), colour) << id.toStdString();
}

}  // namespace
}  // namespace kestrova::versions::testing
