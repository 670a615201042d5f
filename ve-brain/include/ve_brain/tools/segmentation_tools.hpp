#pragma once
// The executor's image segmentation tools, over the detection workflow: every
// detected object, the objects of one class, or the largest one. Result
// members stand in byte order; the service's 32-bit numbers are widened
// exactly, and a number that is not finite is null.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/roboflow/segment_response.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

asio::awaitable<ToolOutcome> segment_image(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> find_object(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> get_primary_object(const Orchestrator& orchestrator,
                                                const ve_core::json::Value& arguments);

// {"bbox":{…},"class":…,"confidence":…,"detection_id":…,"mask_points":[…]}.
ToolResult detection_object(const providers::roboflow::Prediction& detection);

// find_object's result over the detections kept: {"object_count":…,
// "objects":[…],"searched_class":…}, written straight as text.
ToolResult find_object_result(std::span<const providers::roboflow::Prediction> kept,
                              std::string_view searched_class);

// The detections whose class, fully lower-cased, contains `object_class`
// lower-cased the same way (every one when it is empty), in their order.
std::vector<providers::roboflow::Prediction> matching_detections(std::vector<providers::roboflow::Prediction>&& all,
                                                                 std::string_view object_class);

// The detection of largest area (width times height in 32-bit): among equal
// areas the later one; an area that is not a number loses to any that is and
// wins only when none is. None for an empty list.
std::optional<std::size_t> primary_detection(std::span<const providers::roboflow::Prediction> detections);

}  // namespace ve_brain
