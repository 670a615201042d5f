#pragma once
// Speech to text through the word-level transcription service: audio bytes
// to timed words, and an audio address to a transcript in speaker segments.
// Every request of this system goes through the AI proxy; the direct form
// (a key of its own) is kept for a configuration without one.
#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ve_brain/providers/proxy.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/http/client.hpp"

namespace ve_brain::providers::deepgram {

// The time limit of one audio transcription request. Failure texts always
// say "120s", whatever a test sets in the configuration.
inline constexpr std::chrono::milliseconds request_timeout{120'000};

struct DeepgramConfig {
    std::string api_key;
    std::optional<AiProxyConfig> proxy;
    ve_core::http::HttpClient client;
    std::chrono::milliseconds timeout = request_timeout;
};

using QueryOption = std::pair<std::string_view, std::string_view>;

// The first pass of a transcription: the service's default language.
inline constexpr std::array<QueryOption, 6> english_options{{
    {"model", "nova-3"},
    {"smart_format", "true"},
    {"punctuate", "true"},
    {"diarize", "true"},
    {"filler_words", "true"},
    {"utterances", "true"},
}};
// The second pass, when the first found no word: any language.
inline constexpr std::array<QueryOption, 6> multilingual_options{{
    {"model", "nova-3"},
    {"language", "multi"},
    {"smart_format", "true"},
    {"punctuate", "true"},
    {"diarize", "true"},
    {"utterances", "true"},
}};
// Transcription of an audio address, in speaker paragraphs.
inline constexpr std::array<QueryOption, 5> url_options{{
    {"model", "nova-2"},
    {"smart_format", "true"},
    {"diarize", "true"},
    {"punctuate", "true"},
    {"paragraphs", "true"},
}};

struct ListenEndpoint {
    std::string url;
    std::string authorization;
    friend bool operator==(const ListenEndpoint&, const ListenEndpoint&) = default;
};

// Proxy form: base (without trailing "/") + "/v1/p/deepgram/v1/listen" and
// "Bearer <jwt>"; direct form: the service's host + "/v1/listen" and "Token <key>".
ListenEndpoint deepgram_listen_endpoint(const DeepgramConfig& config);

struct TranscriptWord {
    std::string text;
    double start = 0;
    double end = 0;
    friend bool operator==(const TranscriptWord&, const TranscriptWord&) = default;
};

struct SpeakerSegment {
    std::string text;
    std::optional<std::string> speaker;  // "Speaker <n>"
    double start = 0;
    double end = 0;
    friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

struct UrlTranscript {
    std::string transcript;
    std::vector<SpeakerSegment> segments;
    friend bool operator==(const UrlTranscript&, const UrlTranscript&) = default;
};

// The words of a reply body's first alternative, in reply order (an empty list
// when it has none), or the failure text of a body that is not a reply.
ve_core::expected<std::vector<TranscriptWord>, std::string> read_transcript_words(std::string_view body);

// The words of the first alternative, in reply order (an empty list when it
// has none). `audio` is the request body, shared, never copied.
asio::awaitable<ve_core::expected<std::vector<TranscriptWord>, std::string>> transcribe(
    const DeepgramConfig& config, ve_core::http::SharedBytes audio, std::string mime_type,
    std::span<const QueryOption> options);

// The English pass, and the multilingual pass when the first gave no word that
// is not blank (the passes' own words, blank ones included). At most two
// requests, both sending the one shared copy of `audio`.
asio::awaitable<ve_core::expected<std::vector<TranscriptWord>, std::string>> transcribe_with_fallback(
    const DeepgramConfig& config, ve_core::http::SharedBytes audio, std::string mime_type);

// The words whose text is not blank (Unicode White_Space only), untouched and
// in order: what a caption is made of.
std::vector<TranscriptWord> spoken_words(std::vector<TranscriptWord> words);

// Sentences of the reply's paragraphs, else its words grouped into sentences.
asio::awaitable<ve_core::expected<UrlTranscript, std::string>> transcribe_url(const DeepgramConfig& config,
                                                                              std::string audio_url);

}  // namespace ve_brain::providers::deepgram
