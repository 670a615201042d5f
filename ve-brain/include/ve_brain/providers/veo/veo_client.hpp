#pragma once
// The video model client: every operation submits one long-running prediction,
// polls it every 5 s at most 60 times through the client's sleeper, and takes
// the video out of the finished operation. The assistant's client goes through
// the AI proxy; the key and service-account forms serve a client made without
// one. Operations keep all their state in the call: concurrent calls share only
// the read-only client.
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ve_brain/providers/proxy.hpp"
#include "ve_brain/providers/veo/veo_bodies.hpp"
#include "ve_brain/providers/veo/video_extraction.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/sleeper.hpp"

namespace ve_brain::providers::veo {

struct VeoClient {
    std::string location;
    std::optional<std::string> api_key;
    std::optional<std::string> project_id;
    std::optional<AiProxyConfig> proxy;
    ve_core::http::HttpClient http_client;
    bool use_service_account = false;
    // The waits between polls.
    std::shared_ptr<ve_core::Sleeper> sleeper = ve_core::default_sleeper();
};

inline constexpr std::string_view veo_model = "veo-2.0-generate-001";
inline constexpr int max_polls = 60;
inline constexpr std::chrono::milliseconds poll_interval{5'000};
inline constexpr std::string_view timed_out = "Video generation timed out after 5 minutes";

// With a project, the regional project path; else with a key, the Gemini API's
// ":predict" with the key in the query; else the regional publishers path. A
// proxied client takes the key-less form under the proxy's gcloud route, so no
// key ever reaches the proxy.
std::string submit_url(const VeoClient& client, std::string_view model);
// The project path, else the regional publishers path (never a key).
std::string poll_url(const VeoClient& client, std::string_view model);

// The proxy's token, else a service-account token, else the key, else
// "No authentication configured". Fetched anew for every request.
asio::awaitable<ve_core::expected<std::string, std::string>> get_access_token(const VeoClient& client);

// Submits `body`, polls and extracts. `client` outlives the awaited call.
asio::awaitable<ve_core::expected<VeoVideo, std::string>> run_long_running(const VeoClient& client,
                                                                            std::string_view model, std::string body);

asio::awaitable<ve_core::expected<VeoVideo, std::string>> generate_video(const VeoClient& client,
                                                                          std::string_view prompt,
                                                                          std::optional<ByteView> image,
                                                                          std::int32_t duration_seconds,
                                                                          std::optional<VeoAspectRatio> ratio);
asio::awaitable<ve_core::expected<VeoVideo, std::string>> inpaint_video(const VeoClient& client, ByteView video,
                                                                         std::optional<ByteView> mask,
                                                                         std::string_view prompt);
asio::awaitable<ve_core::expected<VeoVideo, std::string>> interpolate_video(const VeoClient& client,
                                                                             ByteView start_frame, ByteView end_frame,
                                                                             std::optional<std::string_view> prompt,
                                                                             std::int32_t frame_count,
                                                                             std::int32_t fps);
asio::awaitable<ve_core::expected<VeoVideo, std::string>> outpaint_video(const VeoClient& client, ByteView video,
                                                                          VeoAspectRatio target,
                                                                          std::string_view prompt);

}  // namespace ve_brain::providers::veo
