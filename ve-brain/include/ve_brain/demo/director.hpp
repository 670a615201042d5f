#pragma once
// The director: a product brief in, a storyboard of title, screen and
// call-to-action scenes out, in one model request. Only the shape of the reply is
// enforced here; the synthesis operations check scene counts and durations.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/demo/product_brief.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/record.hpp"

namespace ve_brain::demo {

enum class SceneKind { Title, Screen, Cta };

struct Scene {
    std::uint32_t id = 0;
    SceneKind kind = SceneKind::Title;
    std::optional<std::string> feature;
    std::optional<std::string> text;     // on-screen caption
    std::optional<std::string> subtext;  // second line
    std::optional<std::string> vo;       // spoken voiceover line
    std::vector<std::string> interactions;
    float duration_secs = 0;

    friend bool operator==(const Scene&, const Scene&) = default;
};

struct Storyboard {
    std::vector<Scene> scenes;
    friend bool operator==(const Storyboard&, const Storyboard&) = default;
};

// The JSON form of a scene, for reading and writing: "id" (u32), "kind" (exact
// lower-case names), four texts that are absent, null or a string, "interactions"
// (absent means empty, null is refused), "duration_secs" (any number, as a 32-bit
// float; written null when not finite).
const ve_core::json::RecordDescription<Scene>& scene_record();
const ve_core::json::RecordDescription<Storyboard>& storyboard_record();

// The two prompts of a request: the system prompt is a fixed text.
struct Prompts {
    std::string_view system;
    std::string user;
};

// "Product brief:\n{brief JSON}\n\nProduce the storyboard JSON now.", with "{}"
// for a brief that cannot be written.
Prompts director_prompt(const ProductBrief& brief);

// The first JSON object of the reply (strings taken into account) read as a
// storyboard with at least one scene.
ve_core::expected<std::vector<Scene>, std::string> parse_storyboard(std::string_view reply);

}  // namespace ve_brain::demo

template <>
struct ve_core::json::EnumNames<ve_brain::demo::SceneKind> {
    static constexpr std::string_view names[] = {"title", "screen", "cta"};
};
