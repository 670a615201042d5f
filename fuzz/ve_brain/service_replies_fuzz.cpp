// Arbitrary bytes read as every whole reply document the provider clients read.
// A failure must carry a text; a success must read identically as bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/providers/chirp/transcribe_response.hpp"
#include "ve_brain/providers/cloudflare_ai/workers_ai_response.hpp"
#include "ve_brain/providers/deepgram/deepgram_response.hpp"
#include "ve_brain/providers/gemini/gemini_error.hpp"
#include "ve_brain/providers/gemini_tts/tts_response.hpp"
#include "ve_brain/providers/imagen/imagen_response.hpp"
#include "ve_brain/providers/lyria/lyria3_response.hpp"
#include "ve_brain/providers/nano_banana/edit_response.hpp"
#include "ve_brain/providers/roboflow/segment_response.hpp"
#include "ve_brain/providers/veo/long_running_response.hpp"
#include "ve_brain/providers/video_intelligence/operation_response.hpp"
#include "ve_brain/providers/video_intelligence/video_analysis.hpp"
#include "ve_brain/tools/executor_request.hpp"
#include "ve_core/invariant.hpp"

namespace {

using namespace ve_brain::providers;

template <class T>
void read(std::string_view text) {
    auto r = T::from_json_text(text);
    if (!r.has_value() && r.error().message().empty()) ve_core::invariant_failed("read failure without text");
}

std::string shown(const ve_brain::ToolOutcome& o) { return o.has_value() ? o->text() : "error: " + o.error(); }

// The transcription result written while the reply is read must equal the
// result of reading the reply whole, collecting and writing it, in success
// and in failure alike.
void transcript_paths_agree(std::string_view text) {
    ve_brain::ToolOutcome whole = [&]() -> ve_brain::ToolOutcome {
        auto response = ve_brain::read_executor_reply<chirp::TranscribeResponse>(text);
        if (!response.has_value()) return ve_core::unexpected(std::move(response.error()));
        if (response->error) return ve_core::unexpected(std::string(chirp::chirp_error_prefix) + response->error->message);
        return chirp::transcript_result(chirp::collect_transcript(std::move(response->results)));
    }();
    if (shown(whole) != shown(chirp::transcript_result_from_reply(text))) {
        ve_core::invariant_failed("transcript read while streaming differs from the whole read");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read<video_intelligence::OperationResponse>(text);
    // A finished analysis of any shape converts without failing, and no
    // offset text gives a time that is not finite.
    if (auto op = video_intelligence::OperationResponse::from_json_text(text); op.has_value() && op->response) {
        if (!video_intelligence::convert_response(op->response).has_value()) {
            ve_core::invariant_failed("a present response failed to convert");
        }
    }
    if (!std::isfinite(video_intelligence::parse_time_offset(text))) ve_core::invariant_failed("offset not finite");
    read<veo::LongRunningResponse>(text);
    read<imagen::ImagenResponse>(text);
    read<gemini_tts::TtsResponse>(text);
    read<nano_banana::EditResponse>(text);
    read<gemini::GeminiError>(text);
    read<lyria::Lyria3Response>(text);
    read<chirp::TranscribeResponse>(text);
    transcript_paths_agree(text);
    read<deepgram::DeepgramResponse>(text);
    read<cloudflare_ai::VideoEnvelope>(text);
    read<cloudflare_ai::ImageEnvelope>(text);
    read<cloudflare_ai::AudioEnvelope>(text);
    read<cloudflare_ai::VideoResponse>(text);
    read<cloudflare_ai::ImageResponse>(text);
    read<cloudflare_ai::AudioResponse>(text);
    (void)cloudflare_ai::read_workers_ai_payload<cloudflare_ai::ImageResponse>(text);
    read<roboflow::SegmentResponse>(text);
    return 0;
}
