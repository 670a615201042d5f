#include "ve_brain/providers/roboflow/roboflow_client.hpp"

#include <fmt/format.h>

#include <utility>

#include "ve_brain/providers/endpoints.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::roboflow {
namespace {

namespace http = ve_core::http;
using ve_core::unexpected;
using Outcome = ve_core::expected<std::vector<Prediction>, std::string>;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::roboflow"); }

}  // namespace

std::string workflow_body(const WorkflowRequest& request) {
    ve_core::json::Writer w;
    w.reserve(request.image_value.size() + request.api_key.size() + 96);
    w.begin_object();
    w.key("api_key");
    w.string(request.api_key);
    w.key("inputs");
    w.begin_object();
    w.key("image");
    w.begin_object();
    w.key("type");
    w.string(request.image_type);
    w.key("value");
    w.string(request.image_value);
    w.end_object();
    w.end_object();
    w.end_object();
    return std::move(w).take();
}

std::string workflow_url(const RoboflowConfig& config) {
    return providers::roboflow::workflow_url(trimmed_base(config.host), config.workspace, config.workflow_id);
}

asio::awaitable<Outcome> run_workflow(const RoboflowConfig& config, const WorkflowRequest& request) {
    auto post = http::HttpRequest::post(workflow_url(config));
    post.header("Content-Type", "application/json");
    post.json(workflow_body(request));
    log().info("[Roboflow] Running workflow {}/{}", ve_core::utf8::lossy(config.workspace),
               ve_core::utf8::lossy(config.workflow_id));
    auto reply = co_await config.http_client.send(std::move(post));
    if (!reply.has_value()) {
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return unexpected("Failed to parse response: " + reply.error().text());
        }
        co_return unexpected("Request failed: " + reply.error().text());
    }
    if (!reply->is_success()) {
        co_return unexpected(
            fmt::format("Roboflow API error {}: {}", reply->status_text(), ve_core::utf8::lossy(reply->body)));
    }
    auto parsed = SegmentResponse::from_json_text(reply->body);
    if (!parsed.has_value()) co_return unexpected("Failed to parse response: " + parsed.error().text());
    if (parsed->outputs.empty()) co_return std::move(parsed->predictions);
    std::vector<Prediction> out;
    for (auto& output : parsed->outputs) {
        for (auto& p : output.predictions) out.push_back(std::move(p));
    }
    co_return out;
}

asio::awaitable<Outcome> segment_image(const RoboflowConfig& config, std::string_view image_url) {
    const WorkflowRequest request{config.api_key, "url", std::string(image_url)};
    co_return co_await run_workflow(config, request);
}

}  // namespace ve_brain::providers::roboflow
