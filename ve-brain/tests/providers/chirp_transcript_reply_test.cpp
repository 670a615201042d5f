// The transcription result written while the reply is read must be the one
// the whole read gives: the records read, collected and then written. Replies
// come from a fixed seed, in every shape the records accept, and then broken.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/tools/executor_request.hpp"

namespace {

namespace chirp = ve_brain::providers::chirp;
using ve_brain::ToolOutcome;

// The reference path: the body is parsed into full records before anything is written, and a read
// failure comes back as the parser worded it. The error member is checked before the results are
// collected, so a reply that holds both gives the service's message and no transcript.
ToolOutcome read_whole(std::string_view body) {
    auto response = ve_brain::read_executor_reply<chirp::TranscribeResponse>(body);
    if (!response.has_value()) return ve_core::unexpected(std::move(response.error()));
    if (response->error) return ve_core::unexpected(std::string(chirp::chirp_error_prefix) + response->error->message);
    return chirp::transcript_result(chirp::collect_transcript(std::move(response->results)));
}

// Folds both outcomes into one string, so that a single comparison covers the written text as well
// as the wording of an error.
std::string shown(const ToolOutcome& o) { return o.has_value() ? o->text() : "error: " + o.error(); }

// A 32-bit xorshift generator: a state of 1 becomes 8193 after the first two steps and 270369
// after the third. The seed must not be zero, since zero shifts to zero and the sequence would
// never leave it. Each call moves the state on, so an added or removed draw changes every reply
// after it.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : x_(seed) {}
    std::uint32_t next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    bool one_in(std::uint32_t n) { return next() % n == 0; }
    std::uint32_t below(std::uint32_t n) { return next() % n; }

private:
    std::uint32_t x_;
};

// A JSON string literal: plain words mostly, sometimes escapes, raw UTF-8 or
// quotes inside.
std::string text(Draw& d) {
    // The pieces are JSON source, not decoded text: "\\n" puts a backslash and an n into the
    // literal, which the reader has to unescape.
    static const char* const pieces[] = {"w", "hello", "\\\"", "\\n", "\\u00e9", "é", "\\\\", "1", " ", "\\/"};
    std::string out = "\"";
    const std::uint32_t n = d.below(4);
    for (std::uint32_t i = 0; i < n; ++i) out += pieces[d.below(std::size(pieces))];
    return out + "\"";
}

std::string offset(Draw& d) {
    static const char* const forms[] = {"\"1.500s\"", "\"0s\"", "\"3ss\"", "\"abc\"", "\"\"", "\"1e999s\"",
                                        "\"-0.25s\"", "\"2\"", "null"};
    // The fraction isn't padded with zeros, so draws of 12 and 5 give "12.5s", twelve and a half
    // seconds.
    if (d.one_in(3)) return fmt::format("\"{}.{}s\"", d.below(5000), d.below(1000));
    return forms[d.below(std::size(forms))];
}

std::string confidence(Draw& d) {
    // 1e39 fits a double but lies beyond the largest float, about 3.4e38.
    static const char* const forms[] = {"0.5", "1", "0", "1e39", "-1e39", "null", "0.1234567", "7"};
    return forms[d.below(std::size(forms))];
}

std::string label(Draw& d) {
    if (d.one_in(5)) return "null";
    // Labels usually come from four values, so the words of a reply often share a speaker. One
    // time in ten the range widens to 500, which brings in labels not seen before.
    return fmt::format("\"{}\"", d.below(d.one_in(10) ? 500 : 4));
}

// Members in a drawn order, some left out, now and then an unknown key.
std::string object_of(Draw& d, std::vector<std::pair<std::string, std::string>> members) {
    // A Fisher-Yates shuffle from the end. It works on the function's own copy of the members.
    for (std::size_t i = members.size(); i > 1; --i) std::swap(members[i - 1], members[d.below(static_cast<std::uint32_t>(i))]);
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (d.one_in(6)) continue;
        // A length above 1 means something follows the opening brace. Testing the index instead
        // would leave a stray comma when the first member is left out.
        if (out.size() > 1) out += ',';
        out += "\"" + key + "\":" + value;
    }
    // The unknown value is nested, so a reader must skip a whole subtree and not just one token.
    if (d.one_in(8)) out += std::string(out.size() > 1 ? "," : "") + R"("extra":{"a":[1,{"b":null}]})";
    return out + "}";
}

// The record in its array form, every element present.
std::string array_of(const std::vector<std::string>& elements) {
    std::string out = "[";
    for (const auto& e : elements) out += (out.size() > 1 ? "," : "") + e;
    return out + "]";
}

std::string word(Draw& d) {
    // The values are drawn before the form is chosen. In the array form position replaces the key,
    // so its elements must stay in the order word, start, end, confidence, label.
    const std::string w = text(d), s = offset(d), e = offset(d), c = confidence(d), l = label(d);
    if (d.one_in(12)) return array_of({w, s, e, c, l});
    return object_of(d, {{"word", w}, {"startOffset", s}, {"endOffset", e}, {"confidence", c}, {"speakerLabel", l}});
}

