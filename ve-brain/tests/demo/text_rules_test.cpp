/*
 * Checks string rules against tables of inputs and expected results, streaming the input on
 * failure so that the broken row can be found.
 */
#include "ve_brain/demo/text_rules.hpp"

#include <gtest/gtest.h>

namespace ve_brain::demo {
namespace {

TEST(TextRules, HumanizesPackageNames) {
    // At most one trailing suffix goes, so orbit-web-app loses -app and keeps Web. The match minds
    // case, and a name that is only a suffix stays as it is rather than becoming empty.
    const std::pair<const char*, const char*> cases[] = {
        {"web-app", "Web"},        {"my_cool-project-web", "My Cool Project"}, {"@acme/orbit-web", "Orbit"},
        {"-web", "-web"},          {"\xc3\x9ftudio-app", "SStudio"},            {" my  app ", "My App"},
        {"orbit-marketing", "Orbit"}, {"orbit-web-app", "Orbit Web"},           {"Orbit-WEB", "Orbit WEB"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(humanize_package_name(in), out) << in;
}

TEST(TextRules, CleansMarkdownInline) {
    // A link shrinks to its label only when its brackets and parentheses are complete and in
    // order; otherwise the text stays whole.
    const std::pair<const char*, const char*> cases[] = {
        {"**Fast** `builds`", "Fast builds"},
        {"[Docs](https://d.example) now", "Docs now"},
        {"![Logo](l.png)", "!Logo"},
        {"*Plan*", "Plan"},
        {"[x](y", "[x](y"},
        {"see [a](b) and [c](d)", "see a and c"},
        {"](x) [y", "](x) [y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_markdown_inline(in), out) << in;
}

TEST(TextRules, ReadsTokenStatements) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    // The nested row yields the key 500, not brand, because the pair inside the brace wins. A null
    // key marks text that must give no statement.
    const Case cases[] = {
        {"  --primary: #3B82F6", "--primary", "#3B82F6"},
        {"brand: { 500: '#123456' }", "500", "#123456"},
        {"font-family: 'Inter', sans-serif", "font-family", "Inter', sans-serif"},
        {"\"radius\": \"0.5rem\",", "radius", "0.5rem"},
        {":root {", nullptr, nullptr},
        {"no colon here", nullptr, nullptr},
        {"key:", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto st = read_token_statement(c.text);
        if (c.key == nullptr) {
            EXPECT_FALSE(st) << c.text;
            continue;
        }
        ASSERT_TRUE(st) << c.text;
        EXPECT_EQ(st->key, c.key);
        EXPECT_EQ(st->value, c.value);
    }
}

TEST(TextRules, TellsColoursAndRadii) {
    // Hex colours need 3, 4, 6 or 8 digits, so #abcde with five fails below.
    for (const char* yes : {"#abc", "#abcd", "#ABCDEF12", "#a1b2c3", "rgb(1 2 3)", "HSLA(1,2%,3%,0.5)", "oklch(0.7 0.1 200)"}) {
        EXPECT_TRUE(is_colour_value(yes)) << yes;
    }
    for (const char* no : {"#abcde", "#ggg", "#", "red", "rgb", "var(--x)"}) EXPECT_FALSE(is_colour_value(no)) << no;
    for (const char* yes : {"12px", "0.75rem", "1em", "50%", "-1.5e2px", ".5rem", "3.rem"}) {
        EXPECT_TRUE(is_radius_value(yes)) << yes;
    }
    // 1e+px lacks exponent digits, 12 lacks a unit, and 1.2.3px has two points.
    for (const char* no : {"calc(0.5rem - 1px)", "px", "1e+px", "full", "12", "1.2.3px", "--1px"}) {
        EXPECT_FALSE(is_radius_value(no)) << no;
    }
}

}  // namespace
}  // namespace ve_brain::demo
