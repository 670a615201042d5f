#pragma once
// The image model client: masked edits of an image, and the reading of every
// image model reply (the executor's generation request uses it too). One attempt
// per call; the assistant's client goes through the AI proxy.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/orchestrator/provider_clients.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/reply.hpp"

namespace ve_brain::providers::imagen {

struct GeneratedImage {
    std::vector<std::uint8_t> bytes;
    std::string mime_type;  // "image/png" when the reply names none
    friend bool operator==(const GeneratedImage&, const GeneratedImage&) = default;
};

// Images are held as bytes and written as base64 straight into the body.
struct ImagenMask {
    std::optional<std::vector<std::uint8_t>> image;
    std::optional<std::string> mask_mode;
    std::optional<float> dilation;
};

struct ImagenInstance {
    std::string prompt;
    std::vector<std::uint8_t> image;
    std::optional<ImagenMask> mask;
};

struct ImagenEditRequest {
    std::vector<ImagenInstance> instances;
    std::int32_t sample_count = 1;
    std::string edit_mode;
    std::optional<std::int32_t> edit_steps;
};

inline constexpr std::string_view generate_model = "imagen-3.0-generate-001";
inline constexpr std::string_view edit_model = "imagen-3.0-capability-001";

// {"instances":[{"prompt","image":{"bytesBase64Encoded"},"mask"?}],
//  "parameters":{"sampleCount","editMode","editSteps"?}}; absent members left out.
std::string edit_body(const ImagenEditRequest& request);

// A service-account token (never available here), else the key, else
// "No authentication configured". Only used without a proxy.
ve_core::expected<std::string, std::string> auth_token(const GoogleModelClient& client);

// The first prediction's image of a reply already received, or the reply's
// failure ("Imagen API error …", "Failed to parse response: …", "API error: …",
// "No image generated", "No image data", "Failed to decode: …").
ve_core::expected<GeneratedImage, std::string> image_from_response(const ve_core::http::HttpReply& reply);

// POSTs a predict body to `url` with the client's credential and reads the reply.
// `client` outlives the awaited call.
asio::awaitable<ve_core::expected<GeneratedImage, std::string>> predict(const GoogleModelClient& client,
                                                                         std::string url, std::string body);

asio::awaitable<ve_core::expected<GeneratedImage, std::string>> edit_image(std::string url,
                                                                            const ImagenEditRequest& request,
                                                                            const GoogleModelClient& client);

}  // namespace ve_brain::providers::imagen
