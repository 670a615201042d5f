// drawtext filters for text clips, and the chain through all of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ve_tools/export_ops/text_chain.hpp"

namespace ve_tools::export_ops {
namespace {

// The clip starts at 1 and lasts 2, which is where between(t,1,3) in the expected filters comes
// from.
ve_core::TextClip title(std::string text = "Hi: there") {
    return ve_core::TextClip::make(0, std::move(text), 1, 2);
}

TEST(DrawText, PlainClipAndItsOptions) {
    // The text to draw is the last argument, not the clip's own text, so the calls below can pair
    // one clip with other words. The colon is escaped because it separates drawtext options.
    EXPECT_EQ(build_drawtext(title(), 1920, 1080, "Hi: there"),
              "drawtext=text='Hi\\: there':font='Arial':fontsize=48:fontcolor=0xFFFFFFFF:x=(w-text_w)/2+0:"
              "y=(h-text_h)/2+0:enable='between(t,1,3)'");
    // The apostrophe becomes \'\'' in the filter: a backslash, the closing quote, an escaped
    // quote, and a quote that opens the string again.
    EXPECT_NE(build_drawtext(title(), 1920, 1080, "it's 100%").find("text='it\\'\\''s 100\\\\%'"), std::string::npos);

    auto styled = title();
    styled.color = "#FF0000";
    // Half opacity gives alpha 7F: 0.5 × 255 is 127.5, and the fraction is dropped to 127.
    styled.opacity = 0.5f;
    styled.shadow = true;
    EXPECT_NE(build_drawtext(styled, 1920, 1080, "x")
                  .find(":shadowcolor=0x00000080:shadowx=2:shadowy=2:fontcolor=0xFF00007F:enable="),
              std::string::npos);
    // A three-digit colour is not expanded to six digits. The font falls back to opaque white, and
    // the clip's opacity of 0.5 is not applied to it either, hence the check that 7F is absent.
    styled.color = "#F00";
    const auto short_colour = build_drawtext(styled, 1920, 1080, "x");
    EXPECT_NE(short_colour.find("fontcolor=0xFFFFFFFF"), std::string::npos);
    EXPECT_EQ(short_colour.find("7F"), std::string::npos);

    auto placed = title();
    // Positions count in half frames from the centre: -0.5 × 960 is -480, written after the fixed
    // plus sign.
    placed.position_x = -0.5f;
    EXPECT_NE(build_drawtext(placed, 1920, 1080, "x").find("x=(w-text_w)/2+-480"), std::string::npos);
    // Aligned to the right, the same -0.5 gives 960 × 1.5 = 1440 from the right edge; the
    // untouched vertical position gives 540 × 1 from the bottom.
    placed.align = ve_core::TextAlign::Right;
    placed.vertical_align = ve_core::VerticalAlign::Bottom;
    placed.stroke_color = "#000000";
    // The border width loses its fraction, 2.7 to 2. A six-digit stroke colour gains alpha FF,
    // while the eight-digit background keeps its own 80.
    placed.stroke_width = 2.7f;
    placed.background_color = "#00000080";
    EXPECT_NE(build_drawtext(placed, 1920, 1080, "x")
                  .find(":x=w-text_w-1440:y=h-text_h-540:borderw=2:bordercolor=0x000000FF:box=1:"
                        "boxcolor=0x00000080:boxborderw=5:"),
              std::string::npos);
}

TEST(DrawText, FontNamesAndControlsCannotLeaveTheirOption) {
    auto clip = title();
    clip.font = "Sans:bold','x";
    // The explicit length 3 carries the zero byte into the string, since a plain literal would end
    // at "a". The byte is dropped from the drawn text, and the colon, quotes and comma in the font
    // name stay escaped inside the font option.
    const auto text = build_drawtext(clip, 640, 360, std::string("a\0b", 3));
    EXPECT_TRUE(text.starts_with(R"(drawtext=text='ab':font='Sans\\\:bold\'\''\\,\'\''x':)")) << text;
}

TEST(TextChain, LabelsRunFromStartToFinal) {
    std::vector<std::string> graph;
    // Each filter reads the label the previous one wrote. Only the last writes the caller's final
    // label; the one before it gets a numbered label.
    build_text_chain(graph, "[vpre]", {title("one"), title("two")}, 1920, 1080, "[outv]");
    ASSERT_EQ(graph.size(), 2u);
    EXPECT_TRUE(graph[0].starts_with("[vpre]drawtext=text='one'")) << graph[0];
    EXPECT_TRUE(graph[0].ends_with("[vt0_0]"));
    EXPECT_TRUE(graph[1].starts_with("[vt0_0]drawtext=text='two'"));
    EXPECT_TRUE(graph[1].ends_with("[outv]"));
}

ve_core::TextClip masked(std::string text, bool inverted) {
    auto clip = title(std::move(text));
    // Glyph widths in the masked tests follow from this size: 0.55 × 100 gives the 55 px per
    // glyph.
    clip.font_size = 100;
    ve_core::TextMask mask;
    mask.inverted = inverted;
    // The left half of the frame.
    mask.polygons = {{{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}}};
    clip.mask = mask;
    return clip;
}

TEST(TextChain, MaskedClipsGoGlyphByGlyph) {
    std::vector<std::string> graph;
    // Three glyphs of 55 px around the middle, centres at 945, 1000 and 1055;
    // only the first lies in the left half.
    build_text_chain(graph, "[vpre]", {masked("abc", false), title("after")}, 2000, 1000, "[outv]");
    ASSERT_EQ(graph.size(), 4u);
    EXPECT_TRUE(graph[0].starts_with("[vpre]drawtext=text='a'")) << graph[0];
    // The left edge is the centre less half a glyph, 945 - 27.5 = 917.5, rounded to 918. The
    // dimmed colour follows the position, whereas an undimmed glyph has its colour before x.
    EXPECT_NE(graph[0].find(":x=918:y=500:fontcolor=0xFFFFFF3C:"), std::string::npos) << graph[0];
    EXPECT_TRUE(graph[0].ends_with("[vt0_0]"));
    // The centre of "b" is at 1000 of 2000, exactly on the mask's edge, and counts as outside. Its
    // left edge is 972.5, rounded to 973.
    EXPECT_NE(graph[1].find(":fontcolor=0xFFFFFFFF:x=973:"), std::string::npos) << graph[1];
    EXPECT_TRUE(graph[1].ends_with("[vt0_1]"));
    EXPECT_EQ(graph[2].find("3C"), std::string::npos) << graph[2];
    EXPECT_TRUE(graph[2].ends_with("[vt0_2]"));
    // Labels are numbered per filter, not per clip, so the clip after three glyphs reads [vt0_2].
    EXPECT_TRUE(graph[3].starts_with("[vt0_2]drawtext=text='after'"));

    graph.clear();
    // Inverting swaps the sides: "a" keeps full alpha, and "b" on the edge is now dimmed.
    build_text_chain(graph, "[vpre]", {masked("abc", true)}, 2000, 1000, "[outv]");
    ASSERT_EQ(graph.size(), 3u);
    EXPECT_EQ(graph[0].find("3C"), std::string::npos);
    EXPECT_NE(graph[1].find("fontcolor=0xFFFFFF3C"), std::string::npos);
    EXPECT_TRUE(graph[2].ends_with("[outv]"));

    auto flat = masked("abc", false);
    // Two points enclose no area, so the mask is ignored and the text is drawn whole by one
    // filter.
    flat.mask->polygons = {{{0, 0}, {1, 1}}};
    graph.clear();
    build_text_chain(graph, "[vpre]", {flat}, 2000, 1000, "[outv]");
    ASSERT_EQ(graph.size(), 1u);
    EXPECT_TRUE(graph[0].starts_with("[vpre]drawtext=text='abc'"));
}

TEST(TextChain, FinalLabelIsProducedWhenTheLastClipDrawsNothing) {
    std::vector<std::string> graph;
    // An empty masked text has no glyphs and yields no drawtext. A null filter, which passes
    // frames through unchanged, then connects [vt0_0] to [outv], so that whatever reads the final
    // label still finds it.
    build_text_chain(graph, "[vpre]", {title("one"), masked("", false)}, 1920, 1080, "[outv]");
    ASSERT_EQ(graph.size(), 2u);
    EXPECT_EQ(graph[1], "[vt0_0]null[outv]");
}

}  // namespace
}  // namespace ve_tools::export_ops
