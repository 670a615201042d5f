/*
 * Lets tests drive a session without decoding or real playback: helpers make a timeline, open()
 * loads it to the end, and the player writes the commands it gets to a list. open() clears that
 * list and resets the fake engine last, so a test sees only what it caused itself. One fixture can
 * run several sessions in turn if TearDown and SetUp are called in between; the model, clock and
 * hooks are shared by them all.
 */
#pragma once
// An editor session on the stand-in engine with a player that logs every call, for
// the transport and caption tests.
#include "session_test_support.hpp"

#include <fmt/format.h>

namespace kestrova::render::testing {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using editor_model::testing::clipRecord;
using editor_model::testing::FakeBuilder;
using editor_model::testing::ManualScheduler;
using editor_model::testing::RecordingHooks;
using editor_model::testing::ScopedCacheHome;

// Play and pause change no state here and the time stays at 0; only the item follows the commands.
class LoggingPlayer final : public editor_model::PreviewPlayer {
public:
    std::optional<ItemId> currentItem() const override { return item; }
    void replaceCurrentItem(const editor_model::CompositionHandle& c) override {
        // Ids count up from 1, so two loads never share one. An empty handle clears the item and
        // uses up no id.
        item = c ? std::optional<ItemId>(++made) : std::nullopt;
        calls.push_back("replace");
    }
    void applyLook(const editor_model::CompositionHandle&) override { calls.push_back("look"); }
    // Ticks are 1/600 s: a seek to 4.51 s is logged as seek:2706. The callback runs before this
    // returns, so a seek finishes at once.
    void seekExact(std::int64_t ticks, std::function<void()> done) override {
        calls.push_back(fmt::format("seek:{}", ticks));
        if (done) done();
    }
    void play() override { calls.push_back("play"); }
    void pause() override { calls.push_back("pause"); }
    double currentTime() const override { return 0; }

    std::optional<ItemId> item;
    ItemId made = 0;
    std::vector<std::string> calls;
};

// A timeline of one video clip lasting `length` seconds (none for 0) and the given
// text clips.
inline ffi::FfiTimeline timelineOf(double length, std::vector<ffi::FfiSaveClip> texts = {}) {
    ffi::FfiTimeline t;
    t.name = "Stage";
    t.frame_rate = 30;
    t.width = 1920;
    t.height = 1080;
    if (length > 0) {
        t.media = {editor_model::testing::mediaRecord("0E984725-C51C-4BF4-9960-E1C80E27ABA0", "/media/a.mp4", "a",
                                                      "video", 100)};
        auto clip = clipRecord("2A2B3C4D-0000-4000-8000-000000000002", "0E984725-C51C-4BF4-9960-E1C80E27ABA0");
        clip.duration = length;
        t.clips.push_back(clip);
    }
    for (auto& c : texts) t.clips.push_back(std::move(c));
    return t;
}

inline ffi::FfiSaveClip textRecord(std::string id, int track, double start, double duration, double x, double y) {
    // The text clip refers to no media, so the media id is empty.
    auto c = clipRecord(std::move(id), "", "text");
    c.track = track;
    c.start = start;
    c.duration = duration;
    c.text = std::string("Hello");
    c.pos_x = x;
    c.pos_y = y;
    return c;
}

class StageSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ffi::initialization_result().passed());
        fake::reset();
        // Tests that run several sessions tear down and set up again in between.
        if (!queue) queue = std::make_unique<editor_model::SaveQueue>();
        // A new builder and player for each session, so the call log and the item ids start
        // afresh.
        builder = std::make_shared<FakeBuilder>();
        player = std::make_shared<LoggingPlayer>();
    }
    void TearDown() override {
        // The session uses the queue through a raw pointer, so it must go first.
        session.reset();
        queue.reset();
        fake::reset();
    }

    // Loaded from `timeline`; the builder gives a composition or none.
    editor_model::EditorSession& open(const ffi::FfiTimeline& timeline, bool withComposition) {
        // A second open without TearDown would construct the new session while the old one is
        // still alive on the same model. The returned reference is valid until the session is
        // reset or replaced.
        session = std::make_unique<editor_model::EditorSession>(
            QStringLiteral("Stage"), QStringLiteral("/home/a/Videos/Kestrova/Stage"), timeline, model,
            editor_model::SessionParts{clock, builder, player, hooks, queue.get()});
        session->loadProject();
        clock->advance(0);
        while (!builder->pending.empty()) builder->complete(0, withComposition);
        // Saves queued by loading must finish before the reset below, or they could be counted as
        // the test's own.
        editor_model::testing::drain(*queue);
        player->calls.clear();
        fake::reset();
        return *session;
    }

    int saves() {
        // Without this, saves still waiting in the queue would be missed.
        editor_model::testing::drain(*queue);
        return editor_model::testing::countCalls("save_timeline");
    }

    ScopedCacheHome cache;
    editor_model::EditorModel model;
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeBuilder> builder = std::make_shared<FakeBuilder>();
    std::shared_ptr<LoggingPlayer> player = std::make_shared<LoggingPlayer>();
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    std::unique_ptr<editor_model::SaveQueue> queue = std::make_unique<editor_model::SaveQueue>();
    std::unique_ptr<editor_model::EditorSession> session;
};

}  // namespace kestrova::render::testing
