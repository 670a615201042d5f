#pragma once
// Scene synthesis without the model: the prompts that pin down one scene's HTML
// document, the scene's JSON form, and the cut of the document out of a reply.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ve_brain/demo/component_sources.hpp"
#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/product_brief.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/error.hpp"

namespace ve_brain::demo {

inline constexpr std::uint32_t scene_width = 1280;
inline constexpr std::uint32_t scene_height = 720;

// One synthesised scene: the document cut out of the reply, not yet finished.
struct SceneMock {
    std::uint32_t scene_id = 0;
    std::string html;
    std::uint32_t width = scene_width;
    std::uint32_t height = scene_height;
    float duration_secs = 0;
    friend bool operator==(const SceneMock&, const SceneMock&) = default;
};

// The scene pretty-printed like the brief: texts only when present, interactions
// only when there are some, the duration in the shortest 32-bit form (null when
// not finite).
ve_core::json::Result<std::string> scene_json(const Scene& scene);

// The fixed system prompt and the user prompt: the frame line, the brief, the
// scene, the component sources (screen scenes only) and the closing request.
Prompts synth_prompt(const ProductBrief& brief, const Scene& scene, std::span<const ComponentFile> components);

// The reply from the first "<!doctype html" (else "<html") to the last "</html>",
// letters in any case, as the reply spells them.
ve_core::expected<std::string, std::string> extract_html_document(std::string_view reply);

// "[demo] synth scene {id} extract failed: {error} | reply_len={bytes} | head: {first 300 characters}\n".
std::string extract_failure_line(std::uint32_t scene_id, std::string_view error, std::string_view reply);

}  // namespace ve_brain::demo
