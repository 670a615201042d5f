/*
 * Moves a fake clock forward by hand and checks what an editor does on its own: stepping the
 * playhead, polling the collaboration state, exchanging presence, and passing application and demo
 * events on to hooks. Engine calls go to a fake that records them and gives scripted answers
 * through a worker. A timed check therefore advances the clock, calls settle() so the answer
 * lands, and then reads the recorded calls. fake::reset() drops recorded calls and scripted
 * answers alike, so an answer needed later is scripted again after it.
 */
#include "editor_test_support.hpp"

namespace kestrova::timeline::testing {
namespace {

using Timers = EditorTest;

ffi::FfiCollabInfo collab(bool active) {
    ffi::FfiCollabInfo info;
    info.active = active;
    info.state = active ? "active" : "closed";
    info.code = "ABCD-EFGH";
    return info;
}

TEST_F(Timers, WithoutACompositionTheTickerAdvancesAThirtiethOfASecondToTheEnd) {
    auto& e = open(timelineOf({clipRecord(clipA, 0, 1)}));
    ASSERT_FALSE(e.core()->hasComposition());
    e.core()->setPlaying(true);
    clock->advance(1000);
    // Thirty ticks summed in 64-bit floating point stop just short of the end.
    EXPECT_EQ(e.core()->playhead(), 0.9999999999999999);
    EXPECT_TRUE(e.core()->isPlaying());
    // 34 ms is longer than a thirtieth of a second (about 33.3 ms), so one more tick falls due.
    // Its sum would be about 1.033; the playhead is held at 1.0 instead and playback stops.
    clock->advance(34);
    EXPECT_EQ(e.core()->playhead(), 1.0);
    EXPECT_FALSE(e.core()->isPlaying());
    clock->advance(1000);
    EXPECT_EQ(e.core()->playhead(), 1.0) << "never past the end";
}

TEST_F(Timers, WithACompositionTheTickerStopsAndPausesNearTheEnd) {
    auto& e = open(timelineOf({clipRecord(clipA, 0, 10)}), /*withComposition=*/true);
    ASSERT_TRUE(e.core()->hasComposition());
    e.core()->setPlaying(true);
    // With a composition the playhead is read from the player, so one tick takes it straight to
    // 9.5 instead of adding a thirtieth of a second.
    player->time = 9.5;
    clock->advance(34);
    EXPECT_EQ(e.core()->playhead(), 9.5);
    EXPECT_TRUE(e.core()->isPlaying());
    EXPECT_EQ(player->pauses, 0);
    // 0.015 s before the end at 10 already counts as finished, while 0.5 s before it did not.
    player->time = 9.985;
    clock->advance(34);
    EXPECT_FALSE(e.core()->isPlaying());
    EXPECT_EQ(player->pauses, 1);
}

TEST_F(Timers, APausedTickerLeavesThePlayheadAlone) {
    auto& e = open(timelineOf({clipRecord(clipA, 0, 4)}));
    e.core()->setPlayhead(1.25);
    clock->advance(1000);
    EXPECT_EQ(e.core()->playhead(), 1.25);
}

TEST_F(Timers, TheCollaborationStateIsPolledEveryOneAndAHalfSecondsWithoutASession) {
    open();
    // Opening makes engine calls of its own; clearing them leaves only the polls to count.
    fake::reset();
    // Each poll's answer comes back from the worker before the next tick.
    clock->advance(1500);
    settle();
    clock->advance(1500);
    settle();
    EXPECT_EQ(countCalls("collab_info"), 2);
    EXPECT_EQ(countCalls("collab_set_presence"), 0);
    EXPECT_EQ(countCalls("collab_presence"), 0);
}

TEST_F(Timers, NoTimerRunsBeforeTheViewIsShownOrAfterItWasLeft) {
    // make() builds the editor without showing it, so two poll intervals of 1500 ms pass here
    // without a poll. shown() is what starts them.
    auto& e = make(threeClips());
    clock->advance(3000);
    EXPECT_EQ(countCalls("collab_info"), 0);
    e.shown();
    clock->advance(1500);
    settle();
    EXPECT_EQ(countCalls("collab_info"), 1);
    e.leave();
    // Leaving saves on the worker: let that finish before the fake drops its buffers.
    settle();
    fake::reset();
    clock->advance(5000);
    EXPECT_EQ(countCalls("collab_info"), 0);
}

// Each case runs on one time line, counted from opening: the poll at 1500 ms finds the session,
// the presence tick at 1600 publishes and reads, the poll at 3000 finds the session closed, and
// the tick at 3100 clears the peers.
TEST_F(Timers, DuringASessionPresenceIsPublishedThenReadEveryTenthOfASecond) {
    struct Case {
        const char* name;
        QString displayName;
        std::optional<const char*> select;
        std::string expectedName;
        std::string expectedSelected;
    };
    const Case cases[] = {
        {"no selection", QString(), std::nullopt, "Guest", ""},
        {"a UUID clip", QStringLiteral("Ada"), "2a2b3c4d-0000-4000-8000-00000000000a", "Ada",
         "2A2B3C4D-0000-4000-8000-00000000000A"},
        {"a clip with a foreign id", QString(), "clip-7", "Guest", "clip-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case's editor goes first and its saves finish: the engine's
        // reset frees the buffers of a call still in flight.
        editor.reset();
        settle();
        fake::reset();
        auto timeline = timelineOf({clipRecord("2a2b3c4d-0000-4000-8000-00000000000a", 0, 2), clipRecord("clip-7", 2, 2)});
        auto& e = open(timeline);
        e.collabUi()->setDisplayName(c.displayName);
        if (c.select) {
            // The model knows clips by QUuid, even one whose stored id is "clip-7", so each id is
            // written back through the converter before comparing. Case is ignored because the
            // UUID comes back in capitals.
            for (const auto& clip : e.model().clips()) {
                const QString text = QString::fromStdString(e.session().converter().identifiers().write(clip->id));
                if (text.compare(QString::fromLatin1(*c.select), Qt::CaseInsensitive) == 0) e.model().selectOnly(clip->id);
            }
        }
        e.core()->setPlayhead(1.5);
        e.timelineUi()->setLocalCursorTime(-1);
        ffi::FfiPeer peer{"p1", "Bo", true, 3.0, "", -1};
        answer("collab_info", collab(true));
        answer("collab_presence", std::vector<ffi::FfiPeer>{peer});
        clock->advance(1500);  // the poll sees the session
        settle();
        fake::reset();
        answer("collab_info", collab(true));
        answer("collab_presence", std::vector<ffi::FfiPeer>{peer});
        clock->advance(100);
        settle();
        // The whole list is compared, so the order counts: publish first, then read, with no poll
        // in between.
        EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"collab_set_presence", "collab_presence"}));
        const auto sets = callsOf("collab_set_presence");
        ASSERT_EQ(sets.size(), 1u);
        ASSERT_EQ(sets[0].args.size(), 4u);
        EXPECT_EQ(std::string(sets[0].args[0].bytes.begin(), sets[0].args[0].bytes.end()), c.expectedName);
        EXPECT_EQ(sets[0].args[1].number, 1.5);
        EXPECT_EQ(std::string(sets[0].args[2].bytes.begin(), sets[0].args[2].bytes.end()), c.expectedSelected);
        EXPECT_EQ(sets[0].args[3].number, -1);
        ASSERT_EQ(e.collabUi()->collabPeers().size(), 1u);
        EXPECT_EQ(e.collabUi()->collabPeers()[0], peer);

