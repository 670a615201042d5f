#pragma once
// Still images from a text prompt with the hosted image models. Each model
// family takes its own request body and answers in its own way; the image
// comes back as the service gave it (base64 data or an address), undecoded.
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

enum class ImageModel {
    GptImage2,
    Imagen4,
    Flux2Dev,
    Flux2Klein9b,
    Flux2Klein4b,
    Flux1Schnell,
    RecraftV4,
    Seedream5Lite,
    Wan26Image,
};

enum class ImageFamily { GptImage, Imagen4, Flux, Recraft, Seedream, Wan };

// The exact id posted to, such as "@cf/black-forest-labs/flux-2-dev".
std::string_view image_model_id(ImageModel model) noexcept;
ImageFamily image_family(ImageModel model) noexcept;

struct GptImageBody {
    std::string prompt;
    std::optional<std::string> size;
    void write_json(ve_core::json::Writer& w) const;
};

struct Imagen4Body {
    std::string prompt;
    std::optional<AspectRatio> aspect;
    void write_json(ve_core::json::Writer& w) const;
};

struct FluxBody {
    std::string prompt;
    std::uint32_t steps = 25;
    std::uint32_t width = 1024;
    std::uint32_t height = 1024;
    void write_json(ve_core::json::Writer& w) const;
};

struct RecraftBody {
    std::string prompt;
    std::optional<std::string> size;
    std::optional<std::string> style;
    void write_json(ve_core::json::Writer& w) const;
};

struct SeedreamBody {
    std::string prompt;
    std::optional<AspectRatio> aspect;
    std::optional<std::string> size;
    void write_json(ve_core::json::Writer& w) const;
};

struct WanBody {
    std::string prompt;
    std::optional<std::string> size;
    void write_json(ve_core::json::Writer& w) const;
};

struct ImageRequestBody {
    std::variant<GptImageBody, Imagen4Body, FluxBody, RecraftBody, SeedreamBody, WanBody> family;
    void write_json(ve_core::json::Writer& w) const;
};

struct FluxDimensions {
    std::uint32_t width = 1024;
    std::uint32_t height = 1024;
    friend bool operator==(const FluxDimensions&, const FluxDimensions&) = default;
};

// With a size: its two pieces split at lower-case "x", each an unsigned 32-bit
// decimal (an optional leading "+"), 1024 for a piece that does not read, and
// 1024 × 1024 unless there are exactly two pieces; sent as read. Without one:
// the aspect's standard frame (1024 × 1024 when absent).
FluxDimensions flux_dimensions(const std::optional<std::string>& size, std::optional<AspectRatio> aspect);

// The family's body; inputs the family does not take are dropped.
ImageRequestBody image_request_body(ImageModel model, std::string prompt, std::optional<std::string> size,
                                    std::optional<std::string> style, std::optional<AspectRatio> aspect);

// The image of a reply: the first of "images" for Seedream when there is one,
// else "image" (an empty text counts); none when the reply has no image.
std::optional<std::string> pick_image(ImageFamily family, ImageResponse reply);

// "FLUX: no image in response" and its kin.
std::string_view no_image_text(ImageFamily family) noexcept;

// One request. `config` must outlive the awaited call.
asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> generate_image(
    const WorkersAiConfig& config, ImageModel model, std::string prompt, std::optional<std::string> size,
    std::optional<std::string> style, std::optional<AspectRatio> aspect);

}  // namespace ve_brain::providers::cloudflare_ai
