/*
 * Mirrors the service's nested JSON reply as plain records: a response holds results, results hold
 * channels, a channel holds alternatives, and an alternative holds words and paragraphs of
 * sentences. Each record passes itself to ReplyRecord and names its members through its own
 * record_description. The records are defined innermost first, because a member held by value or
 * in an optional needs a complete type.
 */
#pragma once
// The word-level transcription reply of the Deepgram service. Unlike most
// replies its fields are required: a reply without them is of no use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/providers/reply_record.hpp"

namespace ve_brain::providers::deepgram {

// The executor's failures for a reply without the first channel or alternative.
inline constexpr std::string_view no_channels = "No channels in response";
// An alternatives list can be present yet empty, so test it before taking the first element.
inline constexpr std::string_view no_alternatives = "No alternatives in response";

struct Word : ReplyRecord<Word> {
    std::string word;
    double start = 0;
    double end = 0;
    float confidence = 0;
    // Speaker 0 is a value distinct from no speaker, so test has_value() rather than the number.
    std::optional<std::uint32_t> speaker;
    static const json::RecordDescription<Word>& record_description();
    friend bool operator==(const Word&, const Word&) = default;
};

struct Sentence : ReplyRecord<Sentence> {
    std::string text;
    double start = 0;
    double end = 0;
    static const json::RecordDescription<Sentence>& record_description();
    friend bool operator==(const Sentence&, const Sentence&) = default;
};

struct Paragraph : ReplyRecord<Paragraph> {
    std::vector<Sentence> sentences;
    // Held once per paragraph; a sentence has no speaker of its own and must take this one.
    std::optional<std::uint32_t> speaker;
    static const json::RecordDescription<Paragraph>& record_description();
    friend bool operator==(const Paragraph&, const Paragraph&) = default;
};

struct Paragraphs : ReplyRecord<Paragraphs> {
    std::vector<Paragraph> paragraphs;
    static const json::RecordDescription<Paragraphs>& record_description();
    friend bool operator==(const Paragraphs&, const Paragraphs&) = default;
};

struct Alternative : ReplyRecord<Alternative> {
    std::string transcript;
    std::optional<std::vector<Word>> words;
    // Optional because only url_options asks for paragraphs; the two word passes do not.
    std::optional<Paragraphs> paragraphs;
    static const json::RecordDescription<Alternative>& record_description();
    friend bool operator==(const Alternative&, const Alternative&) = default;
};

struct Channel : ReplyRecord<Channel> {
    std::vector<Alternative> alternatives;
    static const json::RecordDescription<Channel>& record_description();
    friend bool operator==(const Channel&, const Channel&) = default;
};

struct Results : ReplyRecord<Results> {
    std::vector<Channel> channels;
    static const json::RecordDescription<Results>& record_description();
    friend bool operator==(const Results&, const Results&) = default;
};

struct DeepgramResponse : ReplyRecord<DeepgramResponse> {
    Results results;
    static const json::RecordDescription<DeepgramResponse>& record_description();
    friend bool operator==(const DeepgramResponse&, const DeepgramResponse&) = default;
};

}  // namespace ve_brain::providers::deepgram