        // The session ends: the next poll sees it, the next tick empties the peers.
        answer("collab_info", collab(false));
        // 1500 + 100 + 1400 = 3000 ms, the moment of the second poll.
        clock->advance(1400);
        settle();
        // Presence ticks on the way to 3000 ms ran while the session still counted as active.
        // Clearing their calls leaves only the tick at 3100 to judge.
        fake::reset();
        clock->advance(100);
        settle();
        EXPECT_EQ(countCalls("collab_set_presence"), 0);
        EXPECT_EQ(countCalls("collab_presence"), 0);
        EXPECT_TRUE(e.collabUi()->collabPeers().empty());
        editor.reset();
    }
}

TEST_F(Timers, BecomingActiveRefreshesTheAssistantsConsents) {
    auto& e = open();
    ASSERT_TRUE(e.wasShown());
    // Emits the application's signal by hand, with no real change of window state. The direct
    // connection runs the handlers before invokeMethod returns, so the counter can be read on the
    // next line.
    QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, Qt::ApplicationInactive));
    EXPECT_EQ(assistantHooks->consentRefreshes, 0);
    QMetaObject::invokeMethod(qGuiApp, "applicationStateChanged", Qt::DirectConnection,
                              Q_ARG(Qt::ApplicationState, Qt::ApplicationActive));
    EXPECT_EQ(assistantHooks->consentRefreshes, 1);
}

TEST_F(Timers, FinishedDemosGoOnTheTimelineThroughTheirHooks) {
    auto& e = open();
    auto* director = e.demosUi()->demoDirector();
    auto engine = std::make_unique<HeldDemoEngine>();
    // Must be set before the engine is moved into the director. With the listing held the run
    // stays active, and the test can call onComplete itself.
    engine->holdListing = true;
    director->setEngine(std::move(engine));
    director->begin(QUrl::fromLocalFile("/srv/app"), {}, demos::DemoProvider{}, "A demo");
    ASSERT_TRUE(director->isActive());
    ASSERT_TRUE(director->onComplete);
    director->onComplete({}, {});
    EXPECT_EQ(demoHooks->demos, 1);
    EXPECT_FALSE(director->isActive()) << "discarded after installing";

    auto* web = e.demosUi()->webDemo();
    e.demosUi()->setShowWebDemo(true);
    ASSERT_TRUE(web->onComplete);
    web->onComplete(QVariant());
    EXPECT_EQ(demoHooks->webDemos, 1);
    EXPECT_FALSE(e.demosUi()->showWebDemo());
    EXPECT_EQ(web->resets(), 1);
}

}  // namespace
}  // namespace kestrova::timeline::testing
