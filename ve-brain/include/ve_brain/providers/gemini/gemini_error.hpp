#pragma once
// The error member of a generate-content reply, read by the demo model client.
#include <cstdint>
#include <optional>
#include <string>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::gemini {

struct GeminiError : ReplyRecord<GeminiError> {
    std::string message;
    std::optional<std::int32_t> code;
    static const json::RecordDescription<GeminiError>& record_description();
    friend bool operator==(const GeminiError&, const GeminiError&) = default;
};

}  // namespace ve_brain::providers::gemini
