/*
 * Finds objects in images through Roboflow and reports them as JSON text. Each tool checks its
 * configuration and arguments, awaits the detections, and then lists them all, keeps those whose
 * class matches, or picks the largest. All results share one detection writer, so an object looks
 * the same whichever tool returned it. That writer emits keys in the order they are called, so the
 * byte order of the keys is kept by hand.
 */
#include "ve_brain/tools/segmentation_tools.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "ve_brain/orchestrator/sarvam_language.hpp"
#include "ve_brain/providers/roboflow/roboflow_client.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain {
namespace {

namespace json = ve_core::json;
namespace roboflow = providers::roboflow;
using ve_core::unexpected;

constexpr std::string_view not_configured = "Roboflow SAM not configured";

// Results are written straight into their text, members in byte order of
// their keys; no tree of the detections is built.
void number(json::Writer& w, float v) { w.f64(static_cast<double>(v)); }  // null when not finite

// Writes one complete object, so it may be called only where a value is expected, such as inside
// an open array.
void point_entry(json::Writer& w, const roboflow::Point& p) {
    w.begin_object();
    w.key("x");
    number(w, p.x);
    w.key("y");
    number(w, p.y);
    w.end_object();
}

// The order of the calls is the order of the output: bbox, class, confidence, detection_id,
// mask_points. A new member has to go in at its sorted place.
void detection_entry(json::Writer& w, const roboflow::Prediction& d) {
    w.begin_object();
    w.key("bbox");
    w.begin_object();
    w.key("height");
    number(w, d.height);
    w.key("width");
    number(w, d.width);
    w.key("x");
    number(w, d.x);
    w.key("y");
    number(w, d.y);
    w.end_object();
    w.key("class");
    w.string(d.class_name);
    w.key("confidence");
    number(w, d.confidence);
    w.key("detection_id");
    w.string(d.detection_id);
    w.key("mask_points");
    w.begin_array();
    for (const auto& p : d.points) point_entry(w, p);
    w.end_array();
    w.end_object();
}

// {"object_count":…,"objects":[…]} and, when given, "searched_class".
ToolResult detections_result(std::span<const roboflow::Prediction> detections,
                             std::optional<std::string_view> searched_class) {
    json::Writer w;
    w.begin_object();
    // "object_count" comes before "objects" because the underscore sorts below the letter s.
    w.key("object_count");
    w.u64(detections.size());
    w.key("objects");
    w.begin_array();
    for (const auto& d : detections) detection_entry(w, d);
    w.end_array();
    // Sorts after "objects", so it can be appended last without breaking the key order.
    if (searched_class) {
        w.key("searched_class");
        w.string(*searched_class);
    }
    w.end_object();
    return ToolResult::from_text(std::move(w).take());
}

// A text that cannot be lower-cased (never the case for parsed JSON) is compared as it is.
std::string lowered(std::string_view text) {
    auto lower = lower_case_full(text);
    return lower ? std::move(*lower) : std::string(text);
}

bool is_ascii(std::string_view text) noexcept {
    // The cast matters: where char is signed, bytes from 0x80 up are negative and would pass as
    // ASCII.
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
    // Adding on the left avoids subtracting unsigned sizes. With "Race Car" and "car", position 2
    // fails at its second letter, and position 5, the last one possible, matches.
    for (std::size_t at = 0; at + wanted.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < wanted.size() && ascii_lower(text[at + i]) == wanted[i]) ++i;
        if (i == wanted.size()) return true;
    }
    return false;
}

}  // namespace

ToolResult detection_object(const roboflow::Prediction& d) {
    json::Writer w;
    detection_entry(w, d);
    return ToolResult::from_text(std::move(w).take());
}

// The matching has been done by the caller; this only writes what was kept, along with the class
// as the caller spelled it.
ToolResult find_object_result(std::span<const roboflow::Prediction> kept, std::string_view searched_class) {
    return detections_result(kept, searched_class);
}

