/*
 * Checks the text produced from JSON values, from direct Writer calls and from described records.
 * The tests contrast two treatments of text that is not UTF-8: a Writer remembers the failure and
 * reports it from finish, while write_compact and write_pretty put U+FFFD in place of the bad
 * bytes. Many cases compare the output with a literal, and others parse it again and compare
 * values. Exhaustive loops over byte values, positions and lengths cover the paths that depend on
 * how long a text is or where a byte falls.
 */
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/record.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/utf8.hpp"

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ve_core::json {
namespace {

Value sample() {
    return Value(Object{{"a", Array{1, 2}}, {"b", Object{}}});
}

TEST(Writer, CompactLayoutHasNoWhitespace) {
    // Empty containers are included because they must come out as a bare pair of brackets, with no
    // comma or space inside.
    Value v(Object{{"list", Array{}}, {"none", nullptr}, {"t", Array{true, "x y", 1.5}}});
    EXPECT_EQ(write_compact(v), R"({"list":[],"none":null,"t":[true,"x y",1.5]})");
}

TEST(Writer, PrettyLayoutIsTwoSpaceIndentedWithoutFinalLineFeed) {
    // An empty object or array stays on one line even in the pretty layout, while a filled one
    // puts each element on a line of its own.
    EXPECT_EQ(write_pretty(sample()), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
    EXPECT_EQ(write_pretty(Value(Array{})), "[]");
    EXPECT_EQ(write_pretty(Value(Array{Array{}, Object{{"k", nullptr}}})),
              "[\n  [],\n  {\n    \"k\": null\n  }\n]");
}

TEST(Writer, StringEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"\t\"\x01\xC3\xA9", "\"\\t\\\"\\u0001\xC3\xA9\""},
        {"\x1f", "\"\\u001f\""},
        {"/\x7f", "\"/\x7f\""},
        {"\b\f\n\r\\", "\"\\b\\f\\n\\r\\\\\""},
        {std::string("\0", 1), "\"\\u0000\""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(write_compact(Value(in)), out);
        // The size includes both quotes and the escapes: the single byte 0x1F takes 2 + 6 = 8
        // bytes.
        EXPECT_EQ(quoted_size(in), out.size()) << out;
    }
    EXPECT_EQ(quoted_size(""), 2u);
}

TEST(Writer, QuotedSizeMatchesTheWrittenTextForEveryByteAtEveryPlace) {
    // Texts are measured a word at a time: each byte value at each place of
    // a text spanning two words and a tail, once alone and once beside a quote.
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t at = 0; at < 19; ++at) {
            for (const bool with_quote : {false, true}) {
                std::string text = "abcdefghijklmnopqrs";
                text[at] = static_cast<char>(byte);
                // The quote lands five places on, wrapping round: at=16 gives 21 % 19 = 2. Five is
                // not a multiple of 19, so the quote cannot overwrite the byte under test.
                if (with_quote) text[(at + 5) % text.size()] = '"';
                std::string written;
                // The text is appended to an empty string, so its size is exactly that of the
                // literal. Bytes from 0x80 up are not valid UTF-8 on their own here, yet the
                // measured and written sizes must still agree.
                append_quoted(written, text);
                ASSERT_EQ(quoted_size(text), written.size()) << byte << " at " << at;
            }
        }
    }
}

// Short texts held inside a value take a path of their own in the free
// writers: every byte value at every place of every short length, as a string
// and as a key, comes out as the literal the writer gives any text.
TEST(Writer, ShortTextsOfEveryLengthWithEveryByteAtEveryPlace) {
    // The positions over all lengths add up to 1 + 2 + ... + 17 = 153, so 153 * 256 = 39168 texts
    // are tried, each as a string and as a key.
    for (std::size_t length = 1; length <= 17; ++length) {
        for (int byte = 0; byte < 256; ++byte) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text = std::string("abcdefghijklmnopq").substr(0, length);
                text[at] = static_cast<char>(byte);
                std::string literal;
                // The lossy form is the reference because a lone byte from 0x80 up is invalid
                // UTF-8, which the free writers replace.
                append_quoted_lossy(literal, text);
                ASSERT_EQ(write_compact(Value(text)), literal) << byte << " at " << at << " of " << length;
                ASSERT_EQ(write_compact(Value(Object{{text, 1}})), "{" + literal + ":1}") << byte << " at " << at;
            }
        }
    }
    EXPECT_EQ(write_compact(Value(Array{"", "x", std::string(15, 'y')})), "[\"\",\"x\",\"" + std::string(15, 'y') + "\"]");
}

