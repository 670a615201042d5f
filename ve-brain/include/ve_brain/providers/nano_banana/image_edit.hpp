#pragma once
// The Gemini image model client: edits an image from free text or from one of
// a fixed set of edit presets. One attempt per call; the assistant's client goes
// through the AI proxy.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ve_brain/orchestrator/provider_clients.hpp"
#include "ve_brain/providers/imagen/imagen_client.hpp"
#include "ve_core/expected.hpp"

namespace ve_brain::providers::nano_banana {

using imagen::GeneratedImage;

inline constexpr std::string_view image_model = "gemini-2.5-flash-preview-image";

struct BlurBackground {};
struct RemoveObject {
    std::string object;
};
struct RemovePeople {};
struct ChangeColor {
    std::string object;
    std::string color;
};
struct AddText {
    std::string text;
    std::string position;
};
struct BlackAndWhite {};
struct Enhance {};
struct Custom {
    std::string prompt;
};

using ImageEditPreset =
    std::variant<BlurBackground, RemoveObject, RemovePeople, ChangeColor, AddText, BlackAndWhite, Enhance, Custom>;

std::string preset_prompt(const ImageEditPreset& preset);

// From the first bytes: PNG, JPEG, GIF or WebP (RIFF…WEBP, longer than 12
// bytes); anything else, and anything shorter than 3 bytes, is "image/png".
std::string_view sniff_image_mime(std::span<const std::uint8_t> image) noexcept;

// The request body: the image part, then "Edit this image: <prompt>".
std::string edit_body(std::span<const std::uint8_t> image, std::string_view prompt);

// `client` outlives the awaited call.
asio::awaitable<ve_core::expected<GeneratedImage, std::string>> edit_image(
    const ProviderClient<GeminiImageConfig>& client, std::span<const std::uint8_t> image, std::string_view prompt);
asio::awaitable<ve_core::expected<GeneratedImage, std::string>> edit_with_preset(
    const ProviderClient<GeminiImageConfig>& client, std::span<const std::uint8_t> image,
    const ImageEditPreset& preset);

}  // namespace ve_brain::providers::nano_banana
