#pragma once
// The video analysis client: one call submits the whole video inline with the
// features asked for, follows the long-running operation (a 5 s wait before
// each of at most 60 polls, through the client's sleeper) and converts the
// finished annotations into a VideoAnalysis. The assistant's client goes
// through the AI proxy; a client without one needs service-account
// credentials, which this platform does not provide. Calls keep all their
// state in the call: concurrent calls share only the read-only client.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ve_brain/providers/proxy.hpp"
#include "ve_brain/providers/video_intelligence/video_analysis.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain::providers::video_intelligence {

struct VideoIntelligenceClient {
    // Not part of this service's addresses.
    std::string location;
    // Sent when `use_service_account` is off.
    std::optional<std::string> access_token;
    // Not part of this service's addresses.
    std::optional<std::string> project_id;
    std::optional<AiProxyConfig> proxy;
    ve_core::http::HttpClient http_client;
    // Take the token from get_access_token.
    bool use_service_account = false;
    // The waits between polls.
    std::shared_ptr<ve_core::Sleeper> sleeper = ve_core::default_sleeper();
};

enum class VideoFeature : std::uint8_t {
    ShotChangeDetection,
    ObjectTracking,
    LogoRecognition,
    TextDetection,
    PersonDetection,
    LabelDetection,
    ExplicitContentDetection,
    FaceDetection,
};

// "SHOT_CHANGE_DETECTION" … "FACE_DETECTION".
std::string_view feature_text(VideoFeature feature) noexcept;

inline constexpr int max_polls = 60;
inline constexpr std::chrono::milliseconds poll_interval{5'000};
inline constexpr std::string_view timed_out = "Video analysis timed out";
inline constexpr std::string_view invalid_operation_name = "Invalid operation name returned";
inline constexpr std::size_t max_operation_name_bytes = 1024;

// The "videoContext" object of a request for `features` as compact JSON, its
// members in a fixed order (shots, objects, people, text); none when no
// feature has settings (logos alone).
std::optional<std::string> video_context(std::span<const VideoFeature> features);

// The annotate request body, with the video given as bytes or, already
// checked as strict base64, as its text: strict base64 has one text per byte
// sequence, so both give the same body and the text needs no second encoding.
std::string annotate_body(std::span<const std::uint8_t> video, std::span<const VideoFeature> features);
std::string annotate_body_from_base64(std::string_view strict_base64, std::span<const VideoFeature> features);

// The proxy's token when the client has a proxy; otherwise service-account
// credentials when asked for (never available here); otherwise an error.
asio::awaitable<ve_core::expected<std::string, std::string>> get_access_token(const VideoIntelligenceClient& client);

std::string annotate_url(const VideoIntelligenceClient& client);
std::string operation_url(const VideoIntelligenceClient& client, std::string_view operation_name);

// A name the service returned may become a path only when it is 1 to 1,024
// bytes of segments of [A-Za-z0-9._~-] joined by single "/", none of them
// empty, "." or "..".
bool is_valid_operation_name(std::string_view name) noexcept;

// Submits `body` (an annotate body as above), polls and converts. `client`
// outlives the awaited call.
asio::awaitable<ve_core::expected<VideoAnalysis, std::string>> run_annotation(const VideoIntelligenceClient& client,
                                                                               std::string body);

asio::awaitable<ve_core::expected<VideoAnalysis, std::string>> annotate_video(const VideoIntelligenceClient& client,
                                                                               std::span<const std::uint8_t> video,
                                                                               std::span<const VideoFeature> features);

}  // namespace ve_brain::providers::video_intelligence
