/*
 * Builds the part of an ffmpeg filter graph that draws text clips over a picture. Clips are
 * chained through labels in list order, so a later clip is drawn over an earlier one. A clip
 * without a usable mask becomes one drawtext filter placed by ffmpeg's own text measurements; a
 * masked clip becomes one filter per character, so that the alpha can differ along the text.
 * Positions run from -1 to 1 across the frame, with 0 in the middle.
 */
#include "ve_tools/export_ops/text_chain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ve_core/utf8.hpp"
#include "ve_tools/export_ops/filter_text.hpp"

namespace ve_tools::export_ops {
namespace {

// Converting a float that is out of range to an integer is undefined behaviour, so the value is
// clamped first and NaN becomes 0. The upper literal rounds to 2147483648.0f, the first value that
// does not fit. The fraction is cut off, not rounded.
std::int32_t to_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}
std::uint32_t to_u32(float v) {
    // Written as a negated comparison so that NaN also ends up as 0, along with negative values.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}
std::uint8_t to_alpha(float v) { return static_cast<std::uint8_t>(std::min(to_u32(v), 255u)); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Even-odd rule over the polygons of three or more points.
bool inside_mask(const ve_core::TextMask& mask, float px, float py) {
    // Each polygon is tested alone, so a point covered by two overlapping polygons is still
    // inside.
    for (const auto& polygon : mask.polygons) {
        if (polygon.size() < 3) continue;
        bool inside = false;
        // j trails i by one point and starts at the last, so the edge that closes the polygon is
        // tested as well.
        for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
            const auto [ax, ay] = polygon[j];
            const auto [bx, by] = polygon[i];
            // The edge must pass from one side of py to the other. That leaves out horizontal
            // edges, so by - ay is never zero in the division. Each crossing to the right of the
            // point flips the result.
            if ((ay > py) != (by > py) && px < ax + (py - ay) * (bx - ax) / (by - ay)) inside = !inside;
        }
        if (inside) return true;
    }
    return false;
}

// Places characters by an estimated advance of 0.55 times the font size, because the real glyph
// widths are not known here. With width 1920, font size 40 and ten centred characters at position
// 0, the advance is 22, the text is 220 wide and x starts at 850.
std::vector<std::string> masked_glyphs(const ve_core::TextClip& clip, std::uint32_t width, std::uint32_t height) {
    std::vector<std::string> filters;
    const std::string text = ve_core::utf8::lossy(clip.text);
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float g = clip.font_size * 0.55f;
    const float n = static_cast<float>(ve_core::utf8::scalar_count(text));
    float x = 0;
    switch (clip.align) {
        case ve_core::TextAlign::Left:
            x = std::max((clip.position_x + 1) * 0.5f * W, 0.0f);
            break;
        case ve_core::TextAlign::Center:
            x = clip.position_x * W * 0.5f + (W - g * n) * 0.5f;
            break;
        case ve_core::TextAlign::Right:
            x = (W - g * n) - std::max((1 - clip.position_x) * 0.5f * W, 0.0f);
            break;
    }
    // Kept in 64 bits because adding a saturated 32-bit offset to the height could overflow; the
    // sum is clamped back to 32 bits below.
    std::int64_t y = 0;
    switch (clip.vertical_align) {
        case ve_core::VerticalAlign::Top:
            y = std::max<std::int64_t>(to_i32(std::round((clip.position_y + 1) * 0.5f * H)), 0);
            break;
        case ve_core::VerticalAlign::Middle:
            y = std::int64_t{height / 2} + to_i32(std::round(clip.position_y * H * 0.5f));
            break;
        case ve_core::VerticalAlign::Bottom:
            y = std::int64_t{height} - std::max<std::int64_t>(to_i32(std::round((1 - clip.position_y) * 0.5f * H)), 0);
            break;
    }
    const auto top = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(y, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    const std::uint8_t full = to_alpha(clip.opacity * 255);
    // At full opacity the two alpha values are 255 and 60.
    const std::uint8_t dim = to_alpha(clip.opacity * 0.23529412f * 255);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t from = pos;
        // Moves pos past one character, so the substring below holds all its bytes and never part
        // of a multi-byte character.
        ve_core::utf8::decode_at(text, pos);
        const float cx = x + g * 0.5f;
        // The mask is in fractions of the frame, so pixels are divided by its size. A character is
        // judged by one point, its estimated horizontal centre at the text's y, and is dimmed or
        // not as a whole.
        const bool inside = inside_mask(*clip.mask, cx / W, static_cast<float>(top) / H);
        // Characters inside the mask are dimmed; an inverted mask dims those outside instead.
        const GlyphOverride glyph{to_i32(std::round(cx)), top, inside != clip.mask->inverted ? dim : full};
        filters.push_back(build_drawtext(clip, width, height, std::string_view(text).substr(from, pos - from), glyph));
        x += g;
    }
    return filters;
}

}  // namespace

// Builds one complete drawtext filter. With a glyph, position and alpha come from it; without one,
// they come from the clip. The other options follow the clip in both cases, so masked characters
// keep its font, stroke, shadow and background.
std::string build_drawtext(const ve_core::TextClip& clip, std::uint32_t width, std::uint32_t height,
                           std::string_view text, const std::optional<GlyphOverride>& glyph) {
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    std::vector<std::string> options;
    options.push_back(drawtext_text_option(text));
    options.push_back("font=" + font_value(clip.font));
    options.push_back("fontsize=" + plain(to_u32(clip.font_size)));
    options.push_back("fontcolor=" + ffmpeg_color(clip.color));

    std::string x;
    std::string y;
    if (glyph) {
        // glyph->x is the centre of the character, while drawtext wants the left edge. 0.275 is
        // half of the 0.55 advance used in masked_glyphs: centre 861 at font size 40 gives 850.
        x = plain(to_i32(std::round(static_cast<float>(glyph->x) - 0.275f * clip.font_size)));
        y = plain(glyph->y);
    } else {
        switch (clip.align) {
            case ve_core::TextAlign::Left:
                x = plain(to_i32(std::max((clip.position_x + 1) * 0.5f * W, 0.0f)));
                break;
            case ve_core::TextAlign::Center:
                // text_w is left for ffmpeg to work out, as the real width is known only there.
                // The offset may be negative: position -0.25 at width 1920 gives
                // (w-text_w)/2+-240.
                x = "(w-text_w)/2+" + plain(to_i32(clip.position_x * W * 0.5f));
                break;
            case ve_core::TextAlign::Right:
                // The offset is a distance from the right edge: position 1 gives 0, and a position
                // beyond 1 is held at the edge.
                x = "w-text_w-" + plain(to_i32(std::max((1 - clip.position_x) * 0.5f * W, 0.0f)));
                break;
        }
        switch (clip.vertical_align) {
            case ve_core::VerticalAlign::Top:
                y = plain(to_i32(std::max((clip.position_y + 1) * 0.5f * H, 0.0f)));
                break;
            case ve_core::VerticalAlign::Middle:
                y = "(h-text_h)/2+" + plain(to_i32(clip.position_y * H * 0.5f));
                break;
            case ve_core::VerticalAlign::Bottom:
                y = "h-text_h-" + plain(to_i32(std::max((1 - clip.position_y) * 0.5f * H, 0.0f)));
                break;
        }
    }
    options.push_back("x=" + x);
    options.push_back("y=" + y);

    if (clip.stroke_color && clip.stroke_width > 0) {
        options.push_back("borderw=" + plain(to_u32(clip.stroke_width)));
        options.push_back("bordercolor=" + ffmpeg_color(*clip.stroke_color));
    }
    if (clip.shadow) {
        options.emplace_back("shadowcolor=0x00000080");
        options.emplace_back("shadowx=2");
        options.emplace_back("shadowy=2");
    }

    const std::uint8_t alpha = glyph ? glyph->alpha : clip.opacity >= 1 ? 255 : to_alpha(clip.opacity * 255);
    if (alpha != 255) {
        const auto first = clip.color.find_first_not_of('#');
        const std::string_view digits =
            first == std::string::npos ? std::string_view() : std::string_view(clip.color).substr(first);
        if (digits.size() >= 6 && std::all_of(digits.begin(), digits.begin() + 6, is_hex)) {
            // The option is replaced, not repeated, and the new alpha takes the place of one in
            // the colour itself. #FF8000 at opacity 0.5 gives 127, so the option becomes
            // fontcolor=0xFF80007F.
            std::erase_if(options, [](const std::string& o) { return o.starts_with("fontcolor="); });
            options.push_back(fmt::format("fontcolor=0x{}{:02X}", digits.substr(0, 6), alpha));
        }
    }
    if (clip.background_color) {
        options.emplace_back("box=1");
        options.push_back("boxcolor=" + ffmpeg_color(*clip.background_color));
        options.emplace_back("boxborderw=5");
    }
    // The quotes keep the commas from being read as separators between filters. A clip that starts
    // at 2 and lasts 3 gives between(t,2,5).
    options.push_back(fmt::format("enable='between(t,{},{})'", plain(clip.timeline_start),
                                  plain(clip.timeline_start + clip.timeline_duration)));
    return fmt::format("drawtext={}", fmt::join(options, ":"));
}

// Labels are joined on as they are, so the caller passes them with their brackets. With no clips,
// a single null filter links the start label to the final one, unless the two are equal.
void build_text_chain(std::vector<std::string>& graph, std::string_view start_label,
                      const std::vector<ve_core::TextClip>& clips, std::uint32_t width, std::uint32_t height,
                      std::string_view final_label) {
    std::string current(start_label);
    for (std::size_t k = 0; k < clips.size(); ++k) {
        const auto& clip = clips[k];
        std::vector<std::string> filters;
        if (clip.mask && clip.mask->has_polygon()) {
            filters = masked_glyphs(clip, width, height);
        } else {
            filters.push_back(build_drawtext(clip, width, height, clip.text));
        }
        for (std::size_t j = 0; j < filters.size(); ++j) {
            // Just the last filter of the last clip gets the final label; the others get one made
            // of clip and filter index, which keeps labels such as [vt0_1] and [vt1_0] distinct.
            const bool last = k + 1 == clips.size() && j + 1 == filters.size();
            std::string out = last ? std::string(final_label) : fmt::format("[vt{}_{}]", k, j);
            graph.push_back(current + filters[j] + out);
            current = std::move(out);
        }
    }
    // The graph needs the final label even when the last clip drew nothing.
    if (current != final_label) graph.push_back(current + "null" + std::string(final_label));
}

}  // namespace ve_tools::export_ops
