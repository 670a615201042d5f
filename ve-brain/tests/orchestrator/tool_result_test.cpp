/*
 * Exercises ToolResult, which can be made from a JSON tree, from text already written, or from an
 * error message, and read back in either form. Whichever way it was made, text(), tree(),
 * append_to() and equality must agree. Copies share one value, and a default-made result reads as
 * JSON null.
 */
#include "ve_brain/orchestrator/tool_result.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

namespace {

using ve_brain::ToolResult;
namespace json = ve_core::json;

TEST(ToolResult, ErrorTextIsWhatTheWriterGivesForTheSameObject) {
    // Plain texts take the one-block path; the others must be escaped.
    struct Case {
        std::string prefix;
        std::string detail;
    };
    const Case cases[] = {
        {"Unknown tool: ", "made_up"},
        {"Unknown tool: ", ""},
        {"", ""},
        {"Missing ", "prompt"},
        {"Unknown tool: ", "say \"hi\""},
        {"Unknown tool: ", "back\\slash"},
        {"Unknown tool: ", std::string("nul\0tab\tline\n", 13)},
        {"Unknown tool: ", "\x7f/\xc3\xa9\xe2\x82\xac"},
        {"Request failed: \x01", "x"},
        {std::string(300, 'p'), std::string(5000, 'd')},
    };
    for (const auto& c : cases) {
        const ToolResult r = ToolResult::error(c.prefix, c.detail);
        // The general writer supplies the expected text, so the quick way of building an error is
        // held to the same escaping for quotes, backslashes, control characters and an embedded
        // NUL.
        const std::string expected = json::write_compact(json::Object{{"error", c.prefix + c.detail}});
        EXPECT_EQ(r.text(), expected) << c.detail;
        // An error already has its written form, unlike a result made from a tree.
        EXPECT_EQ(r.written_text(), expected) << c.detail;
        EXPECT_EQ(r.error_text(), c.prefix + c.detail);
        EXPECT_EQ(r.tree(), json::Value(json::Object{{"error", c.prefix + c.detail}}));
    }
}

TEST(ToolResult, TreesAndTextsWriteTheSameWay) {
    const json::Value tree(json::Object{{"b", json::Array{1, 2.5, nullptr}}, {"a", "x\"y"}, {"error", 5}});
    const ToolResult held(tree);
    const ToolResult written = ToolResult::from_text(json::write_compact(tree));
    // The tree was built with b before a; the text comes out in key order.
    EXPECT_EQ(held.text(), R"({"a":"x\"y","b":[1,2.5,null],"error":5})");
    EXPECT_EQ(written.text(), held.text());
    // text() has already been called on this result, so the check also shows that the call does
    // not keep what it wrote.
    EXPECT_TRUE(held.written_text().empty()) << "a tree is not written until asked";
    EXPECT_EQ(written.tree(), tree);
    EXPECT_EQ(held.tree(), tree);
    // One side holds a tree and the other text, yet they are equal by value.
    EXPECT_EQ(held, written);
    // A non-text "error" member is not an error text.
    EXPECT_EQ(held.error_text(), std::nullopt);
    EXPECT_EQ(written.error_text(), std::nullopt);
    EXPECT_EQ(ToolResult(json::Value("x")).error_text(), std::nullopt);

    // Appended to a larger text as it stands.
    for (const ToolResult* r : {&held, &written}) {
        std::string out = R"({"result":)";
        r->append_to(out);
        out += "}";
        EXPECT_EQ(out, R"({"result":{"a":"x\"y","b":[1,2.5,null],"error":5}})");
    }
}

TEST(ToolResult, CopiesShareTheirValue) {
    const ToolResult text = ToolResult::from_text(R"({"k":1})");
    const ToolResult tree(json::Object{{"k", 1}});
    const ToolResult text_copy = text;
    const ToolResult tree_copy = tree;
    EXPECT_TRUE(text_copy.shares_value_with(text));
    EXPECT_TRUE(tree_copy.shares_value_with(tree));
    // Sharing means the same stored value: equal text built separately does not count, though
    // equality still holds below.
    EXPECT_FALSE(text.shares_value_with(ToolResult::from_text(R"({"k":1})")));
    EXPECT_FALSE(text.shares_value_with(tree));
    EXPECT_EQ(text, tree);
}

TEST(ToolResult, NoResultIsNull) {
    const ToolResult none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(ToolResult::from_text("").empty());
    // An explicit JSON null is a result, even though it reads the same as having none.
    EXPECT_FALSE(ToolResult(json::Value(nullptr)).empty());
    EXPECT_EQ(none.text(), "null");
    EXPECT_EQ(none.tree(), json::Value(nullptr));
    EXPECT_EQ(none.error_text(), std::nullopt);
    std::string out = "[";
    none.append_to(out);
    // Only the value is added; closing the bracket is left to the caller.
    EXPECT_EQ(out, "[null");
}

}  // namespace
