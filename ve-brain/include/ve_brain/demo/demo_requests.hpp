#pragma once
// The demo generator's model requests: one storyboard per plan, one HTML document
// per scene. Each runs on the engine's runtime and returns an error text as it
// comes (the model client's texts pass through unchanged).
#include <asio/awaitable.hpp>

#include <span>
#include <string>
#include <vector>

#include "ve_brain/demo/component_sources.hpp"
#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/llm/demo_model_client.hpp"
#include "ve_brain/demo/product_brief.hpp"
#include "ve_brain/demo/synth.hpp"
#include "ve_core/expected.hpp"

namespace ve_brain::demo {

inline constexpr std::uint32_t storyboard_budget = 4'000;
inline constexpr std::uint32_t scene_budget = 32'000;

// The arguments must outlive the returned task.
asio::awaitable<ve_core::expected<std::vector<Scene>, std::string>> request_storyboard(
    const llm::DemoModelClient& client, const ProductBrief& brief);

// A failed cut also logs its line (extract_failure_line) as a warning of
// "ve_brain::demo".
asio::awaitable<ve_core::expected<SceneMock, std::string>> synthesize_scene(const llm::DemoModelClient& client,
                                                                            const ProductBrief& brief,
                                                                            const Scene& scene,
                                                                            std::span<const ComponentFile> components);

// The scenes one after another, screen scenes with the component sources and the
// others without; the first failure ends the run with that scene's text.
asio::awaitable<ve_core::expected<std::vector<SceneMock>, std::string>> synthesize_scenes(
    const llm::DemoModelClient& client, const ProductBrief& brief, std::span<const Scene> scenes,
    std::span<const ComponentFile> components);

}  // namespace ve_brain::demo
