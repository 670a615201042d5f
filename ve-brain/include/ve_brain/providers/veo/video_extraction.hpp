#pragma once
// Where a finished video operation keeps its video. The service has answered in
// several shapes over time; each is tried in turn and the log says which one
// matched or why one did not.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::veo {

struct VeoVideo {
    std::optional<std::vector<std::uint8_t>> video;
    std::optional<std::string> gcs_uri;
    friend bool operator==(const VeoVideo&, const VeoVideo&) = default;
};

inline constexpr std::string_view no_video_data = "Operation completed but no video data found";

// The video of a finished operation's `response`: its base64 data decoded, or
// its storage address (never fetched). A result with neither is valid (a
// prediction without either); absent or unrecognised shapes fail with
// `no_video_data`, undecodable data with "Failed to decode video: …".
ve_core::expected<VeoVideo, std::string> extract_video(const std::optional<ve_core::json::Value>& response);

}  // namespace ve_brain::providers::veo
