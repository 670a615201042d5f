/*
 * Runs an editor session on decoded video to check what an edit does to the player: a look change
 * keeps the current item, while moving the clip replaces it and removing the clip clears it. SetUp
 * loads the project to the end; a test then edits the model, advances the manual clock so that the
 * session reacts, and waits for the result. The clock moves only by hand but decoding takes real
 * time, so both steps are needed, in that order.
 */
#include "player_fixture.hpp"
#include "render/builder/preview_composition_builder.hpp"
#include "render/transport/transport_controller.hpp"
#include "stage_session.hpp"

namespace kestrova::render::testing {
namespace {

const char* const kMedia = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
const char* const kClip = "2A2B3C4D-0000-4000-8000-000000000002";

// The real builder and player on the numbered clip, 640 x 360, clip at 0 for 10 s.
class SessionPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ffi::initialization_result().passed());
        fake::reset();
        ffi::FfiTimeline t;
        t.name = "Numbers";
        t.frame_rate = 30;
        t.width = 640;
        t.height = 360;
        t.media = {editor_model::testing::mediaRecord(kMedia, numberedClip(), "numbered", "video", 10)};
        auto clip = clipRecord(kClip, kMedia);
        clip.duration = 10;
        t.clips = {clip};
        builder = std::make_shared<PreviewCompositionBuilder>(
            model, BuildServices{std::make_shared<MediaFileProbe>(), nullptr, nullptr});
        session = std::make_unique<editor_model::EditorSession>(
            QStringLiteral("Numbers"), QStringLiteral("/home/a/Videos/Kestrova/Numbers"), t, model,
            editor_model::SessionParts{clock, builder, player, hooks, queue.get()});
        bool loaded = false;
        session->loadProject([&] { loaded = true; });
        // Lets work that is due now run without moving the clock's time; the build then finishes
        // in real time, hence the wait.
        clock->advance(0);
        ASSERT_TRUE(waitUntil([&] { return loaded; }));
        ASSERT_TRUE(session->hasComposition());
    }
    void TearDown() override {
        // The session was given the raw pointer from queue.get(), so it goes before the queue.
        session.reset();
        player.reset();
        queue.reset();
        fake::reset();
    }

    // The grey of the picture just under the squares.
    int surfaceGrey() {
        const auto frame = player->latestFrame();
        // A missing frame reads as -1. The opacity test first needs a grey above 60, so -1 is at
        // least 31 away from the halved value and cannot pass for it.
        if (!frame) return -1;
        const QImage image = frame->image();
        return qGray(image.pixel(image.width() / 2, image.height() / 2));
    }

    void change(const std::function<void(editor_model::TimelineClipFields&)>& edit) {
        // Works on a copy of the first clip. The undo snapshot is taken before updateClip, so it
        // holds the state from before the edit.
        auto clip = model.clips().first();
        edit(clip.edit());
        model.snapshotForUndo();
        model.updateClip(clip);
    }

    ScopedCacheHome cache;
    editor_model::EditorModel model;
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<PreviewCompositionBuilder> builder;
    std::shared_ptr<CompositionPlayer> player = std::make_shared<CompositionPlayer>();
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    std::unique_ptr<editor_model::SaveQueue> queue = std::make_unique<editor_model::SaveQueue>();
    std::unique_ptr<editor_model::EditorSession> session;
};

TEST_F(SessionPlayback, ALookChangeWhilePausedKeepsTheItemAndThePosition) {
    TransportController(*session).seekTo(2.0);
    ASSERT_TRUE(waitUntil([&] { return shownIndex(*player) == 60; }));
    const auto item = player->currentItem();
    const int before = surfaceGrey();
    // Above 60 the grey and its half are at least 31 apart, so the tolerance of 3 below cannot
    // accept an unchanged picture. A grey of 100 must end between 47 and 53.
    ASSERT_GT(before, 60);

    change([](auto& c) { c.opacity = 0.5; });
    clock->advance(120);
    ASSERT_TRUE(waitUntil([&] { return std::abs(surfaceGrey() - before / 2) <= 3; }, std::chrono::seconds(60)))
        << surfaceGrey() << " from " << before;
    EXPECT_EQ(player->currentItem(), item);
    EXPECT_DOUBLE_EQ(player->currentTime(), 2.0);
}

TEST_F(SessionPlayback, ALookChangeWhilePlayingNeverMovesTimeBack) {
    TransportController transport(*session);
    transport.seekTo(2.0);
    transport.togglePlay();
    double last = player->currentTime();
    bool monotonic = true;
    change([](auto& c) { c.opacity = 0.5; });
    clock->advance(120);
    waitUntil(
        [&] {
            const double now = player->currentTime();
            // Once false it stays false, so a step back between two samples is caught even if
            // later ones rise.
            monotonic = monotonic && now >= last;
            last = now;
            return false;
        },
        std::chrono::milliseconds(400));
    EXPECT_TRUE(monotonic);
    EXPECT_TRUE(session->isPlaying());
}

TEST_F(SessionPlayback, MovingTheClipInstallsANewItemAtThePlayhead) {
    TransportController(*session).seekTo(2.0);
    ASSERT_TRUE(waitUntil([&] { return shownIndex(*player) == 60; }));
    const auto item = player->currentItem();
    change([](auto& c) { c.start = 1.0; });
    // The item and the frame are awaited together below, as a changed item alone does not show
    // that its picture has arrived.
    clock->advance(350);
    // The clip now starts at 1.0: the playhead at 2.0 shows its frame 30.
    ASSERT_TRUE(waitUntil([&] { return player->currentItem() != item && shownIndex(*player) == 30; }));
    EXPECT_FALSE(session->isPlaying());
    EXPECT_DOUBLE_EQ(session->playhead(), 2.0);
}

TEST_F(SessionPlayback, NothingToBuildShowsThePlaceholder) {
    model.snapshotForUndo();
    model.setClips({});
    clock->advance(350);
    ASSERT_TRUE(waitUntil([&] { return !session->hasComposition(); }));
    EXPECT_FALSE(player->currentItem().has_value());
}

}  // namespace
}  // namespace kestrova::render::testing
