/*
 * Checks the renderer that shows a single source under the look in force at the asked time, with
 * captions on top. A test hands it clips with their spans, a background and captions, then draws
 * into a frame lent by a pool and reads pixels back. The last test sends the same scene through
 * the compositor too and demands equal bytes, which ties the two paths together.
 */
#include "render/frames/look_renderer.hpp"
#include "render/frames/transition_compositor.hpp"
#include "render_fixture.hpp"

namespace kestrova::render::testing {
namespace {

// A caption picture: a 100 x 100 white square at (100, 100).
TextOverlay whiteSquare(double start, double end) {
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return TextOverlay{start, end, TextPicture{image, QPoint(100, 100)}};
}

struct Output {
    FramePool pool{1920, 1080, 8};
    std::deque<PooledFrame> frames;  // frames handed out stay where they are
    // Every frame stays lent until Output goes, so one Output can serve eight calls at most.
    // frames is declared after pool and is therefore destroyed first, while the pool is still
    // there.
    VideoFrame& next() {
        frames.push_back(std::move(*pool.acquire()));
        return frames.back().frame();
    }
};

TEST(LookRenderer, TheLastClipToStartGivesTheLook) {
    auto grey = solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {100, 100, 100});
    const TimelineClip first = lookClip([](auto& f) { f.brightness = 0.1; }, 2, 3);
    const TimelineClip second = lookClip([](auto& f) { f.brightness = -0.1; }, 5, 1);
    LookRenderer renderer({{5, 6, second}, {2, 5, first}}, QColor(0, 0, 0), {}, 1920, 1080);
    Output out;
    const SourceFrame source{grey.get(), {}};
    struct Case {
        double t;
        int grey;
    };
    // Brightness shifts by a share of 255: 100 + 25.5 = 125.5 and 100 - 25.5 = 74.5. The clip
    // starting at 5 takes over 0.0001 s early and keeps its look past its end at 6. Going from 7
    // back to 3 shows that times need not rise.
    for (const Case c : {Case{4.9998, 126}, Case{4.9999, 74}, Case{7, 74}, Case{3, 126}}) {
        VideoFrame& f = out.next();
        renderer.frame(c.t, source, f);
        EXPECT_TRUE(near(rgba(f, 960, 540), {c.grey, c.grey, c.grey, 255})) << "t = " << c.t;
    }
}

TEST(LookRenderer, WithoutEntriesTheSourceShowsFittedOverTheBackground) {
    auto portrait = solidScene(AV_PIX_FMT_RGB24, 1080, 1920, {0, 0, 255});
    LookRenderer renderer({}, QColor(255, 0, 0), {}, 1920, 1080);
    Output out;
    VideoFrame& f = out.next();
    renderer.frame(0, SourceFrame{portrait.get(), {}}, f);
    // Fitting 1080 x 1920 by height gives a width of 607.5, from 656.25 to 1263.75, so x = 960
    // lies in the picture and x = 100 in a bar.
    EXPECT_TRUE(near(rgba(f, 960, 540), {0, 0, 255, 255}));
    EXPECT_TRUE(near(rgba(f, 100, 540), {255, 0, 0, 255}));
}

TEST(LookRenderer, CaptionsShowOverTheirHalfOpenInterval) {
    auto black = solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {0, 0, 0});
    LookRenderer renderer({{0, 10, videoClip()}}, QColor(0, 0, 0), {whiteSquare(5, 7)}, 1920, 1080);
    Output out;
    for (auto [t, shown] : {std::pair{4.99, false}, {5.0, true}, {6.99, true}, {7.0, false}}) {
        VideoFrame& f = out.next();
        renderer.frame(t, SourceFrame{black.get(), {}}, f);
        EXPECT_EQ(rgba(f, 150, 150)[0], shown ? 255 : 0) << "t = " << t;
    }
}

TEST(LookRenderer, OneClipGivesTheCompositorsBytes) {
    auto scene = rampScene(AV_PIX_FMT_YUV420P, 1280, 720);
    const TimelineClip clip = lookClip([](auto& f) {
        f.brightness = 0.05;
        f.hue = 0.3;
        f.cropLeft = 0.1;
        f.scale = 0.8;
        f.tPosX = 0.2;
        f.opacity = 0.7;
        f.blur = 2;
        f.transInKind = "fade";
        f.transInDur = 1;
    }, 1, 5);
    LookRenderer renderer({{1, 6, clip}}, QColor(20, 30, 40), {whiteSquare(0, 10)}, 1920, 1080);
    Output out;
    VideoFrame& look = out.next();
    renderer.frame(1.5, SourceFrame{scene.get(), {}}, look);

    auto composition = std::make_shared<VideoComposition>();
    composition->renderWidth = 1920;
    composition->renderHeight = 1080;
    composition->background = QColor(20, 30, 40);
    composition->texts = {whiteSquare(0, 10)};
    auto instruction = std::make_shared<CompInstruction>();
    // Same span as the renderer's entry and no dissolve, so both paths stand at the same point of
    // the fade-in: (1.5 - 1) / 1 = 0.5.
    instruction->clips.push_back(CompClip{clip, 1, 1, 6, 0, true, 0});
    TransitionCompositor compositor;
    CompositorRequest request;
    request.composition = composition;
    request.instruction = std::shared_ptr<const CompInstruction>(instruction);
    request.compositionTime = 1.5;
    request.sourceFrame = [&](TrackId) { return SourceFrame{scene.get(), {}}; };
    auto composed = compositor.render(request);
    ASSERT_TRUE(composed.has_value());
    EXPECT_TRUE(sameBytes(look, composed->frame()));
}

}  // namespace
}  // namespace kestrova::render::testing
