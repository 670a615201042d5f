/*
 * Tests String, a 16-byte text type that keeps short texts inside the object and longer ones
 * outside it, with a std::string holding those from boxed_from bytes up. The sizes used sit on
 * both sides of these limits, since that is where the way of holding a text changes. expect_holds
 * checks the visible state, and a long run of random edits compares String with a std::string
 * given the same steps. Other tests follow a buffer's address to see whether a move hands it on,
 * or look at the strings that parsing makes.
 */
#include "ve_core/json/string.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>

namespace ve_core::json {
namespace {

// The text, its size and the zero byte after it, as a std::string would hold them.
void expect_holds(const String& s, const std::string& want, const std::string& where) {
    // A failed ASSERT leaves this helper but not its caller, so a caller that must stop has to ask
    // for the failure itself, as the random edit test does.
    ASSERT_EQ(s.size(), want.size()) << where;
    EXPECT_EQ(std::string_view(s), want) << where;
    // Reads one byte past the text, which must be there even when the text fills the inline space.
    EXPECT_EQ(s.c_str()[s.size()], '\0') << where;
    EXPECT_EQ(s.empty(), want.empty()) << where;
    EXPECT_GE(s.capacity(), s.size()) << where;
}

// Neighbouring bytes differ and the letters repeat after 26, so a text shifted by a few places or
// cut short does not compare equal.
std::string text_of(std::size_t n, char first) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char>(first + static_cast<char>(i % 26)));
    return t;
}

TEST(JsonString, HoldsTextsOnBothSidesOfTheInlineLimit) {
    EXPECT_EQ(sizeof(String), 16u);
    constexpr std::size_t limit = String::inline_capacity;
    struct Case {
        std::size_t size;
        bool inline_;
    };
    const Case cases[] = {{0, true},           {1, true},       {limit - 1, true},
                          {limit, true},       {limit + 1, false}, {200, false},
                          {String::boxed_from - 1, false},      {String::boxed_from, false},
                          {5000, false}};
    for (const auto& c : cases) {
        const std::string want = text_of(c.size, 'a');
        const std::string where = "size " + std::to_string(c.size);
        const String from_literal(want.c_str());
        const String from_string(want);
        // Braces are needed here: with parentheses the line would declare a function taking a
        // std::string_view.
        const String from_view{std::string_view(want)};
        for (const String* s : {&from_literal, &from_string, &from_view}) {
            expect_holds(*s, want, where);
            // The capacity tells where the text lives: an inline one reports exactly
            // inline_capacity, while a text held elsewhere is longer than that and so must report
            // more.
            EXPECT_EQ(s->capacity() == String::inline_capacity, c.inline_) << where;
        }
        String copy(from_string);
        expect_holds(copy, want, where + " copy");
        // A copy has storage of its own at every size; sharing a buffer would let an edit of one
        // show in the other.
        EXPECT_NE(copy.data(), from_string.data()) << where;
        String moved(std::move(copy));
        expect_holds(moved, want, where + " moved");
        // A moved-from String is promised to be empty, which is more than the unspecified state
        // the standard library leaves for its own types. The steps of EditsMatchStdString rely on
        // it.
        expect_holds(copy, "", where + " moved-from");
        EXPECT_EQ(moved.str(), want);
    }
}

// The bytes start with zero, so finding the length by searching for a terminator would give 0. The
// sizes 3, 23 and 256 cover inline and longer texts.
TEST(JsonString, KeepsEmbeddedZerosAndEveryByteValue) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    for (std::size_t n : {std::size_t{3}, std::size_t{23}, std::size_t{256}}) {
        const std::string want = bytes.substr(0, n);
        String s{std::string_view(want)};
        expect_holds(s, want, "bytes " + std::to_string(n));
        String t;
        t = std::string_view(want);
        EXPECT_EQ(t, want);
    }
}

