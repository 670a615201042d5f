/*
 * Adds, edits, deletes and styles the text clips of the active sequence. An operation first
 * fetches that sequence and fails if there is none; editing and styling also look the clip up by
 * id. Numbers are checked and narrowed to 32 bits in local variables before anything is stored, so
 * a refused value leaves the sequence as it was. Changes are logged after they are made, which
 * decides which parameters may be moved from and which must be copied.
 */
#include "ve_tools/text_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "ve_core/log.hpp"
#include "ve_tools/edit_guard.hpp"
#include "ve_tools/narrow_finite.hpp"

namespace ve_tools::text_ops {
namespace {

spdlog::logger& log() { return ve_core::log::logger("ve_tools::text_ops"); }

using Checked = ve_core::expected<void, ToolFailure>;
using Narrowed = ve_core::expected<float, ToolFailure>;

ve_core::unexpected<ToolFailure> refuse(std::string text) { return ve_core::unexpected(ToolFailure{std::move(text)}); }

// A size in 32 bits that is above 0.
Narrowed positive_size(std::string_view key, double value) {
    // The sign is tested after narrowing, because a tiny positive double can round to zero: 1e-50
    // becomes 0.0f and is refused, though the double itself was above 0.
    auto v = narrow_finite(key, value);
    if (v && !(*v > 0)) return refuse(fmt::format("Invalid {}: must be above 0", key));
    return v;
}

// The shortest text that reads back as the same number, with ".0" kept on
// whole numbers ("24.0", "0.1", "1e39").
std::string number_debug(double v) {
    // The formatter writes an exponent as "1e+39"; dropping the plus gives "1e39". A whole number
    // such as 24 comes out as "24" and gains its ".0" below.
    std::string text = fmt::format("{}", v);
    std::erase(text, '+');
    // The letters in the set cover exponents as well as "nan" and "inf", so none of those gets a
    // ".0" added.
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

std::string optional_debug(const std::optional<std::string>& v) {
    return v ? "Some(" + ve_core::debug_quote(*v) + ")" : std::string("None");
}

std::string optional_debug(const std::optional<double>& v) {
    return v ? "Some(" + number_debug(*v) + ")" : std::string("None");
}

}  // namespace

// The match is exact and case-sensitive: "Left" is not "left" and falls through to Center, as does
// unknown text. No error is raised.
ve_core::TextAlign horizontal_align(std::string_view text) {
    if (text == "left") return ve_core::TextAlign::Left;
    if (text == "right") return ve_core::TextAlign::Right;
    return ve_core::TextAlign::Center;
}

// Unknown text falls back to Middle, by the same exact matching as horizontal_align.
ve_core::VerticalAlign vertical_align(std::string_view text) {
    if (text == "top") return ve_core::VerticalAlign::Top;
    if (text == "bottom") return ve_core::VerticalAlign::Bottom;
    return ve_core::VerticalAlign::Middle;
}

// Validation comes first and the clip is built last, so each early return happens before the
// sequence is touched. The answer carries the new clip's id for later calls.
OpResult add_text(EditingContext& ctx, AddTextParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    if (auto r = require_finite("timeline_start", p.timeline_start); !r) return ve_core::unexpected(r.error());
    // The finite check has to come before this one: a NaN compares false with 0 and would slip
    // past.
    if (p.timeline_start < 0) return refuse("Invalid timeline_start: must be 0 or more");
    if (auto r = require_finite("duration", p.duration); !r) return ve_core::unexpected(r.error());
    if (!(p.duration > 0)) return refuse("Invalid duration: must be above 0");
    std::optional<float> font_size;
    if (p.font_size) {
        auto v = positive_size("font_size", *p.font_size);
        if (!v) return ve_core::unexpected(v.error());
        font_size = *v;
    }
    std::optional<float> x;
    std::optional<float> y;
    if (p.position_x) {
        auto v = narrow_finite("position_x", *p.position_x);
        if (!v) return ve_core::unexpected(v.error());
        x = *v;
    }
    if (p.position_y) {
        auto v = narrow_finite("position_y", *p.position_y);
        if (!v) return ve_core::unexpected(v.error());
        y = *v;
    }

    // Options that were not given keep what make sets. The text is not moved here since the log
    // line below still prints it.
    auto clip = ve_core::TextClip::make(p.track_index, p.text, p.timeline_start, p.duration);
    if (p.font) clip.font = std::move(*p.font);
    if (font_size) clip.font_size = *font_size;
    if (p.color) clip.color = std::move(*p.color);
    if (p.background_color) clip.background_color = std::move(*p.background_color);
    if (p.align) clip.align = horizontal_align(*p.align);
    if (p.vertical_align) clip.vertical_align = vertical_align(*p.vertical_align);
    if (x) clip.position_x = *x;
    if (y) clip.position_y = *y;
    if (p.bold) clip.bold = *p.bold;
    // The id is copied out first because the clip is moved into the sequence on the next line.
    std::string id = clip.id;
    s->push_text_clip(std::move(clip));
    log().info("Added text '{}' at track {} position {:.2f}s for {:.2f}s", p.text, p.track_index, p.timeline_start,
               p.duration);
    return output::ClipId{std::move(id)};
}

OpResult edit_text(EditingContext& ctx, EditTextParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    ve_core::TextClip* clip = find_text_clip(*s, p.clip_id);
    if (clip == nullptr) return op_failure(text_clip_not_found_text);
    // A copy, since the log line still needs p.text. The clip's other fields stay as they are.
    clip->text = p.text;
    log().info("Edited text clip {} to '{}'", p.clip_id, p.text);
    return output::Ok{};
}

// There is no lookup beforehand, so unlike edit_text this does not answer with the not-found
// failure; the call's result is not examined and the answer is Ok.
OpResult delete_text(EditingContext& ctx, DeleteTextParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    s->remove_text_clip(p.clip_id);
    log().info("Deleted text clip {}", p.clip_id);
    return output::Ok{};
}

// Works in two passes: the numbers are checked into locals, then the given fields are written. A
// bad opacity next to a good font therefore changes neither. Fields that were not given keep their
// present value.
OpResult style_text(EditingContext& ctx, StyleTextParams&& p) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    ve_core::TextClip* clip = find_text_clip(*s, p.clip_id);
    if (clip == nullptr) return op_failure(text_clip_not_found_text);

