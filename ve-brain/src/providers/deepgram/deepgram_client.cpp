/*
 * Sends speech to Deepgram's listen endpoint, as audio bytes or as a URL, and turns the reply into
 * timed words or sentence segments. Both routes build their request through listen_request, which
 * takes address and authorization from deepgram_listen_endpoint, so proxy and direct calls differ
 * only there. Failures travel as text on the error side of the result. For audio bytes,
 * transcribe_with_fallback runs an English pass and then a multilingual one if no word was heard;
 * its result can still hold blank words, which spoken_words removes.
 */
#include "ve_brain/providers/deepgram/deepgram_client.hpp"

// g++ 12 pairs the coroutine frames' sized delete with the wrong new in the
// coroutines below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include <fmt/format.h>

#include "ve_brain/providers/deepgram/deepgram_response.hpp"
#include "ve_brain/providers/hosts.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::deepgram {
namespace {

namespace http = ve_core::http;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::deepgram"); }

constexpr std::string_view no_transcription_alternatives = "No transcription alternatives in response";

// Option names and values are copied into owned strings, so the request does not depend on the
// caller's span.
http::HttpRequest listen_request(const DeepgramConfig& config, std::span<const QueryOption> options) {
    ListenEndpoint endpoint = deepgram_listen_endpoint(config);
    auto request = http::HttpRequest::post(std::move(endpoint.url));
    for (const auto& [name, value] : options) request.query_pair(std::string(name), std::string(value));
    request.header("Authorization", std::move(endpoint.authorization));
    return request;
}

// "Deepgram API error 401 Unauthorized: <body>"; a body that is not UTF-8 is shown with replacement characters.
std::string api_error(const http::HttpReply& reply) {
    return fmt::format("Deepgram API error {}: {}", reply.status_text(), ve_core::utf8::lossy(reply.body));
}

// The optional must hold a value, as it is dereferenced unchecked; label_of tests it first.
std::string speaker_label(const std::optional<std::uint32_t>& speaker) { return fmt::format("Speaker {}", *speaker); }

std::optional<std::string> label_of(const std::optional<std::uint32_t>& speaker) {
    if (!speaker) return std::nullopt;
    return speaker_label(speaker);
}

// Looks at the last byte only, so "Dr." also counts as a sentence end, while a full stop followed
// by a closing quote does not.
bool ends_sentence(std::string_view word) {
    return !word.empty() && (word.back() == '.' || word.back() == '!' || word.back() == '?');
}

// Paragraph data wins when present, even if its list is empty; words are used only without it.
// They are joined with spaces until one ends a sentence, and a segment takes its label and start
// from its first word. For example, "Hi." "How" "are" gives two segments, "Hi." and "How are".
std::vector<SpeakerSegment> segments_of(const Alternative& a) {
    std::vector<SpeakerSegment> out;
    if (a.paragraphs) {
        for (const auto& paragraph : a.paragraphs->paragraphs) {
            for (const auto& sentence : paragraph.sentences) {
                out.push_back({sentence.text, label_of(paragraph.speaker), sentence.start, sentence.end});
            }
        }
        return out;
    }
    if (!a.words) return out;
    std::optional<SpeakerSegment> open;
    for (const auto& w : *a.words) {
        if (!open) {
            open = SpeakerSegment{w.word, label_of(w.speaker), w.start, w.end};
        } else {
            open->text += ' ';
            open->text += w.word;
            open->end = w.end;
        }
        if (ends_sentence(w.word)) {
            out.push_back(std::move(*open));
            open.reset();
        }
    }
    // Keeps trailing words that no punctuation closed.
    if (open) out.push_back(std::move(*open));
    return out;
}

bool has_spoken_word(const std::vector<TranscriptWord>& words) {
    for (const auto& w : words) {
        if (!ve_core::unicode::is_blank(w.text)) return true;
    }
    return false;
}

}  // namespace