TEST(Writer, KeysAreEscapedLikeStrings) {
    EXPECT_EQ(write_compact(Value(Object{{"a\"b", 1}})), R"({"a\"b":1})");
}

TEST(Writer, PathThatIsNotUtf8FailsTheWholeWrite) {
    // The calls after the bad path still run and the object is still closed. The failure surfaces
    // at finish, so callers need not check after each call.
    Writer w;
    w.begin_object();
    w.key("path");
    w.path("/media/\xFF.mov");
    w.end_object();
    auto text = std::move(w).finish();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(text.error().has_position());

    // A second writer is needed because finish consumes the one it is called on. This one also
    // shows that a path may be the whole document.
    Writer ok;
    ok.path("/media/caf\xC3\xA9.mov");
    EXPECT_EQ(std::move(ok).finish().value(), "\"/media/caf\xC3\xA9.mov\"");
}

TEST(Writer, StringOrKeyThatIsNotUtf8FailsTheWholeWrite) {
    const std::pair<const char*, std::string> bad[] = {
        {"lone continuation byte", "a\x80z"},
        {"overlong form of '/'", "\xC0\xAF"},
        {"overlong three-byte form", "\xE0\x80\xAF"},
        {"surrogate U+D800 in UTF-8", "x\xED\xA0\x80"},
        {"truncated sequence at the end", "caf\xC3"},
        {"truncated sequence in the middle", "\xE2\x82z"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"byte that never occurs", "\xFF"},
    };
    for (const auto& [what, text] : bad) {
        // Through a value, as write_compact would take it, and as a key.
        for (const Value& v : {Value(Object{{"name", Array{1, text}}}), Value(Object{{text, 1}})}) {
            for (const Layout layout : {Layout::Compact, Layout::Pretty}) {
                Writer w(layout);
                w.value(v);
                auto written = std::move(w).finish();
                ASSERT_FALSE(written.has_value()) << what;
                EXPECT_EQ(written.error().kind(), ErrorKind::Write) << what;
                EXPECT_EQ(written.error().text(), "string contains invalid UTF-8 characters") << what;
            }
        }
        // A writer whose text is taken anyway has it repaired: it reads back.
        for (const bool as_key : {false, true}) {
            Writer w;
            w.begin_object();
            w.key(as_key ? text : std::string("k"));
            w.string(as_key ? std::string("v") : text);
            w.end_object();
            EXPECT_TRUE(w.failed()) << what;
            const std::string taken = std::move(w).take();
            EXPECT_TRUE(parse_value(taken).has_value()) << what << ": " << taken;
        }
    }
}

// Texts that are not UTF-8, each with its literal as written: every maximal
// invalid subpart becomes one U+FFFD, as utf8::lossy has it.
struct BadText {
    // A label that is printed when a check on this entry fails.
    const char* what;
    std::string bytes;
    // Holds the body of the written literal without its quotes, so JSON escapes are already
    // applied: a tab in bytes appears here as a backslash and a t.
    std::string repaired;
};

