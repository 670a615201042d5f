#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/json/kinds.hpp"

namespace ve_core {

enum class CaptionStyle { KaraokeHighlight, WordReveal, BoldGreen, Boxed };

using Rgba = std::array<std::uint8_t, 4>;

// Adjustments of a caption look; a set field replaces the look's own value.
struct CaptionStyleOverrides {
    std::optional<std::string> font;
    std::optional<std::uint32_t> font_size;
    std::optional<Rgba> primary_color;
    std::optional<Rgba> secondary_color;
    std::optional<Rgba> outline_color;
    std::optional<Rgba> back_color;
    std::optional<bool> bold;
    std::optional<float> outline;
    std::optional<std::uint8_t> border_style;
    std::optional<std::uint8_t> alignment;
    std::optional<std::uint32_t> margin_v;
    friend bool operator==(const CaptionStyleOverrides&, const CaptionStyleOverrides&) = default;

    bool is_empty() const;
    static json::Result<CaptionStyleOverrides> read_json(json::Source& s);
    // A whole text: the overrides and only whitespace around them.
    static json::Result<CaptionStyleOverrides> from_json_text(std::string_view text);
    // The object with only the set fields, in declaration order.
    void write_json(json::Writer& w) const;
};

// Which field a key names, or -1 for a key to skip (exact, case-sensitive).
int match_text_style_field(std::string_view key);

struct CaptionConfig {
    bool enabled = false;
    CaptionStyle style = CaptionStyle::KaraokeHighlight;
    CaptionStyleOverrides overrides;
    std::optional<std::string> language;
    friend bool operator==(const CaptionConfig&, const CaptionConfig&) = default;
};

json::Result<CaptionConfig> read_caption_config_json(json::Source& s);
json::Result<CaptionStyle> read_caption_style_json(json::Source& s);
json::Result<std::optional<Rgba>> read_json_optional_rgba(json::Source& s);
void write_caption_config_json(json::Writer& w, const CaptionConfig& c);
// The overrides as one compact JSON text ("{}" when none is set).
json::Result<std::string> caption_overrides_to_json(const CaptionStyleOverrides& o);

}  // namespace ve_core

template <>
struct ve_core::json::EnumNames<ve_core::CaptionStyle> {
    static constexpr std::string_view names[] = {"karaoke_highlight", "word_reveal", "bold_green", "boxed"};
};