// Reads the first alternative of the first channel. If that has no word list the result is an
// empty vector and not an error, which transcribe_with_fallback takes as nothing heard.
ve_core::expected<std::vector<TranscriptWord>, std::string> read_transcript_words(std::string_view body) {
    auto parsed = DeepgramResponse::from_json_text(body);
    if (!parsed.has_value()) return ve_core::unexpected("Failed to parse Deepgram response: " + parsed.error().text());
    auto& channels = parsed->results.channels;
    if (channels.empty() || channels.front().alternatives.empty()) {
        return ve_core::unexpected(std::string(no_transcription_alternatives));
    }
    Alternative& first = channels.front().alternatives.front();
    std::vector<TranscriptWord> words;
    if (first.words) {
        words.reserve(first.words->size());
        for (auto& w : *first.words) words.push_back({std::move(w.word), w.start, w.end});
    }
    return words;
}

// The authorization scheme changes with the route: the proxy gets its JWT as Bearer, Deepgram
// itself gets the key as Token.
ListenEndpoint deepgram_listen_endpoint(const DeepgramConfig& config) {
    if (config.proxy) {
        return {fmt::format("{}/v1/p/deepgram/v1/listen", trimmed_base(config.proxy->proxy_base_url)),
                "Bearer " + config.proxy->auth_jwt};
    }
    return {std::string(hosts::deepgram) + "/v1/listen", "Token " + config.api_key};
}

// config is held by reference, so the caller must keep it alive until the awaitable completes.
asio::awaitable<ve_core::expected<std::vector<TranscriptWord>, std::string>> transcribe(
    const DeepgramConfig& config, ve_core::http::SharedBytes audio, std::string mime_type,
    std::span<const QueryOption> options) {
    auto request = listen_request(config, options);
    request.bytes(std::move(audio), std::move(mime_type));
    request.timeout = config.timeout;

    auto reply = co_await config.client.send(std::move(request));
    if (!reply.has_value()) {
        // An oversized body means a reply had begun to arrive, so it is reported as a read failure
        // and not as a failed request.
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return ve_core::unexpected("Failed to read response body: " + reply.error().text());
        }
        co_return ve_core::unexpected("Request failed (or timed out after 120s): " + reply.error().text());
    }
    if (!reply->is_success()) co_return ve_core::unexpected(api_error(*reply));
    co_return read_transcript_words(reply->body);
}

// audio and mime_type are copied into the first pass because the second may need them. An error
// from the first pass is returned at once; only a successful pass without a spoken word leads to
// the second, whose result is returned as it is.
asio::awaitable<ve_core::expected<std::vector<TranscriptWord>, std::string>> transcribe_with_fallback(
    const DeepgramConfig& config, ve_core::http::SharedBytes audio, std::string mime_type) {
    auto english = co_await transcribe(config, audio, mime_type, english_options);
    if (!english.has_value() || has_spoken_word(*english)) co_return english;
    log().info("[deepgram] English pass found no words — retrying with language=multi");
    english->clear();
    co_return co_await transcribe(config, std::move(audio), std::move(mime_type), multilingual_options);
}

std::vector<TranscriptWord> spoken_words(std::vector<TranscriptWord> words) {
    std::erase_if(words, [](const TranscriptWord& w) { return ve_core::unicode::is_blank(w.text); });
    return words;
}

asio::awaitable<ve_core::expected<UrlTranscript, std::string>> transcribe_url(const DeepgramConfig& config,
                                                                              std::string audio_url) {
    auto request = listen_request(config, url_options);
    ve_core::json::Writer body;
    body.begin_object();
    body.key("url");
    body.string(audio_url);
    body.end_object();
    request.json(std::move(body).take());

    auto reply = co_await config.client.send(std::move(request));
    if (!reply.has_value()) {
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) co_return ve_core::unexpected(reply.error().text());
        co_return ve_core::unexpected("Request failed: " + reply.error().text());
    }
    if (!reply->is_success()) co_return ve_core::unexpected(api_error(*reply));

    auto parsed = DeepgramResponse::from_json_text(reply->body);
    if (!parsed.has_value()) co_return ve_core::unexpected(http::HttpError::decode(std::move(parsed.error())).text());
    auto& channels = parsed->results.channels;
    // A missing channel and a missing alternative get separate messages here, where
    // read_transcript_words uses one for both.
    if (channels.empty()) co_return ve_core::unexpected(std::string(no_channels));
    if (channels.front().alternatives.empty()) co_return ve_core::unexpected(std::string(no_alternatives));
    Alternative& first = channels.front().alternatives.front();
    UrlTranscript out;
    out.segments = segments_of(first);
    out.transcript = std::move(first.transcript);
    co_return out;
}

}  // namespace ve_brain::providers::deepgram
