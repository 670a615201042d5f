#pragma once
// The music model client: one request with the model and its inputs (text, and
// an image to take the mood from), one attempt, the audio of the reply.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ve_brain/orchestrator/provider_clients.hpp"
#include "ve_core/expected.hpp"

namespace ve_brain::providers::lyria {

inline constexpr std::string_view clip_model = "lyria-3-clip-preview";
inline constexpr std::string_view pro_model = "lyria-3-pro-preview";

struct LyriaText {
    std::string text;
};
// The image is held as bytes and written as base64 straight into the body.
struct LyriaImage {
    std::string mime_type;
    std::vector<std::uint8_t> data;
};
using LyriaInput = std::variant<LyriaText, LyriaImage>;

struct LyriaRequest {
    std::string model;
    std::vector<LyriaInput> input;
};

struct LyriaResult {
    std::vector<std::uint8_t> audio;
    std::string mime_type;  // "audio/mpeg" unless the reply names another
    std::uint32_t duration_seconds = 0;
    std::optional<std::string> text_1;
    std::optional<std::string> text_2;
    friend bool operator==(const LyriaResult&, const LyriaResult&) = default;
};

// {"model": …, "input": [{"type":"text","text"} | {"type":"image","mime_type","data"}]}.
std::string request_body(const LyriaRequest& request);
// What the log says of a request: the model and each input's type, with an
// image's MIME type and data length but never its data or a prompt.
std::string request_summary(const LyriaRequest& request);

// `client` outlives the awaited call; `duration_seconds` comes back unchanged.
asio::awaitable<ve_core::expected<LyriaResult, std::string>> generate_music(const GoogleModelClient& client,
                                                                             const LyriaRequest& request,
                                                                             std::uint32_t duration_seconds);

}  // namespace ve_brain::providers::lyria
