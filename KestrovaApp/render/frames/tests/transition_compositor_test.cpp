/*
 * Checks the compositor that blends the clips of an instruction into one frame. Rig holds the
 * composition, the instruction and the pictures by track, and turns them into requests. Tests
 * either call render() and use the returned frame, or queue requests with startRequest(), whose
 * results reach a finish callback. The queued tests collect results in variables declared outside
 * the compositor's block and read them after it, because its destructor waits for the queue.
 */
#include "render/frames/transition_compositor.hpp"
#include "render_fixture.hpp"

#include <QThread>

#include <future>
#include <map>

namespace kestrova::render::testing {
namespace {

// A composition on a 1920 x 1080 canvas and one instruction of `clips`.
struct Rig {
    std::shared_ptr<VideoComposition> composition = std::make_shared<VideoComposition>();
    std::shared_ptr<CompInstruction> instruction = std::make_shared<CompInstruction>();
    // Owns the pictures; requests hand out bare pointers to them.
    std::map<TrackId, Scene> tracks;

    Rig() {
        composition->renderWidth = 1920;
        composition->renderHeight = 1080;
        composition->background = QColor(0, 0, 0);
    }
    // A null scene still adds the clip to the instruction, which gives a layer whose track has no
    // frame. Add the bottom layer first and the top one last.
    void add(TrackId track, Scene scene, TimelineClip clip, double start, double end, double dissolve = 0) {
        if (scene) tracks[track] = std::move(scene);
        instruction->clips.push_back(CompClip{std::move(clip), track, start, end, dissolve, false, 0});
    }
    CompositorRequest request(double t) {
        CompositorRequest r;
        r.composition = composition;
        // The field takes other types too, such as the string in the last test, so the conversion
        // to a pointer to const is spelled out.
        r.instruction = std::shared_ptr<const CompInstruction>(instruction);
        r.compositionTime = t;
        // The callback holds this, so the Rig must outlive the request. An unknown track yields a
        // null frame.
        r.sourceFrame = [this](TrackId id) {
            auto it = tracks.find(id);
            return SourceFrame{it == tracks.end() ? nullptr : it->second.get(), {}};
        };
        return r;
    }
};

// Reads red only, which is enough for grey pictures. If render fails, the check has already
// recorded it and -1 stands for no pixel.
int centreGrey(TransitionCompositor& c, const CompositorRequest& r) {
    auto out = c.render(r);
    EXPECT_TRUE(out.has_value());
    return out.has_value() ? rgba(out->frame(), 960, 540)[0] : -1;
}

TEST(TransitionCompositor, DissolvesAndFadesRampTheIncomingClip) {
    struct Case {
        const char* name;
        double dissolve;
        const char* inKind;
        double inDur;
        Rgb outgoing, incoming;
        double t;
        int grey;
    };
    const Rgb grey200{200, 200, 200}, black{0, 0, 0}, white{255, 255, 255};
    // At strength s the centre is outgoing x (1 - s) + incoming x s, so halfway 200 x 0.5 = 100. A
    // dissolve of 0.001 s is ignored and the incoming black covers at once. In the last row the
    // fade stands at 0.5 / 2 = 0.25 and the dissolve at 0.5, so 255 x 0.125 = 31.9.
    const std::vector<Case> cases{
        {"dissolve start", 1, "none", 0, grey200, black, 10.0, 200},
        {"dissolve middle", 1, "none", 0, grey200, black, 10.5, 100},
        {"dissolve end", 1, "none", 0, grey200, black, 11.0, 0},
        {"0.001 s is no dissolve", 0.001, "none", 0, grey200, black, 10.0005, 0},
        {"0.002 s is a dissolve", 0.002, "none", 0, grey200, black, 10.001, 100},
        {"fade and dissolve multiply", 1, "fade", 2, black, white, 10.5, 32},
    };
    TransitionCompositor compositor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig s;
        s.add(1, solidScene(AV_PIX_FMT_RGB24, 1920, 1080, c.outgoing), videoClip(0, 11), 0, 11);
        // The clip itself is placed at 0 to 10; the fade counts from the start of 10 passed to
        // add().
        s.add(2, solidScene(AV_PIX_FMT_RGB24, 1920, 1080, c.incoming), lookClip([&](auto& f) {
                  f.transInKind = QString::fromLatin1(c.inKind);
                  f.transInDur = c.inDur;
              }), 10, 20, c.dissolve);
        EXPECT_NEAR(centreGrey(compositor, s.request(c.t)), c.grey, 1);
    }
}

TEST(TransitionCompositor, StacksInInstructionOrderAndLeavesOutMissingFrames) {
    TransitionCompositor compositor;
    Rig s;
    s.add(1, solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {255, 0, 0}), videoClip(), 0, 10);
    s.add(2, solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {0, 0, 255}), videoClip(), 0, 10);
    auto out = compositor.render(s.request(1));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(near(rgba(out->frame(), 960, 540), {0, 0, 255, 255}));
    // Lets go of the first frame, so it returns to the pool before the next render.
    out = ve_core::unexpected(CompositorError{});

    // A layer whose track has no frame is left out; the frame still comes.
    s.add(3, nullptr, lookClip([](auto& f) { f.opacity = 0.5; }), 0, 10);
    // Added last, this full-strength clip would lie on top and hide the blue if anything were
    // drawn for it.
    s.add(0, nullptr, videoClip(), 0, 10);
    out = compositor.render(s.request(1));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(near(rgba(out->frame(), 960, 540), {0, 0, 255, 255}));
}

