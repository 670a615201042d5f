// Lists reserve room from a count made on a bounded look-ahead. The count is
// only a size: reading gives the same values and the same errors whatever it
// says, and it never promises more elements than the list holds.
#include "ve_core/json/primitives.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/value.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace ve_core::json {
namespace {

// A list of `n` records of about 100 bytes, each holding a short list and
// strings with commas, brackets, escaped quotes and backslashes.
std::string record_list(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += ",\n ";
        out += fmt::format(R"({{"word":"w{}, [x]","tag":"q\"}}\\","at":[{}, {}.5],"n":{{}}}})", i, i, i);
    }
    out += "]";
    return out;
}

std::size_t hint_of(std::string_view text) {
    Reader r(text);
    if (!r.begin_array("a sequence")) return static_cast<std::size_t>(-1);
    return r.element_count_hint();
}

TEST(ListSizeHint, CountsTheElementsOfListsThatCloseWithinTheLookAhead) {
    const std::string escapes = R"(["a,b", "c\"],[d", "e\\", "\\\"]", [1,[2,3]], {"k":[4,5],"l":"}"}, 6])";
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"[]", 0},
        {"[ \n ]", 0},
        {"[1]", 1},
        {"[1, 2 ,3]", 3},
        {escapes, 7},
        {R"(["\\\\\\", "x"])", 2},
        // Past the former 4 KiB look-ahead: counted whole, so read in one allocation.
        {record_list(300), 300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hint_of(c.text), c.count) << c.text.substr(0, 80);
        auto tree = parse_value(c.text);
        ASSERT_TRUE(tree.has_value()) << c.text.substr(0, 80);
        EXPECT_EQ(tree->as_array().size(), c.count);
    }
}

TEST(ListSizeHint, ListsLongerThanTheLookAheadGiveALowerBound) {
    const std::string long_string(100'000, 's');
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {
        {record_list(5'000), 5'000},
        {"[\"" + long_string + "\", 1, 2]", 3},
        {"[[" + std::string(100'000, '1') + "], 1]", 2},
        // Unfinished: the count is still only what was seen.
        {"[1, 2, \"x,y", 2},
        {"[1, 2", 2},
    };
    for (const auto& c : cases) {
        const std::size_t hint = hint_of(c.text);
        EXPECT_LE(hint, c.count) << c.text.substr(0, 80);
    }
    EXPECT_GT(hint_of(record_list(5'000)), 300u);
}

TEST(ListSizeHint, LongListsReadAsTheyAreWritten) {
    for (const std::size_t n : {std::size_t{40}, std::size_t{300}, std::size_t{5'000}}) {
        std::string strings = "[";
        std::string pairs = "[";
        std::vector<std::string> want_strings;
        std::vector<std::pair<double, double>> want_pairs;
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) {
                strings += ',';
                pairs += ',';
            }
            want_strings.push_back(fmt::format("s{},\"]\\", i));
            strings += fmt::format(R"("s{},\"]\\")", i);
            want_pairs.emplace_back(static_cast<double>(i), static_cast<double>(i) + 0.25);
            pairs += fmt::format("[{}, {}.25]", i, i);
        }
        strings += "]";
        pairs += "]";
        Reader rs(strings);
        auto got_strings = read_json_string_list(rs);
        ASSERT_TRUE(got_strings.has_value()) << got_strings.error().text();
        EXPECT_EQ(*got_strings, want_strings);
        Reader rp(pairs);
        auto got_pairs = read_json_f64_pair_list(rp);
        ASSERT_TRUE(got_pairs.has_value()) << got_pairs.error().text();
        EXPECT_EQ(*got_pairs, want_pairs);
    }
}

TEST(ListSizeHint, ErrorsDeepInLongListsAreTheReadersOwn) {
    // The same faults, near the start and far past the look-ahead.
    for (const std::size_t at : {std::size_t{3}, std::size_t{30'000}}) {
        std::string head = "[";
        for (std::size_t i = 0; i < at; ++i) head += "\"abcdef\",";
        const struct {
            std::string text;
            std::string error;
        } cases[] = {
            {head + "\"x\" \"y\"]", "expected `,` or `]`"},
            {head + "]", "trailing comma"},
            {head + "\"x\"", "EOF while parsing a list"},
            {head + "5]", "invalid type: integer `5`, expected a string"},
        };
        for (const auto& c : cases) {
            Reader r(c.text);
            auto got = read_json_string_list(r);
            ASSERT_FALSE(got.has_value());
            EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
            // Where the tree reader also fails, it fails at the same place.
            if (auto tree = parse_value(c.text); !tree.has_value()) {
                EXPECT_EQ(got.error().text(), tree.error().text());
            }
        }
    }
}

}  // namespace
}  // namespace ve_core::json