// The number of replacements depends on how much of a sequence could still have been valid. F0 9F
// 98 is a proper start cut short and yields one, while in E0 80 AF the 80 may not follow E0, so
// the three bytes yield three.
const BadText bad_texts[] = {
    {"lone continuation byte", "a\x80z", "a\uFFFDz"},
    {"overlong form of '/'", "\xC0\xAF", "\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
    {"surrogate U+D800 in UTF-8", "x\xED\xA0\x80", "x\uFFFD\uFFFD\uFFFD"},
    {"truncated sequence at the end", "caf\xC3", "caf\uFFFD"},
    {"truncated four-byte sequence at the end", "\xF0\x9F\x98", "\uFFFD"},
    {"truncated sequence in the middle", "\xE2\x82z", "\uFFFDz"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"byte that never occurs", "\xFF", "\uFFFD"},
    {"bad bytes among escapes and valid ones", "\t\xC3\xA9\xFF\"\x01\xF0\x9F\x8E\xAC\x80",
     "\\t\xC3\xA9\uFFFD\\\"\\u0001\xF0\x9F\x8E\xAC\uFFFD"},
    {"bad byte past sixteen plain ones", std::string(17, 'p') + "\xFE" + std::string(20, 'q'),
     std::string(17, 'p') + "\uFFFD" + std::string(20, 'q')},
};

TEST(Writer, FreeValuesWithTextThatIsNotUtf8AreWrittenRepairedAndReadBack) {
    for (const auto& [what, bytes, repaired] : bad_texts) {
        const std::string literal = "\"" + repaired + "\"";
        // The same bytes serve as key and as array element, so both must be repaired to the same
        // literal.
        const Value v(Object{{bytes, Array{bytes, 1}}});
        EXPECT_EQ(write_compact(v), "{" + literal + ":[" + literal + ",1]}") << what;
        for (const std::string& text : {write_compact(v), write_pretty(v)}) {
            ASSERT_TRUE(utf8::is_valid(text)) << what;
            auto back = parse_value(text);
            ASSERT_TRUE(back.has_value()) << what << ": " << back.error();
            // The parsed text is compared with the result of utf8::lossy, not with repaired,
            // because parsing has undone the escapes that repaired contains.
            const std::string fixed = utf8::lossy(bytes);
            EXPECT_EQ(*back, Value(Object{{fixed, Array{fixed, 1}}})) << what;
        }
    }
}

// The free writers cannot fail: text that is not UTF-8 comes out with each bad
// sequence as U+FFFD, in strings and keys at any depth, and reads back.
TEST(Writer, FreeWritersReplaceTextThatIsNotUtf8) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"a\x80z", "a" + r + "z"},
        {"\xC0\xAF", r + r},
        {"caf\xC3", "caf" + r},
        {"\xE2\x82z", r + "z"},
        {"x\xED\xA0\x80", "x" + r + r + r},
        {"\xFF", r},
    };
    for (const auto& [bad, replaced] : cases) {
        // The valid member beside the bad ones must come through unchanged, while the bad text
        // sits in an array, in a nested key and in that key's value.
        const Value v(Object{{"ok", "caf\xC3\xA9"}, {"list", Array{1, bad, Object{{bad, bad}}}}});
        const Value expected(
            Object{{"ok", "caf\xC3\xA9"}, {"list", Array{1, replaced, Object{{replaced, replaced}}}}});
        for (const std::string& text : {write_compact(v), write_pretty(v)}) {
            auto back = parse_value(text);
            // The streamed error is evaluated just when the assertion fails, so error() is not
            // called on a result that holds a value.
            ASSERT_TRUE(back.has_value()) << back.error() << " " << replaced;
            EXPECT_EQ(*back, expected) << replaced;
        }
    }
    // Two keys that differ only in their bad bytes become one; the later one's value stays.
    EXPECT_EQ(write_compact(Value(Object{{"k\x80", 1}, {"k\xFF", 2}})), "{\"k" + r + "\":2}");
}

