/*
 * Feeds literal JSON to the reply types of several model services and pins which shapes are
 * accepted and the exact error text and column for the rest. Table tests pick a type by name
 * through read_as, while other tests read a reply and inspect its fields. The remaining tests
 * cover the generic body reader, with a fake server, and the writers that add fixed keys to a
 * request object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "reply_test_support.hpp"
#include "ve_brain/demo/llm/model_replies.hpp"
#include "ve_brain/providers/kimi/chat_response.hpp"
#include "ve_brain/providers/reply_body.hpp"
#include "ve_brain/providers/request_entries.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::providers;
namespace llm = ve_brain::demo::llm;
namespace json = ve_core::json;
using reply_test::outcome;
using reply_test::read_both;

// Choosing the type by name lets one table mix types and lets a failure print which one was used.
// A name absent from the map makes at() throw, so a new type has to be added here first.
std::string read_as(std::string_view reader, std::string_view input) {
    static const std::map<std::string_view, std::function<std::string(std::string_view)>> readers = {
        {"kimi::ChatResponse", outcome<kimi::ChatResponse>},
        {"kimi::ResponseMessage", outcome<kimi::ResponseMessage>},
        {"kimi::ApiError", outcome<kimi::ApiError>},
        {"llm::ChatResponse", outcome<llm::ChatResponse>},
        {"llm::GeminiResponse", outcome<llm::GeminiResponse>},
        {"llm::Content", outcome<llm::Content>},
    };
    return readers.at(reader)(input);
}

TEST(ChatReply, ReadOutcomes) {
    struct Case {
        const char* reader;
        const char* input;
        const char* outcome;
    };
    // Columns count from 1 and point at the last character read: the null choice ends at column
    // 16. Null is fine for tool_calls but not for a choice, a message or parts. A struct may also
    // arrive as an array, which then needs all its elements. The llm reply type ignores
    // tool_calls, so the 5 there goes unnoticed and only the trailing x fails.
    const Case cases[] = {
        {"kimi::ChatResponse", R"({"choices":[{"message":{"tool_calls":null}}]})", "ok"},
        {"kimi::ChatResponse", R"({"choices":[null]})", "invalid type: null, expected struct Choice at line 1 column 16"},
        {"kimi::ChatResponse", R"({"choices":[{"message":null}]})", "invalid type: null, expected struct ResponseMessage at line 1 column 27"},
        {"kimi::ChatResponse", R"({"choices":[{"message":{"tool_calls":[{"id":"c","type":"function","function":{"name":"n"}}]}}]})",
         "missing field `arguments` at line 1 column 89"},
        {"kimi::ChatResponse", R"({"choices":[{"message":{"tool_calls":[{"type":"function"}]}}]})", "missing field `id` at line 1 column 57"},
        {"kimi::ResponseMessage", R"(["assistant","c",null])", "invalid length 3, expected struct ResponseMessage with 4 elements at line 1 column 22"},
        {"kimi::ApiError", R"({"code":5})", "missing field `message` at line 1 column 10"},
        {"kimi::ApiError", R"({"message":"m","code":"rate"})", "ok"},
        {"llm::ChatResponse", R"({"choices":[{"message":{"content":"x","role":"assistant","tool_calls":5}}]} x)",
         "trailing characters at line 1 column 77"},
        {"llm::ChatResponse", R"({"choices":[{}]})", "missing field `message` at line 1 column 14"},
        {"llm::GeminiResponse", R"({"candidates":[{}]})", "ok"},
        {"llm::GeminiResponse", R"({"candidates":[{"content":{"parts":[{"inlineData":{}}]}}]})", "missing field `text` at line 1 column 53"},
        {"llm::GeminiResponse", R"({"error":{"message":"quota","code":429}})", "ok"},
        {"llm::Content", R"({"role":"model"})", "missing field `parts` at line 1 column 16"},
        {"llm::Content", R"({"parts":null})", "invalid type: null, expected a sequence at line 1 column 13"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.reader, c.input), c.outcome) << c.reader << " " << c.input;
}

TEST(ChatReply, ToolCallsKeepTheirArgumentsAsText) {
    // The members id, index and usage are there to show that unknown names are skipped.
    auto r = read_both<kimi::ChatResponse>(
        R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":null,)"
        R"("tool_calls":[{"id":"call_1","type":"function","function":{"name":"add_marker","arguments":"{\"time\": 2.5}"}}]},)"
        R"("finish_reason":"tool_calls"}],"usage":{"total_tokens":9}})");
    ASSERT_TRUE(r.has_value()) << r.error();
    const kimi::Choice& choice = r->choices->at(0);
    EXPECT_EQ(choice.finish_reason, "tool_calls");
    EXPECT_FALSE(choice.message.content.has_value());
    ASSERT_EQ(choice.message.tool_calls->size(), 1u);
    // The space after the colon survives, so the arguments are kept as the text that was sent and
    // not parsed and written again.
    EXPECT_EQ(choice.message.tool_calls->at(0).function.arguments, R"({"time": 2.5})");

    auto error = read_both<kimi::ChatResponse>(R"({"error":{"message":"m","code":{"x":1}}})");
    ASSERT_TRUE(error.has_value());
    // An error code has no fixed type: the table above accepts a string, and here an object is
    // kept whole as a JSON value.
    EXPECT_EQ(json::write_compact(*error->error->code), R"({"x":1})");
}

TEST(ChatReply, DemoModelCallerTexts) {
    EXPECT_EQ(llm::gemini_no_text(std::nullopt), "Gemini returned no text (finishReason=unknown)");
    EXPECT_EQ(llm::gemini_no_text(std::string("SAFETY")), "Gemini returned no text (finishReason=SAFETY)");
    // The prefix already ends with a colon and a space, so a caller only appends the message.
    EXPECT_EQ(std::string(llm::glm_error_prefix) + "m", "GLM error: m");
    EXPECT_EQ(llm::glm_no_content, "GLM returned no content");
    EXPECT_EQ(llm::gemini_no_candidates, "Gemini returned no candidates");
}

TEST(ChatReply, GenericBodyRead) {
    ve_test_http::FakeServer fake;
    // Both replies are queued for the same path and are used in this order, one for each request
    // below.
    fake.script("GET", "/v", ve_test_http::ScriptedReply::json(200, "5"));
    fake.script("GET", "/v", ve_test_http::ScriptedReply::text(500, "<html>no</html>"));
    ve_core::http::HttpClient client;
    auto five = response_json_value(client.send_blocking(ve_core::http::HttpRequest::get(fake.base_url() + "/v")));
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(*five, json::Value(5));
    auto html = response_json_value(client.send_blocking(ve_core::http::HttpRequest::get(fake.base_url() + "/v")));
    ASSERT_FALSE(html.has_value());
    // The reply has status 500, yet the error is about decoding: the reader judges the body and
    // not the status. The parser's own message stays reachable as the cause.
    EXPECT_EQ(html.error().text(), "error decoding response body");
    EXPECT_EQ(html.error().cause()->text(), "expected value at line 1 column 1");
}

// All entries go into one object, so keys repeat; the writer does not merge them. Each pair shows
// a value and its absence, and absence differs by entry: response_format becomes null, while video
// and voiceConfig become empty objects.
TEST(RequestEntries, FixedKeyWriters) {
    json::Writer w;
    w.begin_object();
    write_response_format_entry(w, json::Value(json::Object{{"type", "json_object"}}));
    write_response_format_entry(w, std::nullopt);
    write_video_entry(w, std::string_view("QUJD"), std::nullopt);
    write_video_entry(w, std::nullopt, std::nullopt);
    write_inline_bytes_entry(w, "lastFrame", "Zg==");
    write_voice_config_entry(w, std::string_view("Kore"));
    write_voice_config_entry(w, std::nullopt);
    w.key("contents");
    llm::Content content;
    // The role and the first member of each part are left empty and must not appear in the output.
    // The real line break in the second part has to come out as an escape.
    content.parts = {llm::Part{{}, "a"}, llm::Part{{}, "b\n"}};
    content.write_json(w);
    w.end_object();
    // Taking the text consumes the writer, so this comes after the object has been closed.
    EXPECT_EQ(std::move(w).take(),
              R"({"response_format":{"type":"json_object"},"response_format":null,"video":{"bytesBase64Encoded":"QUJD"},)"
              R"("video":{},"lastFrame":{"bytesBase64Encoded":"Zg=="},"voiceConfig":{"prebuiltVoiceConfig":{"voiceName":"Kore"}},)"
              R"("voiceConfig":{},"contents":{"parts":[{"text":"a"},{"text":"b\n"}]}})");
}

}  // namespace
