#pragma once
// The executor's video analysis tools: each sends the whole video, inline,
// with one analysis feature and answers with the one list that feature fills.
// Result members stand in byte order; times are seconds, the service's 32-bit
// numbers are widened exactly, and a number that is not finite is null.
#include <asio/awaitable.hpp>

#include <string>
#include <vector>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/video_intelligence/video_analysis.hpp"
#include "ve_brain/providers/video_intelligence/video_intelligence_client.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain {

asio::awaitable<ToolOutcome> detect_shots(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> track_objects(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> detect_logos(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> extract_video_text(const Orchestrator& orchestrator,
                                                const ve_core::json::Value& arguments);
asio::awaitable<ToolOutcome> detect_people_poses(const Orchestrator& orchestrator,
                                                 const ve_core::json::Value& arguments);

// The annotate body for one feature from the "video_base64" argument:
// "Missing video_base64", or "Failed to decode video: …" when it is not strict
// base64. The text is checked and then spliced in as it stands, so a large
// video is never held encoded twice.
ve_core::expected<std::string, std::string> analysis_request_body(const ve_core::json::Value& arguments,
                                                                   providers::video_intelligence::VideoFeature feature);

// The result objects, written as text from the list each tool uses.
ToolResult shots_result(const std::vector<providers::video_intelligence::ShotSpan>& shots);
ToolResult objects_result(const std::vector<providers::video_intelligence::TrackedObject>& objects);
ToolResult logos_result(const std::vector<providers::video_intelligence::DetectedLogo>& logos);
ToolResult texts_result(const std::vector<providers::video_intelligence::TextOccurrence>& texts);
ToolResult people_result(const std::vector<providers::video_intelligence::TrackedPerson>& people);

}  // namespace ve_brain