// Keeps the detections whose class name contains the wanted text, ignoring case, so "car" also
// keeps "Race Car" and "cardboard". The vector is filtered in place and moved out, which leaves
// the caller's own one consumed.
std::vector<roboflow::Prediction> matching_detections(std::vector<roboflow::Prediction>&& all,
                                                      std::string_view object_class) {
    // An empty class means no filter: everything is returned.
    if (object_class.empty()) return std::move(all);
    // Lowered once, before the loop, because lowered_contains expects its second argument in lower
    // case.
    const std::string wanted = lowered(object_class);
    // Kept in place and in order: no second list of detections.
    std::erase_if(all, [&wanted](const roboflow::Prediction& d) { return !lowered_contains(d.class_name, wanted); });
    return std::move(all);
}

// Gives the index of the detection with the largest box, or nothing for an empty list. Among equal
// areas the later one wins: areas 12, 20 and 20 give index 2.
std::optional<std::size_t> primary_detection(std::span<const roboflow::Prediction> detections) {
    if (detections.empty()) return std::nullopt;
    std::optional<std::size_t> best;
    float best_area = 0;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        const float area = detections[i].width * detections[i].height;
        // Every comparison with NaN is false, so a NaN taken as the first best could never be
        // replaced by a real area.
        if (std::isnan(area)) continue;
        // The first usable area is accepted whatever its value; best_area means nothing until
        // then.
        if (!best || area >= best_area) {
            best = i;
            best_area = area;
        }
    }
    // Only areas that are not numbers: the later one, as among equals.
    return best ? best : std::optional<std::size_t>(detections.size() - 1);
}

// Takes the image as a URL or as base64. The URL wins when both are given, and the base64 text is
// then ignored.
asio::awaitable<ToolOutcome> segment_image(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& config = orchestrator.provider_clients.roboflow;
    if (!config) co_return unexpected(std::string(not_configured));
    ve_core::expected<std::vector<roboflow::Prediction>, std::string> detections;
    if (const auto url = text_argument(arguments, "image_url")) {
        detections = co_await roboflow::segment_image(*config, *url);
    } else if (const auto image = text_argument(arguments, "image_base64")) {
        // The base64 text is forwarded as it came, without being decoded here.
        const roboflow::WorkflowRequest request{config->api_key, "base64", std::string(*image)};
        detections = co_await roboflow::run_workflow(*config, request);
    } else {
        co_return unexpected(std::string("Missing image_url or image_base64"));
    }
    if (!detections.has_value()) co_return unexpected(std::move(detections.error()));
    co_return detections_result(*detections, std::nullopt);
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
    // The filtered vector is a temporary that lives to the end of this statement, so the span over
    // it stays valid while the text is written.
    co_return find_object_result(matching_detections(std::move(*detections), *object_class), *object_class);
}

// An image without detections is still a success, answered with "found" false and "object" null.
asio::awaitable<ToolOutcome> get_primary_object(const Orchestrator& orchestrator, const json::Value& arguments) {
    const auto& config = orchestrator.provider_clients.roboflow;
    if (!config) co_return unexpected(std::string(not_configured));
    const auto url = text_argument(arguments, "image_url");
    if (!url) co_return unexpected(missing("image_url"));
    auto detections = co_await roboflow::segment_image(*config, *url);
    if (!detections.has_value()) co_return unexpected(std::move(detections.error()));
    json::Writer w;
    w.begin_object();
    const auto primary = primary_detection(*detections);
    w.key("found");
    w.boolean(primary.has_value());
    w.key("object");
    if (primary) {
        // The entry is written straight into the open object as the value of the key set above,
        // which is why the writer is passed along.
        detection_entry(w, (*detections)[*primary]);
    } else {
        w.null();
    }
    w.end_object();
    co_return ToolResult::from_text(std::move(w).take());
}

}  // namespace ve_brain
