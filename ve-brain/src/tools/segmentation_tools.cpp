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

// Members are given in byte order of their keys, so each goes in at the end
// of the map with no search.
void put(json::Object& o, std::string_view key, json::Value v) { o.emplace_hint(o.end(), key, std::move(v)); }

json::Value point_object(const roboflow::Point& p) {
    json::Object o;
    put(o, "x", number(p.x));
    put(o, "y", number(p.y));
    return json::Value(std::move(o));
}

// The detection's object, its two texts given separately so that a caller
// that owns the detection can move them in.
json::Value detection_value(const roboflow::Prediction& d, std::string class_name, std::string detection_id) {
    json::Object bbox;
    put(bbox, "height", number(d.height));
    put(bbox, "width", number(d.width));
    put(bbox, "x", number(d.x));
    put(bbox, "y", number(d.y));
    json::Array points;
    points.reserve(d.points.size());
    for (const auto& p : d.points) points.push_back(point_object(p));
    json::Object o;
    put(o, "bbox", json::Value(std::move(bbox)));
    put(o, "class", json::Value(std::move(class_name)));
    put(o, "confidence", number(d.confidence));
    put(o, "detection_id", json::Value(std::move(detection_id)));
    put(o, "mask_points", json::Value(std::move(points)));
    return json::Value(std::move(o));
}

json::Value detections_result(std::vector<roboflow::Prediction>&& detections) {
    json::Array list;
    list.reserve(detections.size());
    for (auto& d : detections) {
        list.push_back(detection_value(d, std::move(d.class_name), std::move(d.detection_id)));
        // Given back at once, so the next detection's members reuse it while in cache.
        std::vector<roboflow::Point>().swap(d.points);
    }
    json::Object out;
    put(out, "object_count", json::Value(static_cast<std::uint64_t>(detections.size())));
    put(out, "objects", json::Value(std::move(list)));
    return json::Value(std::move(out));
}

// A text that cannot be lower-cased (never the case for parsed JSON) is compared as it is.
std::string lowered(std::string_view text) {
    auto lower = lower_case_full(text);
    return lower ? std::move(*lower) : std::string(text);
}

bool is_ascii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` lower-cased contains `wanted` (already lower-cased). An ASCII
// text lowers byte by byte, so it is compared in place, with no copy and no
// Unicode tables; any other text is lowered in full first.
bool lowered_contains(std::string_view text, std::string_view wanted) {
    if (!is_ascii(text)) return lowered(text).find(wanted) != std::string::npos;
    if (wanted.size() > text.size()) return false;
    for (std::size_t at = 0; at + wanted.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < wanted.size() && ascii_lower(text[at + i]) == wanted[i]) ++i;
        if (i == wanted.size()) return true;
    }
    return false;
}

}  // namespace

json::Value detection_object(const roboflow::Prediction& d) { return detection_value(d, d.class_name, d.detection_id); }

json::Value find_object_result(std::vector<roboflow::Prediction>&& kept, std::string_view searched_class) {
    json::Value out = detections_result(std::move(kept));
    put(out.as_object(), "searched_class", json::Value(searched_class));
    return out;
}

std::vector<roboflow::Prediction> matching_detections(std::vector<roboflow::Prediction>&& all,
                                                      std::string_view object_class) {
    if (object_class.empty()) return std::move(all);
    const std::string wanted = lowered(object_class);
    // Kept in place and in order: no second list of detections.
    std::erase_if(all, [&wanted](const roboflow::Prediction& d) { return !lowered_contains(d.class_name, wanted); });
    return std::move(all);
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
    co_return detections_result(std::move(*detections));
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
    co_return find_object_result(matching_detections(std::move(*detections), *object_class), *object_class);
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
        auto& d = (*detections)[*primary];
        put(out, "found", json::Value(true));
        put(out, "object", detection_value(d, std::move(d.class_name), std::move(d.detection_id)));
    } else {
        put(out, "found", json::Value(false));
        put(out, "object", json::Value(nullptr));
    }
    co_return json::Value(std::move(out));
}

}  // namespace ve_brain
