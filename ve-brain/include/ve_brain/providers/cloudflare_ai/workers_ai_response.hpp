#pragma once
// Workers AI replies: either the envelope, whose `result` holds the payload, or
// the bare payload itself. Clients read the envelope first and fall back to
// the bare payload (read_workers_ai_payload).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::cloudflare_ai {

struct VideoResponse : ReplyRecord<VideoResponse> {
    std::optional<std::string> video;  // the generated video's address
    std::optional<std::string> task_id;
    std::optional<std::string> status;
    static const json::RecordDescription<VideoResponse>& record_description();
    friend bool operator==(const VideoResponse&, const VideoResponse&) = default;
};

struct ImageResponse : ReplyRecord<ImageResponse> {
    std::optional<std::string> image;
    std::optional<std::vector<std::string>> images;
    static const json::RecordDescription<ImageResponse>& record_description();
    friend bool operator==(const ImageResponse&, const ImageResponse&) = default;
};

struct AudioResponse : ReplyRecord<AudioResponse> {
    std::optional<std::string> audio;  // the speech's address
    static const json::RecordDescription<AudioResponse>& record_description();
    friend bool operator==(const AudioResponse&, const AudioResponse&) = default;
};

// The envelope over one payload record. `success` and `errors` are read but the
// clients do not consult them.
template <class Payload>
struct WorkersAiResponse : ReplyRecord<WorkersAiResponse<Payload>> {
    std::optional<Payload> result;
    std::optional<bool> success;
    std::optional<std::vector<json::Value>> errors;
    static const json::RecordDescription<WorkersAiResponse>& record_description();
    friend bool operator==(const WorkersAiResponse&, const WorkersAiResponse&) = default;
};

extern template struct WorkersAiResponse<VideoResponse>;
extern template struct WorkersAiResponse<ImageResponse>;
extern template struct WorkersAiResponse<AudioResponse>;

using VideoEnvelope = WorkersAiResponse<VideoResponse>;
using ImageEnvelope = WorkersAiResponse<ImageResponse>;
using AudioEnvelope = WorkersAiResponse<AudioResponse>;

// The payload of a reply text: the envelope's `result` when the envelope reads
// and carries one; otherwise the text read as the bare payload, whose failure
// is the one returned.
template <class Payload>
json::Result<Payload> read_workers_ai_payload(std::string_view text) {
    auto envelope = WorkersAiResponse<Payload>::from_json_text(text);
    if (envelope.has_value() && envelope->result.has_value()) return std::move(*envelope->result);
    return Payload::from_json_text(text);
}

}  // namespace ve_brain::providers::cloudflare_ai