    std::optional<float> font_size;
    if (p.font_size) {
        auto v = positive_size("font_size", *p.font_size);
        if (!v) return ve_core::unexpected(v.error());
        font_size = *v;
    }
    std::optional<float> stroke_width;
    if (p.stroke_width) {
        auto v = narrow_finite("stroke_width", *p.stroke_width);
        if (!v) return ve_core::unexpected(v.error());
        // Zero is allowed here, unlike for font_size. The test is on the narrowed value, so
        // -1e-50, which rounds to minus zero, passes.
        if (*v < 0) return refuse("Invalid stroke_width: must be 0 or more");
        stroke_width = *v;
    }
    std::optional<float> opacity;
    if (p.opacity) {
        // A clamp settles overflow but never NaN.
        if (std::isnan(*p.opacity)) return ve_core::unexpected(require_finite("opacity", *p.opacity).error());
        // Out-of-range values are pulled in and not refused: 1.5 becomes 1.0, and minus infinity
        // becomes 0.0. After the clamp the cast cannot overflow.
        opacity = static_cast<float>(std::clamp(*p.opacity, 0.0, 1.0));
    }

    // Copied and not moved: font and color are printed by the log line at the end.
    if (p.font) clip->font = *p.font;
    if (font_size) clip->font_size = *font_size;
    if (p.color) clip->color = *p.color;
    if (p.background_color) clip->background_color = *p.background_color;
    if (p.bold) clip->bold = *p.bold;
    if (p.italic) clip->italic = *p.italic;
    if (p.alignment) clip->align = horizontal_align(*p.alignment);
    if (p.stroke_color) clip->stroke_color = *p.stroke_color;
    if (stroke_width) clip->stroke_width = *stroke_width;
    if (p.shadow) clip->shadow = *p.shadow;
    if (opacity) clip->opacity = *opacity;
    log().info("Styled text clip {} - font: {}, size: {}, color: {}", p.clip_id, optional_debug(p.font),
               optional_debug(p.font_size), optional_debug(p.color));
    return output::Ok{};
}

}  // namespace ve_tools::text_ops
