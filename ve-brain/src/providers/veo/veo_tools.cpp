/*
 * Exposes three Veo operations as tools that take JSON arguments and return a JSON object or an
 * error text. Each tool checks that the client is configured, checks its required arguments,
 * decodes the media it takes, awaits the matching client call and hands the outcome to
 * video_result. These checks come before the request, so a missing argument costs no network call.
 * Decoded media stays in the coroutine's own variables and is passed on as views, so those
 * variables must live until the awaited call returns.
 */
#include "ve_brain/providers/veo/veo_tools.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ve_brain/tools/tool_arguments.hpp"

namespace ve_brain::providers::veo {
namespace {

namespace json = ve_core::json;
using ve_core::unexpected;
using Bytes = std::vector<std::uint8_t>;

// An absent argument gives nullopt, which makes generate_body leave the ratio out of the request.
// Text that matches none of the comparisons, such as "wide", becomes 16:9 and not an error.
std::optional<VeoAspectRatio> requested_ratio(const json::Value& arguments) {
    const auto text = text_argument(arguments, "aspect_ratio");
    if (!text) return std::nullopt;
    if (*text == "9:16") return VeoAspectRatio::Ratio9x16;
    if (*text == "1:1") return VeoAspectRatio::Ratio1x1;
    if (*text == "4:3") return VeoAspectRatio::Ratio4x3;
    return VeoAspectRatio::Ratio16x9;
}

// The shared ending: the operation's failure unchanged, no bytes as
// "No video data returned" (a storage address alone is dropped, never fetched),
// else the result object with the tool's own members added.
ToolOutcome video_result(ve_core::expected<VeoVideo, std::string> outcome, std::string_view file_name,
                         json::Object extra) {
    if (!outcome.has_value()) return unexpected(std::move(outcome.error()));
    if (!outcome->video) return unexpected(std::string("No video data returned"));
    json::Object out = media_result("video_base64", *outcome->video);
    // The raw bytes are not needed once media_result has run, so they are released before the rest
    // of the object is built.
    outcome->video.reset();
    // The member is present in each successful result, as null when there is no address.
    out.emplace("gcs_uri", outcome->gcs_uri ? json::Value(std::move(*outcome->gcs_uri)) : json::Value(nullptr));
    out.emplace("next_action", json::Value(base64_next_action("video_base64", "video", file_name)));
    // insert_or_assign lets a tool's own member replace a shared one of the same name, where
    // emplace would keep the shared one.
    for (auto& [key, value] : extra) out.insert_or_assign(key, std::move(value));
    return json::Value(std::move(out));
}

}  // namespace

asio::awaitable<ToolOutcome> tool_generate_video(const Orchestrator& orchestrator, const json::Value& arguments) {
    // This is a reference into the orchestrator, which must therefore outlive the coroutine.
    const auto& client = orchestrator.provider_clients.veo;
    if (!client) co_return unexpected(std::string("Veo not configured"));
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return unexpected(missing("prompt"));
    const std::int32_t duration = low32_integer_argument(arguments, "duration_seconds").value_or(5);
    const auto ratio = requested_ratio(arguments);

    // No image is passed, so this tool generates from the prompt alone.
    auto outcome = co_await generate_video(*client, *prompt, std::nullopt, duration, ratio);
    json::Object extra;
    extra.emplace("duration_seconds", json::Value(duration));
    co_return video_result(std::move(outcome), "generated_video", std::move(extra));
}

asio::awaitable<ToolOutcome> tool_video_inpaint(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.veo;
    if (!client) co_return unexpected(std::string("Veo not configured"));
    // Both required arguments are checked before anything is decoded, so a missing prompt is
    // reported ahead of a video that does not decode.
    if (!text_argument(arguments, "video_base64")) co_return unexpected(missing("video_base64"));
    const auto prompt = text_argument(arguments, "prompt");
    if (!prompt) co_return unexpected(missing("prompt"));

    auto video = decode_base64_argument(arguments, "video_base64", "video");
    if (!video.has_value()) co_return unexpected(std::move(video.error()));
    std::optional<Bytes> mask;
    // A missing mask is fine and reaches the request as null, but a mask that is given and does
    // not decode stops the call.
    if (text_argument(arguments, "mask_base64")) {
        auto decoded = decode_base64_argument(arguments, "mask_base64", "mask");
        if (!decoded.has_value()) co_return unexpected(std::move(decoded.error()));
        mask = std::move(*decoded);
    }

    // The view points into mask, which keeps ownership and must stay unchanged until inpaint_video
    // returns.
    std::optional<ByteView> mask_view;
    if (mask) mask_view = ByteView(*mask);
    auto outcome = co_await inpaint_video(*client, *video, mask_view, *prompt);
    co_return video_result(std::move(outcome), "inpainted_video", {});
}

asio::awaitable<ToolOutcome> tool_video_interpolate(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& client = orchestrator.provider_clients.veo;
    if (!client) co_return unexpected(std::string("Veo not configured"));
    if (!text_argument(arguments, "start_frame_base64")) co_return unexpected(missing("start_frame_base64"));
    if (!text_argument(arguments, "end_frame_base64")) co_return unexpected(missing("end_frame_base64"));
    // The defaults of 8 frames and 24 frames per second are applied here, so the request and the
    // result object show the same numbers.
    const std::int32_t frame_count = low32_integer_argument(arguments, "frame_count").value_or(8);
    const std::int32_t fps = low32_integer_argument(arguments, "fps").value_or(24);
    // The prompt is optional in this tool, unlike the other two; without it the request holds
    // null.
    const auto prompt = text_argument(arguments, "prompt");

    // The start frame is decoded first, so its error is the one reported when both frames are bad.
    auto start = decode_base64_argument(arguments, "start_frame_base64", "start frame");
    if (!start.has_value()) co_return unexpected(std::move(start.error()));
    auto end = decode_base64_argument(arguments, "end_frame_base64", "end frame");
    if (!end.has_value()) co_return unexpected(std::move(end.error()));

    auto outcome = co_await interpolate_video(*client, *start, *end, prompt, frame_count, fps);
    json::Object extra;
    extra.emplace("frame_count", json::Value(frame_count));
    extra.emplace("fps", json::Value(fps));
    co_return video_result(std::move(outcome), "interpolated_video", std::move(extra));
}

}  // namespace ve_brain::providers::veo