std::string list_of(Draw& d, std::uint32_t most, std::string (*item)(Draw&)) {
    if (d.one_in(10)) return "null";
    std::string out = "[";
    // The added 1 makes `most` itself reachable, and a draw of 0 gives an empty list.
    const std::uint32_t n = d.below(most + 1);
    for (std::uint32_t i = 0; i < n; ++i) out += (i ? "," : "") + item(d);
    return out + "]";
}

std::string alternative(Draw& d) {
    const std::string t = d.one_in(8) ? "null" : text(d), c = confidence(d), w = list_of(d, 12, word);
    if (d.one_in(12)) return array_of({t, c, w});
    return object_of(d, {{"transcript", t}, {"confidence", c}, {"words", w}});
}

std::string result(Draw& d) {
    const std::string a = list_of(d, 3, alternative);
    const std::string l = d.one_in(3) ? "null" : (d.one_in(2) ? "\"en-us\"" : text(d));
    if (d.one_in(12)) return array_of({a, l});
    return object_of(d, {{"alternatives", a}, {"languageCode", l}});
}

std::string reply(Draw& d) {
    // object_of may still drop either member, so some replies have no results and some are just
    // {}.
    std::vector<std::pair<std::string, std::string>> members = {{"results", list_of(d, 8, result)}};
    if (d.one_in(10)) members.emplace_back("error", d.one_in(2) ? "null" : R"({"message":"quota \"x\""})");
    return object_of(d, std::move(members));
}

// A break of one kind at a drawn place: a cut, a byte changed or removed, a
// key given twice, a value of another type.
std::string broken(Draw& d, std::string text) {
    // The text is never empty, as object_of returns at least {}, so the draw never divides by
    // zero.
    const std::size_t at = d.below(static_cast<std::uint32_t>(text.size()));
    switch (d.below(6)) {
        case 0: return text.substr(0, at);
        // The literal holds 11 characters, so the draw can reach each of them but not the
        // terminator.
        case 1: text[at] = "{}[],:\"0an\\"[d.below(11)]; return text;
        case 2: text.erase(at, 1); return text;
        case 3: {
            // The second key goes in front of an existing one at or after the drawn place. If none
            // follows, text after the end of the document is the break instead.
            const auto key = text.find("\"word\":", at);
            if (key == std::string::npos) return text + " x";
            return text.insert(key, R"("word":"again",)");
        }
        case 4: {
            const auto key = text.find("\"words\":", at);
            if (key == std::string::npos) return text.insert(0, " ");
            // The key with its colon is 8 characters long, so the result reads
            // "words":5,"w":[...]: a number where the list belongs, with the list moved under an
            // unknown key.
            return text.insert(key + 8, "5,\"w\":");
        }
        // The byte 0xFF can't occur in valid UTF-8.
        default: return text.insert(at, "\xff");
    }
}

TEST(ChirpTranscriptReply, WrittenWhileReadEqualsTheWholeRead) {
    Draw d(20261214u);
    int failures = 0;
    int answers = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string body = reply(d);
        // Even rounds keep the reply intact and odd rounds break it. A break can still leave valid
        // JSON, for example a leading space, so outcomes are counted from the whole read and not
        // from the round.
        if (i % 2 == 1) body = broken(d, std::move(body));
        const ToolOutcome whole = read_whole(body);
        const ToolOutcome streamed = chirp::transcript_result_from_reply(body);
        (whole.has_value() ? answers : failures) += 1;
        ASSERT_EQ(shown(streamed), shown(whole)) << body;
    }
    // Both kinds of outcome are exercised in numbers.
    EXPECT_GT(answers, 500);
    EXPECT_GT(failures, 500);
}

TEST(ChirpTranscriptReply, LongReplyWithManyLabels) {
    Draw d(7u);
    std::string body = R"({"results":[)";
    // 400 results of 50 words make 20000 words, with labels drawn from 3000 values. Start offsets
    // don't rise steadily: word 5 of the first result starts at "0.5s" and word 10 at "0.10s".
    for (int r = 0; r < 400; ++r) {
        body += r ? "," : "";
        std::string words;
        for (int i = 0; i < 50; ++i) {
            words += i ? "," : "";
            words += fmt::format(R"({{"word":"w{}","startOffset":"{}.{}s","endOffset":"{}s","confidence":0.{},"speakerLabel":"{}"}})",
                                 d.below(100000), r, i, r + 1, d.below(1000), d.below(3000));
        }
        body += R"({"alternatives":[{"transcript":"t)" + std::to_string(r) + R"(","words":[)" + words + "]}]}";
    }
    body += "]}";
    const ToolOutcome streamed = chirp::transcript_result_from_reply(body);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(streamed->text(), read_whole(body)->text());
}

}  // namespace
