#include "ve_brain/tools/segmentation_tools.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "ve_brain/orchestrator/sarvam_language.hpp"
#include "ve_brain/providers/roboflow/roboflow_client.hpp"
#include "ve_brain/tools/tool_arguments.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace roboflow = providers::roboflow;
using ve_core::unexpected;

constexpr std::string_view not_configured = "Roboflow SAM not configured";

json::Value number(float v) {
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value(nullptr);
}

json::Value point_object(const roboflow::Point& p) {
    json::Object o;
    o.emplace("x", number(p.x));
    o.emplace("y", number(p.y));
    return json::Value(std::move(o));
}

json::Value detections_result(const std::vector<roboflow::Prediction>& detections) {
    json::Array list;
    list.reserve(detections.size());
    for (const auto& d : detections) list.push_back(detection_object(d));
    json::Object out;
    out.emplace("object_count", json::Value(static_cast<std::uint64_t>(detections.size())));
    out.emplace("objects", json::Value(std::move(list)));
    return json::Value(std::move(out));
}

// A text that cannot be lower-cased (never the case for parsed JSON) is compared as it is.
std::string lowered(std::string_view text) {
    auto lower = lower_case_full(text);
    return lower ? std::move(*lower) : std::string(text);
}

}  // namespace

json::Value detection_object(const roboflow::Prediction& d) {
    json::Object bbox;
    bbox.emplace("height", number(d.height));
    bbox.emplace("width", number(d.width));
    bbox.emplace("x", number(d.x));
    bbox.emplace("y", number(d.y));
    json::Array points;
    points.reserve(d.points.size());
    for (const auto& p : d.points) points.push_back(point_object(p));
    json::Object o;
    o.emplace("bbox", json::Value(std::move(bbox)));
    o.emplace("class", json::Value(d.class_name));
    o.emplace("confidence", number(d.confidence));
    o.emplace("detection_id", json::Value(d.detection_id));
    o.emplace("mask_points", json::Value(std::move(points)));
    return json::Value(std::move(o));
}

std::vector<roboflow::Prediction> matching_detections(std::vector<roboflow::Prediction>&& all,
                                                      std::string_view object_class) {
    if (object_class.empty()) return std::move(all);
    const std::string wanted = lowered(object_class);
    std::vector<roboflow::Prediction> kept;
    for (auto& d : all) {
        if (lowered(d.class_name).find(wanted) != std::string::npos) kept.push_back(std::move(d));
    }
    return kept;
}

std::optional<std::size_t> primary_detection(std::span<const roboflow::Prediction> detections) {
    if (detections.empty()) return std::nullopt;
    std::optional<std::size_t> best;
    float best_area = 0;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const float area = detections[i].width * detections[i].height;
        if (std::isnan(area)) continue;
        if (!best || area >= best_area) {
            best = i;
            best_area = area;
        }
    }
    // Only areas that are not numbers: the later one, as among equals.
    return best ? best : std::optional<std::size_t>(detections.size() - 1);
}

asio::awaitable<ToolOutcome> segment_image(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& config = orchestrator.provider_clients.roboflow;
    if (!config) co_return unexpected(std::string(not_configured));
    ve_core::expected<std::vector<roboflow::Prediction>, std::string> detections;
    if (const auto url = text_argument(arguments, "image_url")) {
        detections = co_await roboflow::segment_image(*config, *url);
    } else if (const auto image = text_argument(arguments, "image_base64")) {
        const roboflow::WorkflowRequest request{config->api_key, "base64", std::string(*image)};
        detections = co_await roboflow::run_workflow(*config, request);
    } else {
        co_return unexpected(std::string("Missing image_url or image_base64"));
    }
    if (!detections.has_value()) co_return unexpected(std::move(detections.error()));
    co_return detections_result(*detections);
}

asio::awaitable<ToolOutcome> find_object(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& config = orchestrator.provider_clients.roboflow;
    if (!config) co_return unexpected(std::string(not_configured));
    const auto url = text_argument(arguments, "image_url");
    if (!url) co_return unexpected(missing("image_url"));
    const auto object_class = text_argument(arguments, "object_class");
    if (!object_class) co_return unexpected(missing("object_class"));
    auto detections = co_await roboflow::segment_image(*config, *url);
    if (!detections.has_value()) co_return unexpected(std::move(detections.error()));
    const auto kept = matching_detections(std::move(*detections), *object_class);
    json::Value out = detections_result(kept);
    out.as_object().emplace("searched_class", json::Value(*object_class));
    co_return out;
}

asio::awaitable<ToolOutcome> get_primary_object(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& config = orchestrator.provider_clients.roboflow;
    if (!config) co_return unexpected(std::string(not_configured));
    const auto url = text_argument(arguments, "image_url");
    if (!url) co_return unexpected(missing("image_url"));
    auto detections = co_await roboflow::segment_image(*config, *url);
    if (!detections.has_value()) co_return unexpected(std::move(detections.error()));
    json::Object out;
    if (const auto primary = primary_detection(*detections)) {
        out.emplace("found", json::Value(true));
        out.emplace("object", detection_object((*detections)[*primary]));
    } else {
        out.emplace("found", json::Value(false));
        out.emplace("object", json::Value(nullptr));
    }
    co_return json::Value(std::move(out));
}

}  // namespace ve_brain
