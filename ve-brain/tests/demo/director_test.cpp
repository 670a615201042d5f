/*
 * Checks the two ends of storyboard creation: the prompt pair built from a product brief, and the
 * parser that turns a model's free-form reply into scenes. The parsing tests feed reply texts to
 * parse_storyboard and compare either the scenes or the full error text, so wording, column
 * numbers and the echoed JSON are all part of the contract. The shared board text and
 * board_scenes() describe the same three scenes and must be changed together. Nothing here calls a
 * model; the replies are string literals or strings built in the tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/prompts.hpp"

namespace {

using namespace ve_brain::demo;
using Parsed = ve_core::expected<std::vector<Scene>, std::string>;

// Starts at 1 because the last line has no newline after it: a text with 18 newlines counts as 19
// lines.
std::size_t line_count(std::string_view text) {
    std::size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

// Size, line count and a few fragments pin the prompt without repeating it whole. The size is in
// bytes, so each dash or ≤ sign adds three in UTF-8. Any edit to the prompt, even of one
// character, normally means updating these numbers as well.
TEST(DirectorPrompt, SystemPromptIsTheFixedText) {
    EXPECT_EQ(director_system_prompt.size(), 1454u);
    EXPECT_EQ(line_count(director_system_prompt), 19u);
    EXPECT_NE(director_system_prompt.back(), '\n');
    EXPECT_TRUE(director_system_prompt.starts_with("You are the director for an automated product-demo video tool.\n"));
    EXPECT_NE(director_system_prompt.find("30\u201360 second demo"), std::string_view::npos);
    EXPECT_NE(director_system_prompt.find("(\u2264 18 words"), std::string_view::npos);
    EXPECT_NE(director_system_prompt.find("in the brief \u2014 use"), std::string_view::npos);
    EXPECT_NE(director_system_prompt.find("\n  \"scenes\": [\n    { \"id\": 1, \"kind\": \"title\""),
              std::string_view::npos);
    EXPECT_TRUE(director_system_prompt.ends_with("\n}\nkind is exactly one of: \"title\", \"screen\", \"cta\"."));
}

TEST(DirectorPrompt, UserPromptQuotesTheBrief) {
    ProductBrief brief;
    brief.name = "Acme";
    brief.tagline = "Ship \"faster\"";
    brief.features = {"Search"};
    const auto prompts = director_prompt(brief);
    EXPECT_EQ(prompts.system, director_system_prompt);
    // brief_json appears on both sides of this comparison, so it proves only the framing around
    // the brief. The next check looks for the escaped quotes literally and so covers the JSON
    // itself.
    EXPECT_EQ(prompts.user, "Product brief:\n" + *brief_json(brief) + "\n\nProduce the storyboard JSON now.");
    EXPECT_NE(prompts.user.find("\"tagline\": \"Ship \\\"faster\\\"\""), std::string::npos) << prompts.user;
}

// Sets just the three members given; the texts stay absent and the interactions empty, which is
// what the parser must yield for members that are missing.
Scene scene(std::uint32_t id, SceneKind kind, float duration) {
    Scene s;
    s.id = id;
    s.kind = kind;
    s.duration_secs = duration;
    return s;
}

// The raw literals join into one line without newlines. Tests that cut this text or append it to
// others rely on that.
const char* const board =
    R"({"scenes":[{"id":1,"kind":"title","text":"Acme","subtext":"Fast","vo":"Meet Acme.","duration_secs":3.5},)"
    R"({"id":2,"kind":"screen","feature":"Search","text":"Find it","vo":"Type, click.","interactions":["type","click"],"duration_secs":6},)"
    R"({"id":3,"kind":"cta","text":"Try it","duration_secs":3.5}]})";

// The expected parse of board. Members missing from the JSON, such as vo in the third scene, must
// stay unset here too, or the comparison fails.
std::vector<Scene> board_scenes() {
    Scene title = scene(1, SceneKind::Title, 3.5f);
    title.text = "Acme";
    title.subtext = "Fast";
    title.vo = "Meet Acme.";
    Scene screen = scene(2, SceneKind::Screen, 6.0f);
    screen.feature = "Search";
    screen.text = "Find it";
    screen.vo = "Type, click.";
    screen.interactions = {"type", "click"};
    Scene cta = scene(3, SceneKind::Cta, 3.5f);
    cta.text = "Try it";
    return {title, screen, cta};
}

// Flattens a result to one string, so that an unexpected success shows up as "scenes: N" in the
// failure output instead of reading an error that isn't there.
std::string describe(const Parsed& p) {
    if (!p.has_value()) return "error: " + p.error();
    return "scenes: " + std::to_string(p->size());
}

TEST(ParseStoryboard, FindsTheObjectInTheReply) {
    // fmt turns the doubled braces into single ones, so the reply ends with {the demo}. That later
    // brace pair must not extend or replace the object found first.
    const std::string fenced = fmt::format("Here you go.\n```json\n{}\n```\nEnjoy {{the demo}}.", board);
    // The text value holds an escaped quote followed by } and {, so counting braces without
    // tracking strings would end the object too early. The vo value ends in an escaped backslash,
    // so the quote after it does close the string.
    const std::string tricky =
        R"({"scenes":[{"id":9,"kind":"cta","text":"Say \"hi\" } {","vo":"a\\","duration_secs":4}]})";
    struct Case {
        std::string name;
        std::string reply;
        std::vector<Scene> scenes;
    };
    Scene quoted = scene(9, SceneKind::Cta, 4.0f);
    quoted.text = "Say \"hi\" } {";
    quoted.vo = "a\\";
    const Case cases[] = {
        {"bare", board, board_scenes()},
        {"fenced after a sentence", fenced, board_scenes()},
        {"braces and quotes inside strings", fmt::format("Plan: {} and {{more}}", tricky), {quoted}},
        {"a second object is ignored", fmt::format(R"({}{{"scenes":[]}})", board), board_scenes()},
    };
    for (const auto& c : cases) {
        auto r = parse_storyboard(c.reply);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.scenes) << c.name;
    }
}

TEST(ParseStoryboard, Failures) {
    const std::string schema = "storyboard JSON did not match schema: ";
    // The first 80 characters end inside the first scene's vo string, right after "Meet Acme". No
    // brace has been closed by then, so the reply counts as having no object at all.
    const std::string cut = std::string(board).substr(0, 80);
    // Puts 12 characters before the members, which is the base for the expected columns. With
    // "id":-1 the number takes columns 18 and 19, and the error names 19, its last character.
    auto in_scene = [](const std::string& members) { return R"({"scenes":[{)" + members + "}]}"; };
    struct Case {
        std::string reply;
        std::string error;
    };
    // The first balanced brace pair is the one parsed, even when it is prose: {the plan} fails and
    // the valid board after it is not tried. Replies without a complete object echo the whole
    // reply, schema errors echo the extracted JSON, and an empty scene list has a message of its
    // own.
    const std::vector<Case> cases = {
        {"Here is {the plan}: " + std::string(board),
         schema + "key must be a string at line 1 column 2 \u2014 json: {the plan}"},
        {cut, "no JSON object found in director reply: " + cut},
        {"no braces", "no JSON object found in director reply: no braces"},
        {"", "no JSON object found in director reply: "},
        {R"({"text":"never closed)", std::string("no JSON object found in director reply: ") + R"({"text":"never closed)"},
        {R"({"scenes":[]})", "storyboard has no scenes"},
        {"{}", schema + "missing field `scenes` at line 1 column 2 \u2014 json: {}"},
        {in_scene(R"("id":1,"kind":"cta")"),
         schema + "missing field `duration_secs` at line 1 column 32 \u2014 json: " + in_scene(R"("id":1,"kind":"cta")")},
        {in_scene(R"("id":-1,"kind":"cta","duration_secs":3)"),
         schema + "invalid value: integer `-1`, expected u32 at line 1 column 19 \u2014 json: " +
             in_scene(R"("id":-1,"kind":"cta","duration_secs":3)")},
        {in_scene(R"("id":1.5,"kind":"cta","duration_secs":3)"),
         schema + "invalid type: floating point `1.5`, expected u32 at line 1 column 20 \u2014 json: " +
             in_scene(R"("id":1.5,"kind":"cta","duration_secs":3)")},
        {in_scene(R"("id":1,"kind":"Title","duration_secs":3)"),
         schema + "unknown variant `Title`, expected one of `title`, `screen`, `cta` at line 1 column 33 \u2014 json: " +
             in_scene(R"("id":1,"kind":"Title","duration_secs":3)")},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(parse_storyboard(c.reply)), "error: " + c.error) << c.reply;

    // Texts whose position depends on the member order: checked by their message.
    const std::pair<std::string, std::string> by_message[] = {
        {in_scene(R"("id":1,"kind":"cta","interactions":null,"duration_secs":3)"),
         "invalid type: null, expected a sequence"},
        {in_scene(R"("id":1,"kind":"cta","vo":"a","vo":"b","duration_secs":3)"), "duplicate field `vo`"},
        {in_scene(R"("id":4294967296,"kind":"cta","duration_secs":3)"), "expected u32"},
        {in_scene(R"("id":1,"kind":"cta","duration_secs":"3")"), "invalid type: string"},
        {in_scene(R"("id":1,"kind":"cta","text":5,"duration_secs":3)"), "invalid type: integer `5`"},
    };
    for (const auto& [reply, message] : by_message) {
        auto r = parse_storyboard(reply);
        ASSERT_FALSE(r.has_value()) << reply;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(r.error().rfind(schema, 0), 0u) << r.error();
        EXPECT_NE(r.error().find(message), std::string::npos) << r.error();
        EXPECT_TRUE(r.error().ends_with(" \u2014 json: " + reply)) << r.error();
    }
}

TEST(ParseStoryboard, ReadsScenesAsTheyCome) {
    // Unknown members are skipped at the top level and inside a scene. Null is accepted for the
    // four text members, whereas null interactions are an error in the Failures test.
    auto r = parse_storyboard(
        R"({"extra":[{"x":1}],"scenes":[{"id":7,"kind":"screen","feature":null,"text":null,"subtext":null,"vo":null,)"
        R"("unknown":{"deep":[1,2]},"duration_secs":12}]})");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], scene(7, SceneKind::Screen, 12.0f)) << "null texts are absent, interactions empty";

    // Seven scenes of 12 seconds add up to 84, beyond the 30–60 second demo the system prompt asks
    // for. The parser still returns them all: it checks the form of the JSON, not the length of
    // the storyboard.
    std::string seven = R"({"scenes":[)";
    for (int i = 1; i <= 7; ++i) {
        if (i > 1) seven += ",";
        seven += R"({"id":)" + std::to_string(i) + R"(,"kind":"title","duration_secs":12})";
    }
    seven += "]}";
    auto many = parse_storyboard(seven);
    ASSERT_TRUE(many.has_value()) << many.error();
    ASSERT_EQ(many->size(), 7u);
    EXPECT_EQ(many->back(), scene(7, SceneKind::Title, 12.0f));

    // The id is the largest value that fits in 32 bits. The duration is a valid double but too
    // large for a float, and is accepted as infinity, so callers can't assume a finite duration.
    auto huge = parse_storyboard(R"({"scenes":[{"id":4294967295,"kind":"cta","duration_secs":1e300}]})");
    ASSERT_TRUE(huge.has_value()) << huge.error();
    EXPECT_EQ((*huge)[0].id, 4294967295u);
    EXPECT_TRUE(std::isinf((*huge)[0].duration_secs)) << "beyond the 32-bit range reads as infinity";
}

TEST(ParseStoryboard, DeepNestingIsAnErrorNotACrash) {
    std::string deep = R"({"scenes":[{"id":1,"kind":"cta","duration_secs":1,"x":)";
    // 100,000 nested arrays in a member the parser doesn't know. Code that recursed once per level
    // could run out of stack here.
    deep += std::string(100000, '[') + std::string(100000, ']') + "}]}";
    // An unknown member is skipped whatever its depth.
    auto r = parse_storyboard(deep);
    EXPECT_TRUE(r.has_value());
    // None of these braces is closed, so there is no object to extract.
    EXPECT_FALSE(parse_storyboard(std::string(5000, '{')).has_value());
    // Scenes nested inside scenes: the inner lists are unknown members, skipped.
    std::string nested = R"({"scenes":[)";
    // Each level opens a scene whose own "scenes" list holds the next one. Only the outermost list
    // is read, hence one scene and not 300.
    for (int i = 0; i < 300; ++i) nested += R"({"id":1,"kind":"cta","duration_secs":1,"scenes":[)";
    for (int i = 0; i < 300; ++i) nested += "]}";
    nested += "]}";
    auto n = parse_storyboard(nested);
    // The error text echoes the JSON, so it is cut short to keep a failure readable.
    ASSERT_TRUE(n.has_value()) << n.error().substr(0, 300);
    EXPECT_EQ(n->size(), 1u);
}

}  // namespace
