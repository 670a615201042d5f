#pragma once
// Video from a prompt (or an image) with the hosted video models. One request
// per call; the reply carries the video's address, and a reply that only names
// a task is a failure (nothing waits for it).
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ve_brain/providers/aspect_ratio.hpp"
#include "ve_brain/providers/cloudflare_ai/workers_ai_client.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::cloudflare_ai {

enum class VideoModel {
    Veo31,
    Veo31Fast,
    Veo3,
    Veo3Fast,
    PixverseV6,
    RunwayGen45,
    ViduQ3Pro,
    ViduQ3Turbo,
    Hailuo23,
    Hailuo23Fast,
};

enum class VideoFamily { Veo, Pixverse, Runway, Vidu, Hailuo };

std::string_view video_model_id(VideoModel model) noexcept;
VideoFamily video_family(VideoModel model) noexcept;

struct VeoBody {
    std::string prompt;
    std::string_view duration;  // "4s", "6s" or "8s"
    std::string_view aspect_ratio;
    std::string_view resolution;  // "1080p" or "720p"
    std::optional<std::string> image_input;
    void write_json(ve_core::json::Writer& w) const;
};

struct PixverseBody {
    std::string prompt;
    std::uint32_t duration = 5;
    std::string_view aspect_ratio;
    std::optional<std::string> image_input;
    void write_json(ve_core::json::Writer& w) const;
};

struct RunwayBody {
    std::string prompt;
    std::string_view ratio;  // pixel ratio, such as "1280:720"
    std::uint32_t duration = 5;
    std::optional<std::string> image_input;
    void write_json(ve_core::json::Writer& w) const;
};

struct ViduBody {
    std::string prompt;
    std::uint32_t duration = 5;
    std::string_view aspect_ratio;  // sent only without a start image
    std::optional<std::string> start_image;
    void write_json(ve_core::json::Writer& w) const;
};

struct HailuoBody {
    std::string first_frame_image;
    std::string prompt;
    std::uint32_t duration = 6;
    void write_json(ve_core::json::Writer& w) const;
};

struct VideoRequestBody {
    std::variant<VeoBody, PixverseBody, RunwayBody, ViduBody, HailuoBody> family;
    void write_json(ve_core::json::Writer& w) const;
};

inline constexpr std::string_view hailuo_needs_image = "Hailuo requires an image input (image-to-video only)";

// The family's body with its duration rule and limits applied; an absent
// aspect counts as 16:9. Fails only for Hailuo without an image.
ve_core::expected<VideoRequestBody, std::string> video_request_body(VideoModel model, std::string prompt,
                                                                    std::optional<std::string> image,
                                                                    std::uint32_t duration,
                                                                    std::optional<AspectRatio> aspect);

// "Veo: no video URL in response" and its kin.
std::string_view no_video_text(VideoFamily family) noexcept;

// One request, none for Hailuo without an image. `config` must outlive the awaited call.
asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> generate_video(
    const WorkersAiConfig& config, VideoModel model, std::string prompt, std::optional<std::string> image,
    std::uint32_t duration, std::optional<AspectRatio> aspect);

}  // namespace ve_brain::providers::cloudflare_ai