TEST(Writer, UnicodeOfEveryPlaneRoundTrips) {
    // The entries sit on the edges of the encoding: the first and last code points of two bytes,
    // the first and last of three, and U+D7FF and U+E000, which enclose the surrogates. The empty
    // text is tried as a key too.
    const std::string good[] = {
        "",
        "plain ASCII \x7f",
        "\xC2\x80\xDF\xBF",                  // U+0080, U+07FF
        "\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF",  // U+0800, U+D7FF, U+E000, U+FFFF
        "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",                  // BMP letters
        "\xF0\x90\x80\x80 \xF0\x9F\x8E\xAC",  // plane 1
        "\xF0\xA0\x80\x80",                  // plane 2
        "\xF3\xA0\x80\x81",                  // plane 14
        "\xF4\x8F\xBF\xBF",                  // U+10FFFF, plane 16
    };
    for (const auto& text : good) {
        const Value v(Object{{text, Array{text}}});
        // A Writer is used here because its finish reports text it rejects. The free writers would
        // replace such text and hide the reason for a mismatch.
        Writer w;
        w.value(v);
        auto written = std::move(w).finish();
        ASSERT_TRUE(written.has_value()) << written.error();
        auto back = parse_value(*written);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, v);
    }
}

TEST(Writer, IntegersUpTo128Bits) {
    Writer w;
    w.begin_array();
    w.u64(18446744073709551615ULL);
    // The smallest i64 is spelled as a subtraction because 9223372036854775808 without its sign
    // does not fit a signed 64-bit literal.
    w.i64(-9223372036854775807LL - 1);
    // The shift is done unsigned, since 2^127 does not fit the signed type. After subtracting 1
    // the value is the largest i128 and can be converted.
    w.i128(static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1));
    w.end_array();
    EXPECT_EQ(w.text(), "[18446744073709551615,-9223372036854775808,170141183460469231731687303715884105727]");
}

TEST(Writer, FloatsAtBothWidthsAndNonFiniteAsNull) {
    Writer w(Layout::Pretty);
    w.begin_object();
    w.key("a");
    // A whole number written as a float keeps a decimal part, so 24 becomes 24.0 and reads back as
    // a float.
    w.f64(24);
    w.key("b");
    // The shortest digits must be chosen at 32-bit width. Widened to double first, 0.1f would
    // print as 0.10000000149011612.
    w.f32(0.1f);
    w.key("c");
    w.f64(std::numeric_limits<double>::quiet_NaN());
    w.end_object();
    EXPECT_EQ(w.text(), "{\n  \"a\": 24.0,\n  \"b\": 0.1,\n  \"c\": null\n}");
}

// Levels past those a writer keeps inside itself must close with the same
// commas and indentation as shallow ones.
TEST(Writer, DeepNestingWritesEveryLevel) {
    // One step of depth adds an object and an array, so depth 12 means 24 open containers. At two
    // spaces for each, the innermost null is indented by 48.
    for (const int depth : {1, 11, 12, 13, 40}) {
        Value v(nullptr);
        std::string want = "null";
        // The value and the expected text grow together from the inside out, so the outermost
        // array starts with 0. Depth 1 gives {"a":[0,null,true]}. The trailing true forces a comma
        // after each nested value has closed.
        for (int i = depth - 1; i >= 0; --i) {
            v = Value(Object{{"a", Array{i, std::move(v), true}}});
            want = "{\"a\":[" + std::to_string(i) + "," + want + ",true]}";
        }
        EXPECT_EQ(write_compact(v), want) << depth;
        const std::string pretty = write_pretty(v);
        EXPECT_EQ(write_compact(parse_value(pretty).value()), want) << depth;
        // The innermost value sits one indent step per open container deep.
        EXPECT_NE(pretty.find("\n" + std::string(static_cast<std::size_t>(depth) * 4, ' ') + "null"), std::string::npos)
            << depth;
    }
}

