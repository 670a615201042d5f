// The transcription tool's result written while its reply is read. A long
// recording's reply holds hundreds of thousands of words; read whole, they
// would become one record each and then one segment each before the result is
// written, several times the reply's size in fresh memory. Here each word is
// read into one reused record and written at once, so the reply and the result
// are the only large blocks.
//
// The reply is read by the same field tables as TranscribeResponse: the same
// record names, keys, kinds and presences, in the same order, so every reply
// is accepted or refused exactly as the whole read does, with the same text.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/providers/chirp/transcribe_response.hpp"
#include "ve_core/json/number_format.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/string_escape.hpp"

namespace ve_brain::providers::chirp {
namespace {

namespace json = ve_core::json;

// What the reply's words become while it is read.
struct TranscriptSink {
    std::string segments;  // the segments' members, comma-separated, no brackets
    std::string text;
    std::optional<std::string> language;
    std::set<std::string, std::less<>> labels;
    TranscribeWord word;  // each word is read into this one record
};

// The words of one alternative: written as segments when it is its result's
// first, only read otherwise.
struct WordsInto {
    TranscriptSink* sink = nullptr;
    bool written = false;
};

void append_segment(TranscriptSink& sink, const TranscribeWord& word) {
    std::string& out = sink.segments;
    if (!out.empty()) out.push_back(',');
    // The compact writer's text of {confidence, end_time, speaker, start_time, text}.
    out.append(R"({"confidence":)");
    json::append_f64(out, static_cast<double>(word.confidence.value_or(0.0f)));
    out.append(R"(,"end_time":)");
    json::append_f64(out, word.endOffset ? offset_seconds(*word.endOffset) : 0.0);
    out.append(R"(,"speaker":)");
    if (word.speakerLabel) {
        json::append_quoted(out, *word.speakerLabel);
        if (!sink.labels.contains(*word.speakerLabel)) sink.labels.insert(*word.speakerLabel);
    } else {
        out.append("null");
    }
    out.append(R"(,"start_time":)");
    json::append_f64(out, word.startOffset ? offset_seconds(*word.startOffset) : 0.0);
    out.append(R"(,"text":)");
    json::append_quoted(out, word.word ? std::string_view(*word.word) : std::string_view());
    out.push_back('}');
}

// Optional<List<...>>: null is no list; each element is handed to
// `each(index)`, which reads it from the source.
template <class Each>
json::Result<void> read_optional_list(json::Source& s, Each&& each) {
    auto is_null = s.read_null();
    if (!is_null) return ve_core::unexpected(is_null.error());
    if (*is_null) return {};
    auto r = s.begin_array("a sequence");
    if (!r) return r;
    bool first = true;
    for (std::size_t index = 0;; ++index) {
        auto more = s.next_element(first);
        if (!more) return ve_core::unexpected(more.error());
        if (!*more) break;
        auto read = each(index);
        if (!read) return read;
    }
    return s.end_array();
}

// These records are only read, never written.
template <class Into>
struct ReadOnlyKind {
    static void write(json::Writer& w, const Into&) { w.null(); }
    static bool is_empty(const Into&) { return true; }
};

// Optional<List<TranscribeWord>>, each word written or dropped as it is read.
struct WordsKind : ReadOnlyKind<WordsInto> {
    static json::Result<void> read(json::Source& s, WordsInto& into) {
        TranscriptSink& sink = *into.sink;
        return read_optional_list(s, [&](std::size_t) -> json::Result<void> {
            // Every field is read or reset to none, so the record needs no clearing.
            auto word = json::read_record(s, sink.word, TranscribeWord::record_description());
            if (!word) return word;
            if (into.written) append_segment(sink, sink.word);
            return {};
        });
    }
};

struct StreamedAlternative {
    std::optional<std::string> transcript;
    std::optional<float> confidence;
    WordsInto words;
    static const json::RecordDescription<StreamedAlternative>& record_description();
};

VE_BRAIN_REPLY_RECORD(StreamedAlternative, "TranscribeAlternative",
                      (optional_field<S, &S::transcript, OptText>("transcript")),
                      (optional_field<S, &S::confidence, OptF32>("confidence")),
                      (optional_field<S, &S::words, WordsKind>("words")))

struct AlternativesInto {
    TranscriptSink* sink = nullptr;
};

// Optional<List<TranscribeAlternative>>: the first alternative's transcript
// joins the text and its words become segments.
struct AlternativesKind : ReadOnlyKind<AlternativesInto> {
    static json::Result<void> read(json::Source& s, AlternativesInto& into) {
        TranscriptSink& sink = *into.sink;
        return read_optional_list(s, [&](std::size_t index) -> json::Result<void> {
            const bool leading = index == 0;
            StreamedAlternative alternative;
            alternative.words = WordsInto{&sink, leading};
            auto read = json::read_record(s, alternative, StreamedAlternative::record_description());
            if (!read) return read;
            if (leading && alternative.transcript) {
                if (!sink.text.empty()) sink.text.push_back(' ');
                sink.text.append(*alternative.transcript);
            }
            return {};
        });
    }
};

struct StreamedResult {
    AlternativesInto alternatives;
    std::optional<std::string> languageCode;
    static const json::RecordDescription<StreamedResult>& record_description();
};

VE_BRAIN_REPLY_RECORD(StreamedResult, "TranscribeResult",
                      (optional_field<S, &S::alternatives, AlternativesKind>("alternatives")),
                      (optional_field<S, &S::languageCode, OptText>("languageCode")))

struct ResultsInto {
    TranscriptSink* sink = nullptr;
};

// Optional<List<TranscribeResult>>: the language comes from the first result
// that names one.
struct ResultsKind : ReadOnlyKind<ResultsInto> {
    static json::Result<void> read(json::Source& s, ResultsInto& into) {
        TranscriptSink& sink = *into.sink;
        return read_optional_list(s, [&](std::size_t) -> json::Result<void> {
            StreamedResult result;
            result.alternatives = AlternativesInto{&sink};
            auto read = json::read_record(s, result, StreamedResult::record_description());
            if (!read) return read;
            if (!sink.language && result.languageCode) sink.language = std::move(result.languageCode);
            return {};
        });
    }
};

struct StreamedResponse {
    ResultsInto results;
    std::optional<ChirpError> error;
    static const json::RecordDescription<StreamedResponse>& record_description();
};

VE_BRAIN_REPLY_RECORD(StreamedResponse, "TranscribeResponse",
                      (optional_field<S, &S::results, ResultsKind>("results")),
                      (optional_field<S, &S::error, OptRec<ChirpError>>("error")))

}  // namespace

ToolOutcome transcript_result_from_reply(std::string_view body) {
    TranscriptSink sink;
    // About the reply's size: each word's segment is about as long as the
    // word's record.
    sink.segments.reserve(body.size() + body.size() / 8);
    StreamedResponse response;
    response.results = ResultsInto{&sink};
    auto read = json::read_document(body, [&](json::Reader& r) -> json::Result<void> {
        return json::read_record(r, response, StreamedResponse::record_description());
    });
    if (!read) return ve_core::unexpected("Failed to parse response: " + read.error().text());
    if (response.error) return ve_core::unexpected(std::string(chirp_error_prefix) + response.error->message);

    // The members in byte order of their keys; the segments, already written,
    // go in after the language.
    std::string head = R"({"language":)";
    if (sink.language) {
        json::append_quoted(head, *sink.language);
    } else {
        head.append("null");
    }
    head.append(R"(,"segments":[)");
    std::string out = std::move(sink.segments);
    out.insert(0, head);
    out.append(R"(],"speaker_count":)");
    if (sink.labels.empty()) {
        out.append("null");
    } else {
        json::append_u64(out, sink.labels.size());
    }
    out.append(R"(,"text":)");
    json::append_quoted(out, sink.text);
    out.push_back('}');
    return ToolResult::from_text(std::move(out));
}

}  // namespace ve_brain::providers::chirp
