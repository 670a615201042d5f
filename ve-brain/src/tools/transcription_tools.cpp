/*
 * Transcribes audio that the caller names by URL, using Deepgram. The tool checks the
 * configuration and then audio_url, awaits the transcription, and passes an error through or
 * reduces the transcript to its text and a segment count.
 */
#include "ve_brain/tools/transcription_tools.hpp"

#include <string>
#include <utility>

#include "ve_brain/providers/deepgram/deepgram_client.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_core/log.hpp"

namespace ve_brain {

asio::awaitable<ToolOutcome> transcribe_audio_tool(const Orchestrator& orchestrator,
                                                   const ve_core::json::Value& arguments) {
    const auto& config = orchestrator.provider_clients.deepgram;
    if (!config) co_return ve_core::unexpected(std::string("Deepgram not configured"));
    const auto url = text_argument(arguments, "audio_url");
    if (!url) co_return ve_core::unexpected(missing("audio_url"));
    // The URL is copied into a string of its own because the argument is only a view into the
    // JSON.
    auto transcript = co_await providers::deepgram::transcribe_url(*config, std::string(*url));
    if (!transcript.has_value()) co_return ve_core::unexpected(std::move(transcript.error()));
    ve_core::log::logger("ve_brain::tools::transcription")
        .debug("transcribe_audio: {} segments", transcript->segments.size());
    ve_core::json::Object out;
    // Language is always written as null, so the member exists but carries no detected value.
    out.emplace("language", ve_core::json::Value(nullptr));
    // Only the number of segments is returned, not their contents.
    out.emplace("segments", ve_core::json::Value(static_cast<std::uint64_t>(transcript->segments.size())));
    out.emplace("text", ve_core::json::Value(std::move(transcript->transcript)));
    co_return ve_core::json::Value(std::move(out));
}

}  // namespace ve_brain
