#include "ve_brain/tools/video_tools.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ve_brain/providers/veo/veo_client.hpp"
#include "ve_brain/tools/tool_arguments.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace veo = providers::veo;
using ve_core::unexpected;

// Exact texts only: the outpainting service takes no other ratio.
std::optional<veo::VeoAspectRatio> outpaint_ratio(std::string_view text) {
    if (text == "16:9") return veo::VeoAspectRatio::Ratio16x9;
    if (text == "9:16") return veo::VeoAspectRatio::Ratio9x16;
    if (text == "1:1") return veo::VeoAspectRatio::Ratio1x1;
    if (text == "4:3") return veo::VeoAspectRatio::Ratio4x3;
    return std::nullopt;
}

}  // namespace

asio::awaitable<ToolOutcome> video_outpaint(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.veo;
    if (!client) co_return unexpected(std::string("Veo not configured"));
    if (!text_argument(arguments, "video_base64")) co_return unexpected(missing("video_base64"));
    const auto target = text_argument(arguments, "target_ratio");
    if (!target) co_return unexpected(missing("target_ratio"));
    const std::string_view prompt = text_argument(arguments, "prompt").value_or("Extend the scene naturally");

    // Decoded before the ratio is checked, so a broken video is what gets reported.
    auto video = decode_base64_argument(arguments, "video_base64", "video");
    if (!video.has_value()) co_return unexpected(std::move(video.error()));
    const auto ratio = outpaint_ratio(*target);
    if (!ratio) co_return unexpected("Unknown aspect ratio: " + std::string(*target));

    // What veo::outpaint_video does, with the input video released once it is
    // in the request body, so a large video is not held three times over.
    std::string body = veo::outpaint_body(*video, *ratio, prompt);
    std::vector<std::uint8_t>().swap(*video);
    auto outcome = co_await veo::run_long_running(*client, veo::veo_model, std::move(body));
    if (!outcome.has_value()) co_return unexpected(std::move(outcome.error()));
    if (!outcome->video) co_return unexpected(std::string("No video data returned"));

    json::Object out = media_result("video_base64", *outcome->video);
    outcome->video.reset();
    out.emplace("gcs_uri", outcome->gcs_uri ? json::Value(std::move(*outcome->gcs_uri)) : json::Value(nullptr));
    out.emplace("target_ratio", json::Value(*target));
    out.emplace("next_action", json::Value(base64_next_action("video_base64", "video", "outpainted_video")));
    co_return json::Value(std::move(out));
}

}  // namespace ve_brain
