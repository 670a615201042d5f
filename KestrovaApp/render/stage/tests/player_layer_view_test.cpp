/*
 * Checks how a player's picture reaches the screen through a Quick item: the fitted rectangle, the
 * black around it and the change of players. A test seeks a player to a known frame, hands it to
 * the view and waits until the view reports that frame; a grab taken earlier could still hold the
 * old picture. At 30 frames a second, 1.0 s is frame 30.
 */
#include "player_fixture.hpp"
#include "render/stage/player_layer_view.hpp"

#include <QQuickWindow>

namespace kestrova::render::testing {
namespace {

// The numbered clip fills a 1920 x 1080 canvas.
std::shared_ptr<const BuiltComposition> wideTimeline() {
    ClipTimeline timeline(numberedClip());
    timeline.snap.width = 1920;
    timeline.snap.height = 1080;
    timeline.clip(0, 10);
    return timeline.build();
}

bool isBlack(QRgb p) { return qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8; }

class PlayerView : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 400);
        view = new PlayerLayerView(window.contentItem());
        view->setSize(QSizeF(400, 400));
        window.show();
        built = wideTimeline();
        ASSERT_TRUE(built);
    }
    QImage grab() {
        waitUntil([] { return false; }, std::chrono::milliseconds(30));
        return window.grabWindow();
    }
    QQuickWindow window;
    PlayerLayerView* view = nullptr;
    std::shared_ptr<const BuiltComposition> built;
};

TEST_F(PlayerView, FitsTheFrameWithItsAspectOnBlack) {
    CompositionPlayer player;
    player.replaceCurrentItem(built);
    ASSERT_EQ(seekAndRead(player, 1.0), 30);
    view->setPlayer(&player);
    ASSERT_TRUE(waitUntil([&] { return view->shownFrame() == 30; }));
    const QImage image = grab();
    ASSERT_FALSE(image.isNull());
    // 1920 x 1080 in a 400 x 400 view gives 400 x 225, from y = 87.5 to 312.5, so rows 80 and 320
    // lie in the bars and rows 100 and 300 in the picture.
    EXPECT_TRUE(isBlack(image.pixel(200, 80)));
    EXPECT_TRUE(isBlack(image.pixel(200, 320)));
    // Right of the squares along the frame's top edge.
    EXPECT_FALSE(isBlack(image.pixel(300, 100)));
    EXPECT_FALSE(isBlack(image.pixel(300, 300)));
    // The frame's squares read back from the screen.
    const QRectF r = view->pictureRect();
    // The 640-wide clip is drawn 400 wide, a scale of 0.625. The top edge at 87.5 is rounded up to
    // 88, the first row wholly inside the picture.
    EXPECT_EQ(mediakit::fixtures::square_index(image, r.width() / 640.0, static_cast<int>(r.x()),
                                               static_cast<int>(std::ceil(r.y()))),
              30);
}

TEST_F(PlayerView, TheSamePlayerKeepsTheNodeAndTheFrame) {
    CompositionPlayer player;
    player.replaceCurrentItem(built);
    ASSERT_EQ(seekAndRead(player, 2.0), 60);
    view->setPlayer(&player);
    ASSERT_TRUE(waitUntil([&] { return view->shownFrame() == 60; }));
    grab();
    // Counted after a grab, once the first picture has been drawn, so a later rise would point to
    // the second setPlayer.
    const int nodes = view->nodesMade();
    view->setPlayer(&player);
    grab();
    EXPECT_EQ(view->nodesMade(), nodes);
    EXPECT_EQ(view->shownFrame(), 60);
}

TEST_F(PlayerView, AnotherPlayerShowsItsFrameAndNoneShowsBlack) {
    CompositionPlayer first;
    first.replaceCurrentItem(built);
    ASSERT_EQ(seekAndRead(first, 1.0), 30);
    CompositionPlayer second;
    second.replaceCurrentItem(built);
    ASSERT_EQ(seekAndRead(second, 3.0), 90);
    view->setPlayer(&first);
    ASSERT_TRUE(waitUntil([&] { return view->shownFrame() == 30; }));
    view->setPlayer(&second);
    ASSERT_TRUE(waitUntil([&] { return view->shownFrame() == 90; }));
    // The old player's frames no longer reach the view.
    ASSERT_EQ(seekAndRead(first, 4.0), 120);
    // A frame wrongly passed on would need time to arrive, so the view gets 50 ms before the
    // check.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(view->shownFrame(), 90);

    view->setPlayer(nullptr);
    // Read with no wait: clearing the player must reset the frame number at once.
    EXPECT_EQ(view->shownFrame(), -1);
    const QImage image = grab();
    EXPECT_TRUE(isBlack(image.pixel(200, 200)));
}

}  // namespace
}  // namespace kestrova::render::testing
