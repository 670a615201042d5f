// Captions: libass set-up and release, blending of coverage images into a
// straight-alpha frame, the frame clock of the overlay, and captions burned
// into a real export.
#include <ass/ass.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/export_env.hpp"
#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_tools/ass_render.hpp"

namespace ve_tools::ass_render {
namespace {

namespace fs = std::filesystem;

// One coverage image of `w` × `h` with every byte `coverage`.
struct Bitmap {
    // The image points into `bytes`, so the Bitmap has to outlive every use of `image`. A copied
    // Bitmap would still point at the first one's buffer. The stride equals the width, so rows
    // have no padding.
    Bitmap(int w, int h, std::uint8_t coverage, std::uint32_t color, int x = 0, int y = 0)
        : bytes(static_cast<std::size_t>(w * h), coverage) {
        image.w = w;
        image.h = h;
        image.stride = w;
        image.bitmap = bytes.data();
        image.color = color;
        image.dst_x = x;
        image.dst_y = y;
        image.next = nullptr;
    }
    std::vector<unsigned char> bytes;
    ASS_Image image{};
};

std::vector<std::uint8_t> pixel(const std::vector<std::uint8_t>& frame, std::uint32_t width, int x, int y) {
    // Four bytes per pixel, rows from the top: in a frame 4 wide, pixel (1, 1) starts at byte (4 +
    // 1) * 4 = 20.
    const auto at = static_cast<std::size_t>((y * static_cast<int>(width) + x) * 4);
    return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
}

using Px = std::vector<std::uint8_t>;

// libass packs colour as red, green, blue, then transparency, where 0 is opaque. Alpha is coverage
// times (255 - transparency) / 255. For "red half" that is 255 * 128 / 255 = 128; for "faintest
// skipped" 1 * 254 / 255 falls below 1 and must leave the pixel untouched.
TEST(Blend, CoverageAndTransparencyDecideEachPixel) {
    struct Case {
        const char* name;
        std::uint8_t coverage;
        std::uint32_t color;
        Px expected;
    };
    const Case cases[] = {
        {"white opaque", 200, 0xFFFFFF00, {255, 255, 255, 200}},
        {"fully transparent", 200, 0xFFFFFFFF, {0, 0, 0, 0}},
        {"faintest drawn", 1, 0xFFFFFF00, {255, 255, 255, 1}},
        {"faintest skipped", 1, 0xFFFFFF01, {0, 0, 0, 0}},
        {"red half", 255, 0xFF00007F, {255, 0, 0, 128}},
    };
    for (const auto& c : cases) {
        // The 2 × 2 image sits at the origin of a 4 × 4 frame, so (1, 1) is its last pixel and (3,
        // 3) must stay clear.
        Bitmap b(2, 2, c.coverage, c.color);
        std::vector<std::uint8_t> frame(4 * 4 * 4, 0);
        blend_images(&b.image, 4, 4, frame.data());
        EXPECT_EQ(pixel(frame, 4, 1, 1), c.expected) << c.name;
        EXPECT_EQ(pixel(frame, 4, 3, 3), (Px{0, 0, 0, 0})) << c.name;
    }
}

TEST(Blend, LaterImagesMixOverEarlierOnes) {
    Bitmap under(1, 1, 255, 0x0000FF00);  // opaque blue
    Bitmap over(1, 1, 128, 0xFF000000);   // red at coverage 128
    // Images are drawn from the head of the list on, so red lands on blue. Linked the other way
    // round, the opaque blue would hide it.
    under.image.next = &over.image;
    std::vector<std::uint8_t> frame(4, 0);
    blend_images(&under.image, 1, 1, frame.data());
    // s = 128, w = 127: alpha stays 255, colours mix in that proportion.
    EXPECT_EQ(frame, (Px{128, 0, 127, 255}));
}

TEST(Blend, ImagesOutsideTheFrameAreClipped) {
    // Placed at (-2, 2), the image spans columns -2 to 1 and rows 2 to 5, of which columns 0 to 1
    // and rows 2 to 3 are in the frame.
    Bitmap b(4, 4, 255, 0xFFFFFF00, -2, 2);
    std::vector<std::uint8_t> frame(4 * 4 * 4, 0);
    blend_images(&b.image, 4, 4, frame.data());
    int drawn = 0;
    for (std::size_t i = 3; i < frame.size(); i += 4) drawn += frame[i] == 255 ? 1 : 0;
    EXPECT_EQ(drawn, 4);  // 2 columns × 2 rows inside
    EXPECT_EQ(pixel(frame, 4, 1, 3)[3], 255);
    EXPECT_EQ(pixel(frame, 4, 2, 3)[3], 0);
    // An image without width has no pixels to read; the check is that the call returns.
    Bitmap empty(0, 3, 255, 0xFFFFFF00);
    blend_images(&empty.image, 4, 4, frame.data());
}

TEST(Overlay, FrameClock) {
    // 2.5 s at 24 frames a second is 60 frames. A zero, negative or NaN length still gives one
    // frame, and a rate of 0 falls back to 30.
    EXPECT_EQ(overlay_frame_count(2.5, 24), 60u);
    EXPECT_EQ(overlay_frame_count(0, 24), 1u);
    EXPECT_EQ(overlay_frame_count(-3, 24), 1u);
    EXPECT_EQ(overlay_frame_count(std::nan(""), 24), 1u);
    EXPECT_EQ(overlay_frame_count(1, 0), 30u);
    std::vector<std::int64_t> times;
    // Times are whole milliseconds, each rounded from its own frame number so that errors do not
    // add up: 1000 / 24 = 41.67 gives 42, 2000 / 24 = 83.33 gives 83.
    for (std::uint64_t k = 0; k < 4; ++k) times.push_back(overlay_frame_time(k, 24));
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 42, 83, 125}));
}

