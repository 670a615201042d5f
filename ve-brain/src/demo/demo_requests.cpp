/*
 * Carries out the model requests of a demo: one for the storyboard, then one for each scene's HTML
 * page. Each request builds its prompts, awaits the client and turns the reply text into a typed
 * result, passing any failure on as text. Scenes are made one after another, and the first failure
 * ends the whole batch. The client, brief, scene and components are held by reference, so they
 * must live until the awaited call has finished.
 */
#include "ve_brain/demo/demo_requests.hpp"

#include <utility>

#include "ve_core/log.hpp"

namespace ve_brain::demo {
namespace {

// Through the log, so that KESTROVA_LOG decides whether it is written.
void report_extract_failure(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    ve_core::log::logger("ve_brain::demo").warn("{}", line);
}

}  // namespace

asio::awaitable<ve_core::expected<std::vector<Scene>, std::string>> request_storyboard(
    const llm::DemoModelClient& client, const ProductBrief& brief) {
    Prompts prompts = director_prompt(brief);
    auto reply = co_await client.complete(std::string(prompts.system), std::move(prompts.user), storyboard_budget);
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    co_return parse_storyboard(*reply);
}

asio::awaitable<ve_core::expected<SceneMock, std::string>> synthesize_scene(const llm::DemoModelClient& client,
                                                                            const ProductBrief& brief,
                                                                            const Scene& scene,
                                                                            std::span<const ComponentFile> components) {
    Prompts prompts = synth_prompt(brief, scene, components);
    auto reply = co_await client.complete(std::string(prompts.system), std::move(prompts.user), scene_budget);
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    auto html = extract_html_document(*reply);
    if (!html.has_value()) {
        // Logged before the error is moved into the result, since the line is built from that
        // error and the raw reply.
        report_extract_failure(extract_failure_line(scene.id, html.error(), *reply));
        co_return ve_core::unexpected(std::move(html.error()));
    }
    // The mock keeps the scene's id and duration, while its size is the same fixed one for every
    // scene.
    co_return SceneMock{scene.id, std::move(*html), scene_width, scene_height, scene.duration_secs};
}

asio::awaitable<ve_core::expected<std::vector<SceneMock>, std::string>> synthesize_scenes(
    const llm::DemoModelClient& client, const ProductBrief& brief, std::span<const Scene> scenes,
    std::span<const ComponentFile> components) {
    // Filled in the order of `scenes`, so on success both have the same length and matching
    // positions. After a failure the finished mocks are discarded.
    std::vector<SceneMock> mocks;
    mocks.reserve(scenes.size());
    for (const Scene& scene : scenes) {
        // Only Screen scenes are given the product's source files; the other kinds get an empty
        // span.
        const auto sources = scene.kind == SceneKind::Screen ? components : std::span<const ComponentFile>();
        auto mock = co_await synthesize_scene(client, brief, scene, sources);
        if (!mock.has_value()) co_return ve_core::unexpected(std::move(mock.error()));
        mocks.push_back(std::move(*mock));
    }
    co_return mocks;
}

}  // namespace ve_brain::demo
