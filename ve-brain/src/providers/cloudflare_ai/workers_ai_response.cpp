/*
 * Describes to the JSON reader which reply members are read and into which fields they go. There
 * is one record each for video, image and audio payloads, plus a templated envelope that holds a
 * payload under "result".
 */
#include "ve_brain/providers/cloudflare_ai/workers_ai_response.hpp"

namespace ve_brain::providers::cloudflare_ai {

// Each member is declared optional, so callers have to test a field before using it, as
// generate_video does with video.
VE_BRAIN_REPLY_RECORD(VideoResponse, "VideoResponse",
                      (optional_field<S, &S::video, OptText>("video")),
                      (optional_field<S, &S::task_id, OptText>("task_id")),
                      (optional_field<S, &S::status, OptText>("status")))

VE_BRAIN_REPLY_RECORD(ImageResponse, "ImageResponse",
                      (optional_field<S, &S::image, OptText>("image")),
                      (optional_field<S, &S::images, json::kind::Optional<json::kind::List<json::kind::String>>>(
                          "images")))

VE_BRAIN_REPLY_RECORD(AudioResponse, "AudioResponse", (optional_field<S, &S::audio, OptText>("audio")))

template <class Payload>
const json::RecordDescription<WorkersAiResponse<Payload>>& WorkersAiResponse<Payload>::record_description() {
    using S = WorkersAiResponse<Payload>;
    // Static because the description handed out by reference outlives the call. It is declared
    // before description, which is built from it on first use.
    static const json::Field<S> fields[] = {
        optional_field<S, &S::result, OptRec<Payload>>("result"),
        optional_field<S, &S::success, OptBool>("success"),
        optional_field<S, &S::errors, OptValueList>("errors"),
    };
    static const json::RecordDescription<S> description{"WorkersAiResponse", fields};
    return description;
}

// The template member is defined in this source file, so other sources can link only against the
// payloads instantiated here. A new payload type needs its own line.
template struct WorkersAiResponse<VideoResponse>;
template struct WorkersAiResponse<ImageResponse>;
template struct WorkersAiResponse<AudioResponse>;

}  // namespace ve_brain::providers::cloudflare_ai