TEST(Overlay, RunFeedsEveryFrameAtItsTime) {
    // The command drains its input, since the frames arrive through a pipe and an early exit would
    // break the writes.
    testing::RecordingFfmpeg ffmpeg("cat >/dev/null");
    ve_test::TempDir folder;
    std::vector<std::int64_t> times;
    OverlayOptions watch{[&](std::int64_t t) { times.push_back(t); }};

    // Rate 0 is passed on purpose: one second then makes 30 frames, and the command line below
    // must carry the same fallback as -r 30.
    auto path = render_caption_overlay("[Script Info]\n", 32, 16, 0, 1, folder.path(), watch);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(times.size(), 30u);
    EXPECT_EQ(path->parent_path(), folder.path());
    EXPECT_EQ(path->filename().string().rfind("kestrova_captions_", 0), 0u);
    ASSERT_EQ(ffmpeg.calls().size(), 1u);
    EXPECT_EQ(ffmpeg.calls()[0], "-nostdin -hide_banner -y -f rawvideo -pix_fmt rgba -s 32x16 -r 30 -i pipe:0 -c:v qtrle -pix_fmt argb file:" +
                                     path->string());

    times.clear();
    // A length of 0 still feeds one frame, at time 0.
    ASSERT_TRUE(render_caption_overlay("", 32, 16, 24, 0, folder.path(), watch).has_value());
    EXPECT_EQ(times, (std::vector<std::int64_t>{0}));
    times.clear();
    ASSERT_TRUE(render_caption_overlay("", 32, 16, 24, 2.5, folder.path(), watch).has_value());
    ASSERT_EQ(times.size(), 60u);
    EXPECT_EQ(std::vector<std::int64_t>(times.begin(), times.begin() + 4), (std::vector<std::int64_t>{0, 42, 83, 125}));
}

TEST(Overlay, SetUpAndRunFailuresKeepTheirTexts) {
    ve_test::TempDir folder;
    EXPECT_EQ(render_caption_overlay("", 0, 16, 30, 1, folder.path()).error(),
              "Caption frame size must be between 1 and 16384 pixels");
    // It reads all input before it fails, so the exit status is what gets reported and not a
    // broken pipe.
    testing::RecordingFfmpeg failing("cat >/dev/null; exit 1");
    EXPECT_EQ(render_caption_overlay("", 32, 16, 30, 1, folder.path()).error(), "Caption overlay render failed:\n");
}

