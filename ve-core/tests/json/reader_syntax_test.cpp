/*
 * Pins down what parse_value accepts and, where it refuses, the exact message with its line and
 * column. A table of broken documents goes through whole_document_error, and other tests cover
 * surrounding whitespace, escape decoding and the error kinds. Text and byte input are also run
 * side by side, and must agree on values as well as on errors.
 */
#include "ve_core/json/reader.hpp"
#include "ve_core/json/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

namespace ve_core::json {
namespace {

// A document that reads without error gives "<read>", which matches no expected message, so the
// case fails with a plain mismatch.
std::string whole_document_error(std::string_view input) {
    auto v = parse_value(input);
    return v.has_value() ? std::string("<read>") : v.error().text();
}

struct SyntaxCase {
    std::string input;
    std::string text;
};

TEST(ReaderSyntax, WholeDocumentFailuresHaveExactTextsAndPositions) {
    // The form feed case is split into two literals because a hex escape takes every hex digit
    // that follows, and would swallow the 1.
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nulx", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "invalid number at line 1 column 1"},
        {"1.", "invalid number at line 1 column 2"},
        {"1e+", "invalid number at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"("ab)", "EOF while parsing a string at line 1 column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        // Which end-of-input text depends on where the input stops.
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"("\)", "EOF while parsing a string at line 1 column 2"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        // Surrogate escapes.
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        // Numbers.
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.5e99999999999999999999", "number out of range at line 1 column 25"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"[1x]", "expected `,` or `]` at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        // Bad UTF-8 is reported after syntax faults later in the string.
        {"\"\xFF\\q\"", "invalid escape at line 1 column 4"},
        {"\"a\xE2\x82\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"[1]\r\n\t 2", "trailing characters at line 2 column 3"},
        {"\x0c" "1", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_document_error(c.input), c.text) << c.input;
}

// Whitespace after the value, carriage return and tab included, does not count as trailing
// characters.
TEST(ReaderSyntax, ADocumentFollowedBySpacesAndLineFeedsReads) {
    EXPECT_TRUE(parse_value(" {\"a\":[1,2]} \n\n  \r\n\t").has_value());
}

TEST(ReaderSyntax, StringEscapesDecode) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string("\0", 1)},
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        auto v = parse_value(in);
        ASSERT_TRUE(v.has_value()) << in;
        EXPECT_EQ(v->as_string(), out);
    }
}

TEST(ReaderSyntax, ByteAndTextInputGiveTheSameResults) {
    const std::string inputs[] = {R"({"a":[1,2.5,"x"]})", "\"a\xFF\"", "[1,]", "{\"\\u00e9\":null}"};
    for (const auto& in : inputs) {
        auto text = parse_value(std::string_view(in));
        // The span views the same bytes as the text, invalid UTF-8 included, so a difference can
        // come only from the kind of input.
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
        auto raw = parse_value(bytes);
        // Stops the test on disagreement, so the branch below may test `text` alone before using
        // both results.
        ASSERT_EQ(text.has_value(), raw.has_value());
        if (text) {
            EXPECT_EQ(*text, *raw);
        } else {
            EXPECT_EQ(text.error(), raw.error());
        }
    }
}

// "[" is a good beginning that stops too soon, while "]" cannot begin a value however much input
// follows. The kind lets a caller tell the two apart without looking at the message.
TEST(ReaderSyntax, ErrorKindsTellEndOfInputFromSyntax) {
    EXPECT_EQ(parse_value("[").error().kind(), ErrorKind::Eof);
    EXPECT_EQ(parse_value("]").error().kind(), ErrorKind::Syntax);
}

}  // namespace
}  // namespace ve_core::json
