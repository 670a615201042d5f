#pragma once
// Speech to text with word timings and speaker labels through the Google
// speech service's newest model. transcribe() is the whole transcription tool
// of the assistant: it reads the tool's arguments and answers with the tool's
// result object or its error text.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/chirp/transcribe_response.hpp"
#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_core/json/value.hpp"

namespace ve_brain::providers::chirp {

// The languages the voice tools speak and clone in.
enum class SpeechLanguage : std::uint8_t {
    EnglishUs,
    German,
    Spanish,
    French,
    PortugueseBrazil,
    Japanese,
    Hindi,
    Korean,
    MandarinChina,
};

// "en-US", "de-DE", "es-ES", "fr-FR", "pt-BR", "ja-JP", "hi-IN", "ko-KR", "cmn-CN".
std::string_view speech_language_code(SpeechLanguage language) noexcept;

// With a project: the regional recognizer of that project. Without one: the
// global endpoint, with "?key=" on the direct form only. With a proxy, the
// key-less direct address under the proxy's Google Cloud route.
std::string recognize_url(const GoogleClientConfig& config);

struct TranscriptSegment {
    std::optional<std::string> speaker;
    std::string text;
    double start_time = 0;
    double end_time = 0;
    double confidence = 0;
    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

struct Transcript {
    std::string text;
    std::vector<TranscriptSegment> segments;
    std::optional<std::string> language;
    // Distinct speaker labels; none when no word has one.
    std::optional<std::size_t> speaker_count;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// Seconds of an offset such as "1.500s": every trailing "s" removed, the rest
// read whole as a decimal number. Anything else (an empty rest, other
// characters, out of range, not finite) is 0, so a time is never missing.
double offset_seconds(std::string_view offset) noexcept;

// Language from the first result that names one; text from the first
// alternative of each result, joined by one space; one segment per word. The
// texts are moved out of `results`, whose alternatives are given back.
Transcript collect_transcript(std::optional<std::vector<TranscribeResult>>&& results);

// {"language", "segments", "speaker_count", "text"}, written as text.
ToolResult transcript_result(const Transcript& transcript);

// The tool's answer to a recognition reply's body: the same text as
// transcript_result(collect_transcript(...)) of the reply read whole, or the
// same failure ("Failed to parse response: …", "Chirp error: …"), written
// while the reply is read so that its words are never all held at once.
ToolOutcome transcript_result_from_reply(std::string_view body);

// The request body; the speaker separation only with `diarization`.
std::string recognize_body(std::span<const std::uint8_t> audio, bool diarization, std::int32_t max_speakers);

// The transcription tool. `orchestrator` and `arguments` outlive the awaited call.
asio::awaitable<ToolOutcome> transcribe(const Orchestrator& orchestrator, const ve_core::json::Value& arguments);

}  // namespace ve_brain::providers::chirp
