#pragma once
// The music generation reply: a status, text and audio outputs, or an error.
// Its keys are snake_case (`mime_type`), as the service sends them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::lyria {

struct Lyria3Output : ReplyRecord<Lyria3Output> {
    std::string type;  // "text" or "audio"
    std::optional<std::string> text;
    std::optional<std::string> data;  // the audio, base64
    std::optional<std::string> mime_type;
    static const json::RecordDescription<Lyria3Output>& record_description();
    friend bool operator==(const Lyria3Output&, const Lyria3Output&) = default;
};

struct Lyria3Error : ReplyRecord<Lyria3Error> {
    std::optional<std::string> message;
    std::optional<std::int32_t> code;
    static const json::RecordDescription<Lyria3Error>& record_description();
    friend bool operator==(const Lyria3Error&, const Lyria3Error&) = default;
};

struct Lyria3Response : ReplyRecord<Lyria3Response> {
    std::optional<std::string> status;
    std::optional<std::vector<Lyria3Output>> outputs;
    std::optional<Lyria3Error> error;
    static const json::RecordDescription<Lyria3Response>& record_description();
    friend bool operator==(const Lyria3Response&, const Lyria3Response&) = default;
};

}  // namespace ve_brain::providers::lyria
