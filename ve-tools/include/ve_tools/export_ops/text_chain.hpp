#pragma once
// The text clips drawn over the composited video, one drawtext filter per
// clip, or per glyph for a clip whose mask lets objects pass in front of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/text_clip.hpp"

namespace ve_tools::export_ops {

// Draws one glyph of a masked clip at its own place and alpha.
struct GlyphOverride {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t alpha = 255;
};

// One "drawtext=…" filter drawing `text` with the clip's look.
std::string build_drawtext(const ve_core::TextClip& clip, std::uint32_t width, std::uint32_t height,
                           std::string_view text, const std::optional<GlyphOverride>& glyph = std::nullopt);

// Appends to `graph` the segments that take `start_label` through every
// clip in order to `final_label` (labels with their brackets); the final
// label is always produced.
void build_text_chain(std::vector<std::string>& graph, std::string_view start_label,
                      const std::vector<ve_core::TextClip>& clips, std::uint32_t width, std::uint32_t height,
                      std::string_view final_label);

}  // namespace ve_tools::export_ops
