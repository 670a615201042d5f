/*
 * Pins how speech-to-text replies are read: which fields may be missing or null, which types are
 * accepted, and the exact failure text with its position. The table test picks a reader by name
 * and compares its outcome string; the other tests read recorded replies and look at the values.
 * Input passes through the shared helpers, so the text and byte entry points are compared along
 * the way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>

#include "reply_test_support.hpp"
#include "ve_brain/providers/chirp/transcribe_response.hpp"
#include "ve_brain/providers/deepgram/deepgram_response.hpp"

namespace {

using namespace ve_brain::providers;
using reply_test::outcome;
using reply_test::read_both;

// Maps a name from the table to the reader of that type, which lets one table cover several types.
// The map is built on the first call and kept. A name that is not listed makes at() throw, so a
// misspelt row fails instead of being skipped.
std::string read_as(std::string_view reader, std::string_view input) {
    static const std::map<std::string_view, std::function<std::string(std::string_view)>> readers = {
        {"DeepgramResponse", outcome<deepgram::DeepgramResponse>},
        {"Alternative", outcome<deepgram::Alternative>},
        {"Word", outcome<deepgram::Word>},
        {"Paragraph", outcome<deepgram::Paragraph>},
        {"Sentence", outcome<deepgram::Sentence>},
        {"TranscribeResponse", outcome<chirp::TranscribeResponse>},
        {"TranscribeWord", outcome<chirp::TranscribeWord>},
    };
    return readers.at(reader)(input);
}

TEST(SpeechReply, ReadOutcomes) {
    struct Case {
        const char* reader;
        const char* input;
        const char* outcome;
    };
    // Columns count from 1 and point at the last character read. A missing field is reported at
    // the closing brace, column 20 in the first row, and a wrong value at its own end: -1 occupies
    // columns 56 and 57, so 57 is named. The first row lacks both start and confidence, and only
    // start is reported. An optional member may be null, but an object given for it must be
    // complete, which is why "paragraphs" accepts null and rejects {}.
    const Case cases[] = {
        {"Word", R"({"word":"a","end":1})", "missing field `start` at line 1 column 20"},
        {"Word", R"({"word":"a","start":0,"end":1})", "missing field `confidence` at line 1 column 30"},
        {"Word", R"({"word":"a","start":0,"end":1,"confidence":0.5})", "ok"},
        {"Word", R"({"word":"a","start":0,"end":1,"confidence":1,"speaker":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 57"},
        {"Word", R"({"word":"a","start":0,"end":1,"confidence":1,"speaker":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 58"},
        {"Word", R"({"word":"a","start":1e400,"end":1,"confidence":1})", "number out of range at line 1 column 25"},
        {"Alternative", R"({"transcript":"t","paragraphs":{}})", "missing field `paragraphs` at line 1 column 33"},
        {"Alternative", R"({"transcript":"t","paragraphs":null})", "ok"},
        {"Alternative", R"({"words":[]})", "missing field `transcript` at line 1 column 12"},
        {"Alternative", R"({"transcript":null})", "invalid type: null, expected a string at line 1 column 18"},
        {"DeepgramResponse", R"({"results":null})", "invalid type: null, expected struct Results at line 1 column 15"},
        {"DeepgramResponse", R"({"results":{"channels":null}})", "invalid type: null, expected a sequence at line 1 column 27"},
        {"DeepgramResponse", R"({"results":{"channels":[{"alternatives":null}]}})", "invalid type: null, expected a sequence at line 1 column 44"},
        {"DeepgramResponse", R"({"results":{"channels":[null]}})", "invalid type: null, expected struct Channel at line 1 column 28"},
        {"DeepgramResponse", "{}", "missing field `results` at line 1 column 2"},
        {"Paragraph", R"({"sentences":[]})", "ok"},
        {"Paragraph", R"({"speaker":2})", "missing field `sentences` at line 1 column 13"},
        {"Sentence", R"(["a",1])", "invalid length 2, expected struct Sentence with 3 elements at line 1 column 7"},
        {"TranscribeResponse", "{}", "ok"},
        {"TranscribeResponse", R"({"results":null,"error":null})", "ok"},
        {"TranscribeResponse", R"({"error":{}})", "missing field `message` at line 1 column 11"},
        {"TranscribeResponse", R"({"results":[null]})", "invalid type: null, expected struct TranscribeResult at line 1 column 16"},
        {"TranscribeWord", R"(["w","0s","1s",0.5])", "invalid length 4, expected struct TranscribeWord with 5 elements at line 1 column 19"},
        {"TranscribeWord", R"({"startOffset":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 18"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.reader, c.input), c.outcome) << c.reader << " " << c.input;
}

TEST(SpeechReply, DeepgramParagraphsAndWords) {
    auto r = read_both<deepgram::DeepgramResponse>(reply_test::fixture("deepgram_paragraphs.json"));
    ASSERT_TRUE(r.has_value()) << r.error();
    // at() throws on an empty list, so a reply read without channels or alternatives fails here
    // instead of reading out of bounds.
    const deepgram::Alternative& alt = r->results.channels.at(0).alternatives.at(0);
    EXPECT_EQ(alt.transcript, "Hi. Bye.");
    ASSERT_EQ(alt.words->size(), 2u);
    // The start time is compared as a double, while the confidence below needs the f suffix: 0.98
    // as a double differs from the stored float.
    EXPECT_EQ(alt.words->at(0).start, 0.08);
    EXPECT_EQ(alt.words->at(0).confidence, 0.98f);
    EXPECT_EQ(alt.words->at(1).speaker, 1u);
    ASSERT_EQ(alt.paragraphs->paragraphs.size(), 2u);
    EXPECT_EQ(alt.paragraphs->paragraphs[0].speaker, 0u);
    // A paragraph without a speaker stays without one; it must not be confused with speaker 0,
    // which the first paragraph has.
    EXPECT_FALSE(alt.paragraphs->paragraphs[1].speaker.has_value());
    EXPECT_EQ(alt.paragraphs->paragraphs[1].sentences.at(0).text, "Bye.");

    // 1e39 fits a double but is beyond the largest float, about 3.4e38, so it reads as infinity.
    // By contrast 1e400 does not even fit a double and is an error in the table above.
    auto huge = read_both<deepgram::Word>(R"({"word":"a","start":0,"end":1,"confidence":1e39})");
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->confidence, std::numeric_limits<float>::infinity());
    EXPECT_FALSE(huge->speaker.has_value());
}

TEST(SpeechReply, ChirpOffsetsStayTextAndOtherSpellingsAreSkipped) {
    auto r = read_both<chirp::TranscribeResponse>(reply_test::fixture("chirp_transcript.json"));
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto& result = r->results->at(0);
    EXPECT_EQ(result.languageCode, "en-us");
    const auto& words = *result.alternatives->at(0).words;
    // Offsets are kept as the text that was sent, trailing zeros and unit included, so "0.400s"
    // must not come back as a number or as "0.4s".
    EXPECT_EQ(words[1].startOffset, "0.400s");
    EXPECT_EQ(words[1].endOffset, "1.500s");
    EXPECT_EQ(words[1].speakerLabel, "1");
    EXPECT_FALSE(words[1].confidence.has_value());

    // Member names match exactly, including case. Neither spelling here is startOffset, so both
    // are passed over as unknown members and the read still succeeds.
    auto skipped = read_both<chirp::TranscribeWord>(R"({"start_offset":"1s","StartOffset":"2s","word":"w"})");
    ASSERT_TRUE(skipped.has_value());
    EXPECT_FALSE(skipped->startOffset.has_value());
    EXPECT_EQ(skipped->word, "w");

    // An array gives the fields by position and must have all five entries, with null for an
    // absent one. The table above shows four being refused.
    auto array_form = read_both<chirp::TranscribeWord>(R"(["w","0s","1.500s",0.5,null])");
    ASSERT_TRUE(array_form.has_value());
    EXPECT_EQ(array_form->endOffset, "1.500s");
    EXPECT_EQ(array_form->confidence, 0.5f);

    // The prefix already ends in a colon and a space, so a message is appended to it directly.
    EXPECT_EQ(std::string(chirp::chirp_error_prefix) + "quota", "Chirp error: quota");
}

}  // namespace
