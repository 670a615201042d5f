// What a recognition reply's words become: the transcript and the tool's
// result text. Kept apart from the requests, so the reply readers can be
// used (and fuzzed) without the network layer.
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>
#include <utility>

#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/writer.hpp"

namespace ve_brain::providers::chirp {
namespace {

namespace json = ve_core::json;

// Never less than the written result, so its text is written without
// growing: a long recording's result is tens of megabytes, and each growth
// copies it into pages the system has to hand over afresh.
std::size_t transcript_result_bound(const Transcript& transcript) {
    // A segment's keys and punctuation, and three numbers in their shortest
    // form (at most 24 characters each).
    constexpr std::size_t segment_fixed = 61 + 3 * 24;
    const auto quoted_or_null = [](const std::optional<std::string>& text) {
        return text ? json::quoted_size(*text) : std::size_t{4};
    };
    std::size_t size = 120 + quoted_or_null(transcript.language) + json::quoted_size(transcript.text);
    for (const TranscriptSegment& s : transcript.segments) {
        size += segment_fixed + quoted_or_null(s.speaker) + json::quoted_size(s.text);
    }
    return size;
}

}  // namespace

double offset_seconds(std::string_view offset) noexcept {
    while (!offset.empty() && offset.back() == 's') offset.remove_suffix(1);
    if (offset.empty()) return 0;
    double value = 0;
    const auto [end, ec] = std::from_chars(offset.data(), offset.data() + offset.size(), value,
                                           std::chars_format::general);
    if (ec != std::errc() || end != offset.data() + offset.size() || !std::isfinite(value)) return 0;
    return value;
}

Transcript collect_transcript(std::optional<std::vector<TranscribeResult>>&& results) {
    Transcript out;
    if (!results) return out;
    // Sized first, so the text and the segment list are each allocated once.
    std::size_t text_size = 0;
    std::size_t word_count = 0;
    for (const TranscribeResult& result : *results) {
        if (!result.alternatives || result.alternatives->empty()) continue;
        const TranscribeAlternative& first = result.alternatives->front();
        if (first.transcript) text_size += first.transcript->size() + 1;
        if (first.words) word_count += first.words->size();
    }
    out.text.reserve(text_size);
    out.segments.reserve(word_count);
    std::set<std::string, std::less<>> labels;
    for (TranscribeResult& result : *results) {
        if (!out.language && result.languageCode) out.language = std::move(*result.languageCode);
        if (!result.alternatives || result.alternatives->empty()) continue;
        TranscribeAlternative& first = result.alternatives->front();
        if (first.transcript) {
            if (!out.text.empty()) out.text += ' ';
            out.text += *first.transcript;
        }
        if (!first.words) continue;
        for (TranscribeWord& word : *first.words) {
            TranscriptSegment& segment = out.segments.emplace_back();
            if (word.speakerLabel) {
                if (!labels.contains(*word.speakerLabel)) labels.insert(*word.speakerLabel);
                segment.speaker = std::move(word.speakerLabel);
            }
            if (word.word) segment.text = std::move(*word.word);
            segment.start_time = word.startOffset ? offset_seconds(*word.startOffset) : 0;
            segment.end_time = word.endOffset ? offset_seconds(*word.endOffset) : 0;
            segment.confidence = static_cast<double>(word.confidence.value_or(0.0f));
        }
        // Given back at once, so the result built next reuses this memory while in cache.
        result.alternatives.reset();
    }
    if (!labels.empty()) out.speaker_count = labels.size();
    return out;
}

ToolResult transcript_result(const Transcript& transcript) {
    // Written straight into the text, members in byte order of their keys:
    // a long recording's words never become a tree.
    json::Writer w;
    w.reserve(transcript_result_bound(transcript));
    w.begin_object();
    w.key("language");
    if (transcript.language) {
        w.string(*transcript.language);
    } else {
        w.null();
    }
    w.key("segments");
    w.begin_array();
    for (const TranscriptSegment& s : transcript.segments) {
        w.begin_object();
        w.key("confidence");
        w.f64(s.confidence);
        w.key("end_time");
        w.f64(s.end_time);
        w.key("speaker");
        if (s.speaker) {
            w.string(*s.speaker);
        } else {
            w.null();
        }
        w.key("start_time");
        w.f64(s.start_time);
        w.key("text");
        w.string(s.text);
        w.end_object();
    }
    w.end_array();
    w.key("speaker_count");
    if (transcript.speaker_count) {
        w.u64(*transcript.speaker_count);
    } else {
        w.null();
    }
    w.key("text");
    w.string(transcript.text);
    w.end_object();
    return ToolResult::from_text(std::move(w).take());
}

}  // namespace ve_brain::providers::chirp