TEST(Writer, LongContainersWhoseEvenlySpreadMembersAreShortAreWrittenWhole) {
    // The writer sizes its text from a sample of a long container's members;
    // here every member the sample could see is short and the rest are long,
    // in an array and an object, at the top and one level down.
    for (const std::size_t count : {33u, 100u, 1000u, 4096u}) {
        Array items;
        Object members;
        std::string want_items = "[";
        std::string want_members = "{";
        std::set<std::size_t> seen;
        // These are the 16 evenly spread indexes. For 33 members they are 0, 2, 4 and so on up to
        // 30. If the writer's choice of sample changes, this formula must follow or the long
        // members will no longer be hidden from it.
        for (std::size_t k = 0; k < 16; ++k) seen.insert(k * count / 16);
        for (std::size_t i = 0; i < count; ++i) {
            const bool shortish = seen.contains(i);
            // The long texts have 200 to 206 bytes and a letter taken from i, so a lost, repeated
            // or swapped member changes the output.
            const std::string text = shortish ? "s" : std::string(200 + i % 7, static_cast<char>('a' + i % 26));
            items.push_back(Value(text));
            // Zero padding makes byte order equal to number order. Without it k10 would sort
            // before k2, and the expected text, built in counting order, would not match the
            // sorted object.
            const std::string key = fmt::format("k{:05}", i);
            members.insert_or_assign(key, Value(text));
            want_items += (i ? ",\"" : "\"") + text + "\"";
            want_members += (i ? ",\"" : "\"") + key + "\":\"" + text + "\"";
        }
        want_items += "]";
        want_members += "}";
        EXPECT_EQ(write_compact(Value(items)), want_items) << count;
        EXPECT_EQ(write_compact(Value(members)), want_members) << count;
        const std::string nested = write_compact(Value(Array{Value(Object{{"m", Value(members)}}), Value(items)}));
        EXPECT_EQ(nested, "[{\"m\":" + want_members + "}," + want_items + "]") << count;
        EXPECT_EQ(write_compact(parse_value(write_pretty(Value(members))).value()), want_members) << count;
    }
}

TEST(Writer, NonFiniteNumberInsideAnArrayNamesTheEnclosingMember) {
    Writer w;
    w.begin_object();
    w.key("outer");
    w.begin_object();
    w.key("points");
    w.begin_array();
    // Infinity fails here, whereas f64 above turns a NaN into null. The array element has no key
    // of its own, so the message uses the nearest one, points, and not outer.
    w.required_f64(1.0 / 0.0);
    w.end_array();
    w.end_object();
    w.end_object();
    auto text = std::move(w).finish();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().text(), "number `points` is not finite");
}

// The members are set in declaration order by the braces in the test below, so Sample{"a", 0.5}
// means name, then gain.
struct Sample {
    std::string name;
    double gain = 0;
};

const RecordDescription<Sample>& sample_record() {
    // The table and the description are static, so the reference returned stays valid after the
    // call. Members are written in table order, not sorted: name comes before gain.
    static const Field<Sample> fields[] = {
        field<Sample, &Sample::name, kind::String>("name"),
        field<Sample, &Sample::gain, kind::F64>("gain"),
    };
    static const RecordDescription<Sample> d{"Sample", fields};
    return d;
}

TEST(AppendRecord, WritesAfterTheTextAndLeavesItAsItWasOnFailure) {
    std::string out = "head:";
    ASSERT_TRUE(append_record(out, Layout::Compact, Sample{"a", 0.5}, sample_record()).has_value());
    EXPECT_EQ(out, R"(head:{"name":"a","gain":0.5})");
    // The pretty record follows the previous text directly, with no separator, and its indentation
    // starts from zero whatever stands before it.
    ASSERT_TRUE(append_record(out, Layout::Pretty, Sample{"b", 1}, sample_record()).has_value());
    EXPECT_EQ(out, "head:{\"name\":\"a\",\"gain\":0.5}{\n  \"name\": \"b\",\n  \"gain\": 1.0\n}");

    const std::string before = out;
    // The NaN is in the second field, so the failure comes after name has had its turn. The
    // comparison with before shows that nothing of the partial record remains.
    auto failed = append_record(out, Layout::Compact, Sample{"c", 0.0 / 0.0}, sample_record());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "number `gain` is not finite");
    EXPECT_EQ(out, before);
}

}  // namespace
}  // namespace ve_core::json