// Every editing call against std::string on seeded random steps: texts cross
// the inline limit both ways, and appends and assignments take views of the
// text being edited.
TEST(JsonString, EditsMatchStdString) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 300; ++round) {
        String s;
        std::string oracle;
        String other;
        std::string other_oracle;
        for (int step = 0; step < 40; ++step) {
            const std::string piece = text_of(rng() % 40, static_cast<char>('A' + rng() % 20));
            const std::string where = "round " + std::to_string(round) + " step " + std::to_string(step);
            switch (rng() % 14) {
                case 0: s = piece; oracle = piece; break;
                case 11: {
                    // Past the size from which texts are held in a std::string.
                    const std::string big = text_of(String::boxed_from + rng() % 64, 'a');
                    s = big;
                    oracle = big;
                    break;
                }
                case 12: {
                    // Calling str() on an rvalue takes the text out and leaves s empty, which is
                    // why the oracle is cleared too.
                    other = String(std::move(s).str());
                    other_oracle = oracle;
                    oracle.clear();
                    break;
                }
                case 13: {
                    // A text of a parsed document, cut from the document's
                    // slab, outliving the document.
                    auto parsed = parse_value(write_compact(Value(Array{piece, 1})));
                    ASSERT_TRUE(parsed.has_value());
                    // `parsed` dies at the end of this case, but s is checked after it and edited
                    // in later steps, so the moved text must not depend on the document's memory.
                    s = std::move(parsed->as_array()[0].as_string());
                    oracle = piece;
                    break;
                }
                case 1: s.append(piece); oracle.append(piece); break;
                case 2: {
                    // A part of its own text.
                    const std::size_t from = oracle.empty() ? 0 : rng() % oracle.size();
                    // The length runs from 0 to what is left after `from`; an empty text is
                    // handled apart because rng() % 0 is undefined.
                    const std::size_t n = oracle.empty() ? 0 : rng() % (oracle.size() - from + 1);
                    // The view points into s itself, so append must still read it correctly when
                    // growing moves the text to a new buffer. The oracle appends a separate copy.
                    s.append(std::string_view(s).substr(from, n));
                    oracle.append(oracle.substr(from, n));
                    break;
                }
                case 3: {
                    const std::size_t from = oracle.empty() ? 0 : rng() % oracle.size();
                    // Source and destination overlap here, as the tail of the text moves to its
                    // own front.
                    s.assign(std::string_view(s).substr(from));
                    oracle = oracle.substr(from);
                    break;
                }
                case 4: s.push_back('#'); oracle.push_back('#'); break;
                case 5: s.clear(); oracle.clear(); break;
                // Has no matching oracle step: reserving room must leave the text as it was.
                case 6: s.reserve(rng() % 80); break;
                case 7: {
                    String copy(s);
                    s = copy;
                    break;
                }
                // `other` copies s just before s grows, so a buffer shared by the two would show
                // up in the check of `other` below.
                case 8: other = s; other_oracle = oracle; s += piece; oracle += piece; break;
                case 9: s.swap(other); std::swap(oracle, other_oracle); break;
                default: {
                    // Swaps the two by three moves, two of which assign into an object that was
                    // just moved from.
                    String moved(std::move(other));
                    other = std::move(s);
                    s = std::move(moved);
                    std::swap(oracle, other_oracle);
                    break;
                }
            }
            expect_holds(s, oracle, where);
            expect_holds(other, other_oracle, where + " other");
            // Ends the test at the first difference, as each later step would build on the wrong
            // text and report it again.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A text handed over as a std::string goes back out as the same buffer, so
// a record reading a value built from one moves the text instead of copying it.
TEST(JsonString, TakesAndGivesBackAStdStringsBuffer) {
    // 24 is more than the usual standard libraries keep inside a std::string, so from there on the
    // text has a heap buffer whose address can be followed.
    for (std::size_t n : {std::size_t{10}, std::size_t{24}, std::size_t{100}, String::boxed_from + 1}) {
        const std::string where = "size " + std::to_string(n);
        std::string text = text_of(n, 'a');
        const std::string want = text;
        const char* buffer = text.data();
        String s(std::move(text));
        expect_holds(s, want, where);
        // Up to the inline limit the bytes are copied into the object, so the address is expected
        // to stay the same only above it.
        const bool heap = n > String::inline_capacity;
        if (heap) {
            EXPECT_EQ(s.data(), buffer) << where;
        }
        std::string back = std::move(s).str();
        EXPECT_EQ(back, want) << where;
        if (heap) {
            EXPECT_EQ(back.data(), buffer) << where;
        }
        expect_holds(s, "", where + " given back");

        // A copy taken from a view: the long one is a std::string of its own.
        String copy{std::string_view(want)};
        const char* held = copy.data();
        std::string out = std::move(copy).str();
        EXPECT_EQ(out, want) << where;
        // Built from a view, a String has no std::string to keep. Below boxed_from its bytes must
        // be copied out into a new one; from boxed_from on it made a std::string itself and can
        // hand that over, buffer and all.
        EXPECT_EQ(out.data() == held, n >= String::boxed_from) << where;
    }
}

// The order must be that of unsigned bytes: "\xC3\xA9" comes after "\x7F", though a signed char
// would put 0xC3 below zero. The two long words differ only in a final "a", so the one that is a
// prefix must sort first.
TEST(JsonString, ComparesWithEveryStringFormByteWise) {
    const std::string words[] = {"", "a", "ab", "b", "B", "\xC3\xA9", "\x7F", std::string(30, 'k'), std::string(30, 'k') + "a"};
    for (const auto& x : words) {
        for (const auto& y : words) {
            const String sx(x);
            const String sy(y);
            const auto want = x <=> y;
            EXPECT_EQ(sx <=> sy, want) << x << " " << y;
            EXPECT_EQ(sx <=> y, want);
            EXPECT_EQ(sx <=> std::string_view(y), want);
            EXPECT_EQ(sx <=> y.c_str(), want);
            EXPECT_EQ(sx == sy, x == y);
            EXPECT_EQ(sx == y, x == y);
            EXPECT_EQ(y == sx, x == y);
            EXPECT_EQ(std::string_view(y) == sx, x == y);
            EXPECT_EQ(sx != y.c_str(), x != y);
            EXPECT_EQ(y.c_str() == sx, x == y);
        }
    }
    std::ostringstream os;
    os << String("shown");
    EXPECT_EQ(os.str(), "shown");
}

// Parsed strings take no allocation up to the inline limit, escapes included,
// and a longer one takes exactly its size.
TEST(JsonString, ParsedStringsAreInlineUpToTheLimit) {
    struct Case {
        const char* text;
        std::string want;
        bool inline_;
    };
    // The lengths in the table are counted for a limit of 15; with another limit the cases would
    // no longer sit at its edge.
    static_assert(String::inline_capacity == 15);
    std::string accents;
    // Seven two-byte letters make 14 bytes, so one quote more reaches the limit of 15 and an
    // eighth letter passes it with 16. Written as escapes they take 42 characters, so the choice
    // must follow the decoded size, not the source's.
    for (int i = 0; i < 7; ++i) accents += "\xC3\xA9";
    const Case cases[] = {
        {R"("")", "", true},
        {R"("abcdefghijklmno")", "abcdefghijklmno", true},
        {R"("abcdefghijklmnop")", "abcdefghijklmnop", false},
        {R"("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"")", accents + "\"", true},
        {R"("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")", accents + "\xC3\xA9", false},
        {R"("\ud83d\ude00 tab\t and \\ more text past the limit")", "\xF0\x9F\x98\x80 tab\t and \\ more text past the limit",
         false},
    };
    for (const auto& c : cases) {
        auto v = parse_value(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        const String& s = v->as_string();
        EXPECT_EQ(s, c.want) << c.text;
        EXPECT_EQ(s.capacity() == String::inline_capacity, c.inline_) << c.text;
        if (!c.inline_) {
            EXPECT_EQ(s.capacity(), s.size()) << c.text;
        }
        EXPECT_EQ(parse_value(write_compact(*v)).value(), *v) << c.text;
    }
}

// Edits through references into the object must cross the limit both ways: "short" grows from 5 to
// 35 bytes and 40 bytes shrink to "tiny". The members are written in key order, not in the order
// they were added.
TEST(JsonString, ValueTextEditsInPlaceAndWritesBack) {
    Value v(Object{{"name", "short"}, {"long", std::string(40, 'x')}});
    v.as_object()["name"].as_string().append(" and now past the inline limit");
    v.as_object()["long"].as_string() = "tiny";
    v.as_object()["view"] = Value(std::string_view("from a view"));
    EXPECT_EQ(write_compact(v), R"({"long":"tiny","name":"short and now past the inline limit","view":"from a view"})");
    EXPECT_EQ(v.find("name")->as_string().str(), "short and now past the inline limit");
    // A Value is no larger than the String it can hold, so a field added to either type breaks
    // this size.
    EXPECT_EQ(sizeof(Value), 16u);
}

}  // namespace
}  // namespace ve_core::json
