/*
 * Renders one composed frame and saves it as a PNG, so that its look can be judged by eye. Two
 * painted pictures go in as tracks 1 and 2, a caption drawn beforehand goes into the composition,
 * and the compositor blends them for a single instant. The checks on the frame itself cover only
 * that it comes out, is opaque at one point and can be saved.
 */
#include "render/frames/caption_picture.hpp"
#include "render/frames/transition_compositor.hpp"
#include "render_fixture.hpp"

#include <QDir>

#include <cmath>

namespace kestrova::render::testing {
namespace {

// A frame for a person to look at: two layers halfway through a dissolve, the top
// one turned, cropped and graded, under a caption with a box, an outline and a shadow.
TEST(FramePicture, DissolveMidpointWithACaption) {
    auto below = paintedScene(AV_PIX_FMT_YUV420P, 1920, 1080, [](int x, int y) {
        const bool check = ((x / 120) + (y / 120)) % 2 == 0;
        return check ? Rgb{40, 70, 120} : Rgb{200, 170, 90};
    });
    auto above = paintedScene(AV_PIX_FMT_YUV420P, 1280, 720, [](int x, int y) {
        const double d = std::hypot(x - 640.0, y - 360.0);
        // Dividing by 1279 and 719 makes red and green reach exactly 255 in the last column and
        // row; blue marks a disc of radius 200 in the middle.
        return Rgb{static_cast<std::uint8_t>(x * 255 / 1279), static_cast<std::uint8_t>(y * 255 / 719),
                   static_cast<std::uint8_t>(d < 200 ? 255 : 60)};
    });

    auto composition = std::make_shared<VideoComposition>();
    composition->renderWidth = 1920;
    composition->renderHeight = 1080;
    composition->background = QColor(12, 12, 16);
    TimelineClip text = TimelineClip::newText(0);
    auto& t = text.edit();
    t.text = QStringLiteral("Halfway through the dissolve");
    t.fontSize = 64;
    t.posY = 0.85;
    t.bgColor = QStringLiteral("#000000A0");
    t.strokeColor = QStringLiteral("#F97316");
    t.strokeWidth = 3;
    t.shadow = true;
    auto caption = textCIImage(*text, QSize(1920, 1080));
    ASSERT_TRUE(caption);
    composition->texts.push_back(TextOverlay{0, 20, *caption});

    auto instruction = std::make_shared<CompInstruction>();
    // The top clip starts at 10 with a dissolve of 1 s, so at 10.5 its strength is (10.5 - 10) / 1
    // = 0.5. The lower clip runs to 11 to stay underneath for the whole dissolve.
    instruction->clips.push_back(CompClip{videoClip(0, 11), 1, 0, 11, 0, false, 0});
    instruction->clips.push_back(CompClip{lookClip([](auto& f) {
                                              f.rotation = 12;
                                              f.cropLeft = 0.1;
                                              f.cropTop = 0.05;
                                              f.scale = 0.7;
                                              f.tPosX = 0.15;
                                              f.saturation = 1.4;
                                              f.contrast = 1.2;
                                              f.hue = 0.15;
                                          }, 10, 10),
                                          2, 10, 20, 1, true, 0});
    TransitionCompositor compositor;
    CompositorRequest request;
    request.composition = composition;
    request.instruction = std::shared_ptr<const CompInstruction>(instruction);
    request.compositionTime = 10.5;
    // The request gets bare pointers, so below and above must outlive render().
    request.sourceFrame = [&](TrackId id) { return SourceFrame{id == 1 ? below.get() : above.get(), {}}; };
    auto out = compositor.render(request);
    ASSERT_TRUE(out.has_value());

    // Halfway: the top layer at half strength over the checkerboard.
    const auto mid = rgba(out->frame(), 960, 300);
    EXPECT_EQ(mid[3], 255);

    const QString dir = artifactsDir();
    // Saving creates no folders, so the path has to exist before the picture is written.
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(out->frame().image().save(dir + QStringLiteral("/frame-dissolve.png")));
}

}  // namespace
}  // namespace kestrova::render::testing