TEST(TransitionCompositor, AnEmptyInstructionGivesTheBackgroundAndCaptions) {
    TransitionCompositor compositor;
    Rig s;
    s.composition->background = QColor(10, 20, 30);
    QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // At t = 2 only the first caption is due; the pixel at (110, 10) lies in the square of the
    // second and must still show the background.
    s.composition->texts = {TextOverlay{0, 5, TextPicture{image, QPoint(0, 0)}},
                            TextOverlay{5, 9, TextPicture{image, QPoint(100, 0)}}};
    auto out = compositor.render(s.request(2));
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(near(rgba(out->frame(), 960, 540), {10, 20, 30, 255}, 0));
    EXPECT_TRUE(near(rgba(out->frame(), 10, 10), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(rgba(out->frame(), 110, 10), {10, 20, 30, 255}, 0));
}

TEST(TransitionCompositor, RequestsFinishInOrderOnItsOwnThread) {
    Rig s;
    s.add(1, solidScene(AV_PIX_FMT_YUV420P, 640, 360, {90, 90, 90}), videoClip(), 0, 10);
    // Filled on the compositor's one thread and read only after it is gone, so no lock is needed.
    // Declared before the compositor, to outlive it.
    std::vector<int> order;
    std::vector<QString> threads;
    std::promise<void> allDone;
    constexpr int kRequests = 6;
    {
        TransitionCompositor compositor(kRequests);
        for (int i = 0; i < kRequests; ++i) {
            CompositorRequest r = s.request(i * 0.5);
            r.finish = [&, i](ve_core::expected<PooledFrame, CompositorError> result) {
                EXPECT_TRUE(result.has_value());
                order.push_back(i);
                threads.push_back(QThread::currentThread()->objectName());
            };
            compositor.startRequest(std::move(r));
        }
    }  // destroying it finishes every queued request
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(threads[static_cast<std::size_t>(i)], QStringLiteral("kestrova.compositor"));
    }
}

TEST(TransitionCompositor, OtherInstructionsAndAnExhaustedPoolFail) {
    Rig s;
    s.add(1, solidScene(AV_PIX_FMT_RGB24, 320, 180, {90, 90, 90}), videoClip(), 0, 10);
    // Declared outside the block, so a frame kept here outlives the compositor that lent it.
    std::vector<ve_core::expected<PooledFrame, CompositorError>> results;
    {
        // A pool of one frame. The rejected request takes none, the next keeps the frame in
        // results, and the third finds nothing left.
        TransitionCompositor compositor(1);
        CompositorRequest other = s.request(0);
        other.instruction = std::string("not an instruction");
        other.finish = [&](auto result) { results.push_back(std::move(result)); };
        compositor.startRequest(std::move(other));
        for (int i = 0; i < 2; ++i) {
            CompositorRequest r = s.request(0);
            r.finish = [&](auto result) { results.push_back(std::move(result)); };  // keeps the frame lent
            compositor.startRequest(std::move(r));
        }
    }
    ASSERT_EQ(results.size(), 3u);
    ASSERT_FALSE(results[0].has_value());
    EXPECT_EQ(results[0].error().kind, CompositorErrorKind::NotAnInstruction);
    EXPECT_EQ(CompositorError::domain, "kestrova.compositor");
    EXPECT_EQ(CompositorError::code, -1);
    EXPECT_TRUE(results[1].has_value());
    ASSERT_FALSE(results[2].has_value());
    EXPECT_EQ(results[2].error().kind, CompositorErrorKind::NoBufferAvailable);
    EXPECT_FALSE(results[2].error().text().empty());
}

}  // namespace
}  // namespace kestrova::render::testing