// White text without outline or shadow, aligned bottom centre and shown from 0 to 2 seconds. The
// renderer and export tests rely on all three: they count bright pixels in the lower third, and
// expect none after the end.
const std::string hello_script = R"([Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 240

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,sans-serif,40,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:02.00,Default,,0,0,0,,Hello
)";

TEST(Renderer, DrawsOnlyWhileACaptionShows) {
    auto r = AssRenderer::create(320, 240);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(render_frame(*r, 0), FrameImage(320 * 240 * 4, 0));  // no track yet
    ASSERT_TRUE(r->load_script(hello_script).has_value());
    const auto shown = render_frame(*r, 1000);
    int opaque_low = 0, opaque_high = 0;
    for (std::size_t i = 0; i < shown.size(); i += 4) {
        // i / 4 is the pixel number and dividing by 320 gives its row, so rows 160 to 239 count as
        // low.
        if (shown[i + 3] > 128) ((i / 4) / 320 >= 160 ? opaque_low : opaque_high) += 1;
    }
    EXPECT_GT(opaque_low, 100);
    EXPECT_EQ(opaque_high, 0);
    EXPECT_EQ(render_frame(*r, 3000), FrameImage(320 * 240 * 4, 0));

    // No change between two times reuses the image as it is.
    FrameImage image;
    // The last frame drawn was the blank one at 3000 ms, so the caption's return counts as a
    // change. At 600 ms nothing differs from 500 ms, and the second call answers false and leaves
    // the image alone.
    EXPECT_TRUE(render_frame_into(*r, 500, image, false));
    EXPECT_FALSE(render_frame_into(*r, 600, image, true));
    EXPECT_EQ(image, shown);
}

TEST(Renderer, BurnedIntoARealExport) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_FAIL() << "ffmpeg is missing";
    testing::ScopedEnv no_fake("KESTROVA_FFMPEG", std::nullopt);
    ve_test::TempDir dir;
    ve_test::TempDir tmp;
    // Temporary files go to a folder of this test's own, so the last check can show that the
    // export left nothing behind.
    testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto media = dir.path() / "black.mp4";
    // The clip is plain black, so any bright pixel in the export has to come from the caption.
    ASSERT_TRUE(testing::make_media(media, "color=c=black:s=320x240:r=30", "", 5));
    testing::TestContext t(testing::SequenceBuilder().video("v1", 0, 5, 0, "m").build());
    auto& m = t.project.media_pool["m"];
    m.id = "m";
    m.path = media.string();
    auto& seq = t.project.sequences.front();
    seq.resolution = {320, 240};
    seq.frame_rate = 30;
    ExportVideoParams p;
    p.output_path = (dir.path() / "captioned.mp4").string();
    p.caption_ass = hello_script;
    ASSERT_EQ(testing::run_tool_json(t, Tool(std::in_place_type<ExportVideoParams>, p)), R"({"type":"Ok"})");
    // Counts near-white pixels in the lower third; the threshold of 200 leaves room for what video
    // compression does to pure white.
    const auto white_low = [&](double at) {
        const auto frame = testing::frame_at(p.output_path, at);
        int n = 0;
        for (int y = 160; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                const auto px = testing::pixel_at(frame, 320, x, y);
                n += px.r > 200 && px.g > 200 && px.b > 200 ? 1 : 0;
            }
        }
        return n;
    };
    // One second is inside the caption's time; three seconds is after it but still within the
    // five-second clip.
    EXPECT_GT(white_low(1), 100);
    EXPECT_EQ(white_low(3), 0);
    EXPECT_TRUE(testing::folder_entries(tmp.path()).empty());
}

}  // namespace
}  // namespace ve_tools::ass_render
