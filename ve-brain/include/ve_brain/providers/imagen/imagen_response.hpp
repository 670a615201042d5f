#pragma once
// The image generation reply: predictions carrying base64 images, or an error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::imagen {

// How the image client words a failed read of its reply.
inline constexpr std::string_view parse_response_prefix = "Failed to parse response: ";

struct ImagePrediction : ReplyRecord<ImagePrediction> {
    std::optional<std::string> bytesBase64Encoded;
    std::optional<std::string> mimeType;
    static const json::RecordDescription<ImagePrediction>& record_description();
    friend bool operator==(const ImagePrediction&, const ImagePrediction&) = default;
};

struct ImagenError : ReplyRecord<ImagenError> {
    std::string message;
    static const json::RecordDescription<ImagenError>& record_description();
    friend bool operator==(const ImagenError&, const ImagenError&) = default;
};

struct ImagenResponse : ReplyRecord<ImagenResponse> {
    std::optional<std::vector<ImagePrediction>> predictions;
    std::optional<ImagenError> error;
    static const json::RecordDescription<ImagenResponse>& record_description();
    friend bool operator==(const ImagenResponse&, const ImagenResponse&) = default;
};

}  // namespace ve_brain::providers::imagen
