/*
 * Exercises when an edit reaches the engine's save call, and what becomes of a save that is held,
 * replaced, refused or outlived by its session. An edit starts a 600 ms delay on the manual clock;
 * when that ends, or when saveNow() skips it, the save goes to the SaveQueue's thread and its
 * answer returns through the Qt event loop. Tests therefore follow clock->advance() with settle(),
 * which waits for the queue and then processes the posted events. The last two tests drive a
 * SaveQueue directly, without a session.
 */
#include "editor_model/session/view_state_store.hpp"

#include "session_test_support.hpp"
#include "ve_core/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace kestrova::editor_model::testing {
namespace {

using SessionSaving = SessionTest;

// Goes through setClips() so that the session notices an edit. The model must hold at least one
// clip.
void nudge(EditorModel& m, double start) {
    auto clips = m.clips();
    clips[0].edit().start = start;
    m.setClips(clips);
}

TEST_F(SessionSaving, ABurstOfChangesIsSavedOnce) {
    auto& s = loadedWithItem();
    // Edits fall at 0, 100, 200, 300 and 400 ms, and each restarts the delay, so the save is due
    // at 400 + 600 = 1,000 ms. The last edit sets the start to 1 + 4 = 5, the value the save must
    // carry.
    for (int i = 0; i < 5; ++i) {
        nudge(model, 1 + i);
        clock->advance(i < 4 ? 100 : 0);
    }
    clock->advance(599);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 0) << "none at 999 ms";
    clock->advance(1);
    settle();
    ASSERT_EQ(countCalls("save_timeline"), 1) << "one at 1,000 ms";
    const auto saved = savedTimelines();
    EXPECT_EQ(saved[0].name, "Trip");
    EXPECT_EQ(saved[0].clips[0].start, 5);
    const std::string path = s.projectPath().toStdString();
    // The path travels as its bare UTF-8 bytes. back() finds it because the save is the latest
    // engine call at this point.
    EXPECT_EQ(fake::calls().back().args[0].bytes, fake::Bytes(path.begin(), path.end()));
    clock->advance(10'000);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1);
}

TEST_F(SessionSaving, AHoldKeepsDebouncedSavesBackUntilItIsReleased) {
    // What happens while held, and what the release then saves (the clip's start, or
    // nothing).
    struct Case {
        const char* name;
        std::function<void(EditorSession&)> whileHeld;
        std::optional<double> savedAfterRelease;
    };
    // A reload, a dropped save and a save made now each settle what was held, so the release owes
    // nothing. After a plain edit it still owes one save, with the latest start.
    const Case cases[] = {
        {"an edit", [this](EditorSession&) { nudge(model, 4); }, 4},
        {"an edit pending when the hold began", nullptr, 2},
        {"a reload after an edit", [this](EditorSession& s) { nudge(model, 4); s.reload(smallTimeline()); },
         std::nullopt},
        {"a dropped save", [this](EditorSession& s) { nudge(model, 4); s.dropHeldSave(); }, std::nullopt},
        {"an edit then a save now", [this](EditorSession& s) { nudge(model, 4); s.saveNow(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        settle();
        auto& s = loadedWithItem();
        // Leaves a save pending in every case before the hold begins, so the case with no action
        // of its own still has something to hold back.
        nudge(model, 2);
        s.holdSaves(true);
        if (c.whileHeld) c.whileHeld(s);
        clock->advance(5'000);
        settle();
        const auto heldSaves = savedTimelines().size();
        // saveNow() passes through the hold. The name is compared as a std::string because == on
        // two char pointers would compare addresses.
        EXPECT_EQ(heldSaves, c.name == std::string("an edit then a save now") ? 1u : 0u);
        s.holdSaves(false);
        // The 5,000 ms spent under the hold do not count: the release starts a full delay again,
        // with nothing at 599 ms and the save at 600 ms.
        clock->advance(599);
        settle();
        EXPECT_EQ(savedTimelines().size(), heldSaves);
        clock->advance(1);
        settle();
        if (c.savedAfterRelease) {
            ASSERT_EQ(savedTimelines().size(), heldSaves + 1);
            EXPECT_EQ(savedTimelines().back().clips[0].start, *c.savedAfterRelease);
        } else {
            EXPECT_EQ(savedTimelines().size(), heldSaves);
        }
    }
}

TEST_F(SessionSaving, TheVersionsTabRefreshesChangesAfterTheSave) {
    const std::vector<ffi::FfiChange> changes{{"+ Added video clip on V1 at 0.0s (4.0s)", "added"}};
    for (EditorTab tab : {EditorTab::versions, EditorTab::media, EditorTab::properties}) {
        SCOPED_TRACE(rawValue(tab));
        auto& s = loadedWithItem();
        // Scripted after loadedWithItem(), which ends by resetting the fake engine.
        scriptChanges(changes);
        s.setTab(tab);
        nudge(model, 3);
        clock->advance(600);
        settle();
        const auto calls = engineCalls();
        if (tab == EditorTab::versions) {
            EXPECT_EQ(calls, (std::vector<std::string>{"save_timeline", "vc_status"}));
            EXPECT_EQ(s.changes(), changes);
        } else {
            EXPECT_EQ(calls, (std::vector<std::string>{"save_timeline"}));
            EXPECT_TRUE(s.changes().empty());
        }
        session.reset();
        fake::reset();
    }
}

TEST_F(SessionSaving, ASaveMadeNowReplacesThePendingDebouncedOne) {
    for (EditorTab tab : {EditorTab::media, EditorTab::versions}) {
        SCOPED_TRACE(rawValue(tab));
        auto& s = loadedWithItem();
        scriptChanges({});
        s.setTab(tab);
        nudge(model, 3);
        // The debounced save is now due in 500 ms. If saveNow() left that timer running, the ten
        // seconds below would bring a second save.
        clock->advance(100);
        s.saveNow();
        settle();
        clock->advance(10'000);
        settle();
        const std::vector<std::string> expected =
            tab == EditorTab::versions ? std::vector<std::string>{"save_timeline", "vc_status"}
                                       : std::vector<std::string>{"save_timeline"};
        EXPECT_EQ(engineCalls(), expected);
        ASSERT_EQ(savedTimelines().size(), 1u);
        EXPECT_EQ(savedTimelines()[0].clips[0].start, 3);
        session.reset();
        fake::reset();
    }
}

TEST_F(SessionSaving, NothingIsQueuedBeforeTheProjectIsLoaded) {
    auto& s = make();
    bool answered = false;
    s.saveNow([&](const EditorSession::SaveResult& r) { answered = r.has_value(); });
    // Answered inside the call, and as a success although nothing was written, so a caller cannot
    // take success as proof that a save took place.
    EXPECT_TRUE(answered);
    settle();
    EXPECT_TRUE(engineCalls().empty());
}

TEST_F(SessionSaving, LeavingSavesOnceWritesTheLayoutAndEndsCollaboration) {
    auto& s = loadedWithItem();
    s.setPxPerSec(150);
    nudge(model, 8);
    clock->advance(300);
    s.leave();
    // Checked before settle(), so the hook has to run inside leave() itself and not as a later
    // delivery.
    EXPECT_EQ(hooks->calls.back(), "persistCurrentChat");
    settle();
    EXPECT_EQ(engineCalls(), (std::vector<std::string>{"save_timeline", "collab_stop"}))
        << "collaboration ends behind the one save";
    EXPECT_EQ(ViewStateStore::read(s.projectPath().toStdString())->pxPerSec, 150);
    clock->advance(10'000);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1);
}

TEST_F(SessionSaving, AFailedSaveIsVisibleUntilASaveSucceeds) {
    auto& s = loadedWithItem();
    const ffi::FfiError refused =
        ffi::FfiError::Io("save_timeline: refusing to overwrite a populated project with an empty timeline");
    scriptFailure("save_timeline", refused);
    ve_core::log::Capture logs;
    std::optional<EditorSession::SaveResult> seen;
    s.saveNow([&](const EditorSession::SaveResult& r) { seen = r; });
    settle();
    // The outer optional tells whether the callback ran, the inner result whether the save went
    // through. Both are asserted in that order because the second check dereferences the first.
    ASSERT_TRUE(seen.has_value());
    ASSERT_FALSE(seen->has_value());
    EXPECT_EQ(s.saveError().toStdString(), refused.description());
    const auto records = logs.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r.target == "kestrova::editor_model::session" && r.level == spdlog::level::err;
    }));

    // The next change tries again and, once it gets through, the error goes.
    fake::script_result("save_timeline", {});
    nudge(model, 6);
    clock->advance(600);
    settle();
    EXPECT_TRUE(s.saveError().isEmpty());
    EXPECT_EQ(savedTimelines().back().clips[0].start, 6);
}

TEST_F(SessionSaving, WorkAfterSavesReachesTheEngineAfterThem) {
    auto& s = loadedWithItem();
    // Hold the queue so both requests wait, as they would behind a slow save.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    queue->submit([gate] { gate.wait(); });

    std::vector<std::string> order;
    s.saveNow([&](const EditorSession::SaveResult& r) {
        EXPECT_TRUE(r.has_value());
        order.push_back("saved");
    });
    // The work runs on the queue's thread, so the path is copied out of the session here, on the
    // main thread.
    s.afterSaves([path = s.projectPath().toStdString()] { return ffi::vc_commit(path, "cut"); },
                 [&](const ve_core::expected<void, ffi::CallError>& r) {
                     EXPECT_TRUE(r.has_value());
                     order.push_back("committed");
                 });
    // The same commit made straight from the main thread would overtake the save.
    EXPECT_EQ(countCalls("vc_commit"), 0);
    EXPECT_TRUE(order.empty());
    // Has to come before settle(), whose marker waits behind the gate and would otherwise block
    // forever.
    release.set_value();
    settle();
    EXPECT_EQ(engineCalls(), (std::vector<std::string>{"save_timeline", "vc_commit"}));
    EXPECT_EQ(order, (std::vector<std::string>{"saved", "committed"}));
}

TEST_F(SessionSaving, CompletionsOfAGoneSessionAreDropped) {
    auto& s = loadedWithItem();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    queue->submit([gate] { gate.wait(); });
    bool called = false;
    s.saveNow([&](const EditorSession::SaveResult&) { called = true; });
    // Two saves are outstanding when the session goes: the one already queued still reaches the
    // engine, while this one, whose timer has not fired, goes with the session. That makes one
    // save, not two.
    nudge(model, 2);
    session.reset();
    release.set_value();
    settle();
    clock->advance(10'000);
    EXPECT_FALSE(called);
    EXPECT_EQ(countCalls("save_timeline"), 1) << "queued work still runs after the editor is gone";
}

TEST(SaveQueue, RunsWorkInOrderOnItsOwnThreadAndDrainsWhenDestroyed) {
    std::vector<int> order;
    std::string name;
    std::atomic<bool> firstRunning{false};
    std::promise<void> release;
    auto gate = release.get_future().share();
    {
        SaveQueue queue;
        queue.submit([&] {
            char buffer[32] = {};
            // Asked from inside the work, so it names the queue's own thread. Linux allows 15
            // characters plus the terminator, and "kestrova.save" takes 13.
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
            firstRunning = true;
            gate.wait();
            order.push_back(1);
        });
        queue.submit([&] { order.push_back(2); });
        queue.submit([&] { order.push_back(3); });
        while (!firstRunning) std::this_thread::yield();
        // The first item is known to be running and the other two wait behind it, so the queue's
        // destructor at the end of the block has to finish them. Only then is `order` read, which
        // is why it needs no lock.
        release.set_value();
    }
    EXPECT_EQ(name, "kestrova.save");
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SaveQueue, DestroyingItWithSavesQueuedStillMakesThem) {
    // There is no SessionTest fixture here, so the test checks the interface and resets the fake
    // engine itself.
    ASSERT_TRUE(ffi::initialization_result().passed());
    fake::reset();
    {
        SaveQueue queue;
        std::promise<void> release;
        auto gate = release.get_future().share();
        // Locals go in reverse order, so release and gate are destroyed before the queue drains.
        // The work holds its own copy of the gate and does not depend on them.
        queue.submit([gate] { gate.wait(); });
        queue.submit([] { (void)ffi::save_timeline("/p/a", ffi::FfiTimeline{}); });
        queue.submit([] { (void)ffi::save_timeline("/p/b", ffi::FfiTimeline{}); });
        release.set_value();
    }
    EXPECT_EQ(countCalls("save_timeline"), 2);
    fake::reset();
}

}  // namespace
}  // namespace kestrova::editor_model::testing
