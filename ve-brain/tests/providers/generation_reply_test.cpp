/*
 * Checks how provider replies are read from JSON into typed records, down to the exact error text
 * and column. Most tests pass literal text or a fixture through the helpers read_both and outcome
 * and inspect the record or the message. The last test reads bodies fetched from a fake server,
 * where a decode failure is wrapped in a general error that keeps the precise one as its cause.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "reply_test_support.hpp"
#include "ve_brain/providers/gemini/gemini_error.hpp"
#include "ve_brain/providers/gemini_tts/tts_response.hpp"
#include "ve_brain/providers/imagen/imagen_response.hpp"
#include "ve_brain/providers/lyria/lyria3_response.hpp"
#include "ve_brain/providers/nano_banana/edit_response.hpp"
#include "ve_brain/providers/reply_body.hpp"
#include "ve_brain/providers/veo/long_running_response.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/json/value.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::providers;
using reply_test::outcome;
using reply_test::read_both;
namespace json = ve_core::json;

TEST(GenerationReply, OperationFieldsAreNoneWhenAbsentOrNull) {
    // Absent and null must read alike, so callers have one empty state to test for.
    for (const char* text : {"{}", R"({"done":null,"error":null,"response":null})"}) {
        auto r = read_both<veo::LongRunningResponse>(text);
        ASSERT_TRUE(r.has_value()) << text;
        EXPECT_FALSE(r->name || r->done || r->error || r->response) << text;
    }
}

TEST(GenerationReply, OperationResponseIsKeptWhole) {
    auto r = read_both<veo::LongRunningResponse>(reply_test::fixture("veo_poll_done.json"));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->done, true);
    ASSERT_TRUE(r->response && r->response->is_object());
    const json::Value* videos = r->response->find("videos");
    ASSERT_TRUE(videos && videos->is_array());
    // The response is held as a plain JSON value, not as a typed record, so its members are looked
    // up by name and must be checked for kind first.
    EXPECT_EQ(*videos->as_array()[0].find("gcsUri"), json::Value("gs://bucket/out/sample_0.mp4"));

    auto whole = read_both<veo::LongRunningResponse>(R"({"response":{"videos":[{"gcsUri":"g"}]}})");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(json::write_compact(*whole->response), R"({"videos":[{"gcsUri":"g"}]})");
    // Even a bare number is accepted as the response; its shape is left to whoever uses the value.
    auto number = read_both<veo::LongRunningResponse>(R"({"response": 5})");
    ASSERT_TRUE(number.has_value());
    EXPECT_EQ(*number->response, json::Value(5));

    // A record may also arrive as an array, with values taken by position: name, done, error,
    // response. Reordering these fields would therefore change what such a reply means.
    auto array_form = read_both<veo::LongRunningResponse>(R"(["op",true,null,{"a":[1]}])");
    ASSERT_TRUE(array_form.has_value());
    EXPECT_EQ(array_form->name, "op");
    EXPECT_EQ(json::write_compact(*array_form->response), R"({"a":[1]})");

    auto error = read_both<veo::LongRunningResponse>(R"({"error":{"message":"quota","code":8}})");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->error->message, "quota");
}

TEST(GenerationReply, OperationResponseNestingStaysWithinTheReaderBudget) {
    // Keeping the response whole means its nesting is set by the sender. The 200 arrays inside the
    // outer object exceed the reader's limit, which must give an ordinary error rather than
    // exhaust the stack.
    std::string deep = R"({"response":)" + std::string(200, '[') + std::string(200, ']') + "}";
    auto r = read_both<veo::LongRunningResponse>(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "recursion limit exceeded");
}

// Picks the record type by name, so one table can cover many types. The map is built once, on the
// first call; its string_view keys are literals and stay valid for the whole run. A name that is
// not listed makes at() throw.
std::string read_as(std::string_view reader, std::string_view input) {
    static const std::map<std::string_view, std::function<std::string(std::string_view)>> readers = {
        {"LongRunningResponse", outcome<veo::LongRunningResponse>},
        {"ImagenResponse", outcome<imagen::ImagenResponse>},
        {"ImagePrediction", outcome<imagen::ImagePrediction>},
        {"TtsResponse", outcome<gemini_tts::TtsResponse>},
        {"EditResponse", outcome<nano_banana::EditResponse>},
        {"GeminiError", outcome<gemini::GeminiError>},
        {"Lyria3Output", outcome<lyria::Lyria3Output>},
        {"Lyria3Error", outcome<lyria::Lyria3Error>},
    };
    return readers.at(reader)(input);
}

TEST(GenerationReply, ReadOutcomes) {
    struct Case {
        const char* reader;
        const char* input;
        const char* outcome;
    };
    // Columns count from 1 and point at the character where reading stopped. In the first case
    // column 11 is the brace that closes the empty error object, the moment the missing message is
    // known. An i32 accepts 2147483647 and refuses 2147483648 at its last digit; 4.0 and "4" are
    // refused, not converted. A null list is fine, but a null inside the list is not. In [[[5]]]
    // each bracket opens one record or list, so 5 lands where InlineData belongs. Lyria3Output
    // reads mime_type, so a numeric mimeType is skipped as unknown.
    const Case cases[] = {
        {"LongRunningResponse", R"({"error":{}})", "missing field `message` at line 1 column 11"},
        {"LongRunningResponse", R"({"name":"op"} x)", "trailing characters at line 1 column 15"},
        {"LongRunningResponse", "{\"name\":\"op\"}  \n\n ", "ok"},
        {"LongRunningResponse", R"(["n",true])", "invalid length 2, expected struct LongRunningResponse with 4 elements at line 1 column 10"},
        {"LongRunningResponse", R"({"error":"x"})", R"(invalid type: string "x", expected struct OperationError at line 1 column 12)"},
        {"ImagenResponse", R"({"predictions":[]})", "ok"},
        {"ImagenResponse", R"({"predictions":null})", "ok"},
        {"ImagenResponse", R"({"predictions":{}})", "invalid type: map, expected a sequence at line 1 column 16"},
        {"ImagenResponse", R"({"predictions":[null]})", "invalid type: null, expected struct ImagePrediction at line 1 column 20"},
        {"ImagenResponse", R"({"error":{"code":3}})", "missing field `message` at line 1 column 19"},
        {"ImagePrediction", "{}", "ok"},
        {"ImagePrediction", R"({"mimeType":"a","mimeType":"b"})", "duplicate field `mimeType` at line 1 column 26"},
        {"TtsResponse", R"({"candidates":[{}]})", "ok"},
        {"TtsResponse", R"({"candidates":[{"content":[[[5]]]}]})", "invalid type: integer `5`, expected struct InlineData at line 1 column 30"},
        {"EditResponse", R"({"error":{}})", "missing field `message` at line 1 column 11"},
        {"GeminiError", R"({"message":"m","code":2147483647})", "ok"},
        {"GeminiError", R"({"message":"m","code":-2147483648})", "ok"},
        {"GeminiError", R"({"message":"m","code":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 32"},
        {"GeminiError", R"({"message":"m","code":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 33"},
        {"GeminiError", R"({"message":"m","code":4.0})", "invalid type: floating point `4.0`, expected i32 at line 1 column 25"},
        {"GeminiError", R"({"message":"m","code":"4"})", R"(invalid type: string "4", expected i32 at line 1 column 25)"},
        {"GeminiError", R"({"code":4})", "missing field `message` at line 1 column 10"},
        {"GeminiError", R"(["m",4])", "ok"},
        {"Lyria3Output", R"({"text":"t"})", "missing field `type` at line 1 column 12"},
        {"Lyria3Output", R"({"type":"audio","data":"SUQz","mime_type":"audio/mpeg","mimeType":5})", "ok"},
        {"Lyria3Error", "{}", "ok"},
        {"Lyria3Error", R"({"code":null})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_as(c.reader, c.input), c.outcome) << c.reader << " " << c.input;
}

TEST(GenerationReply, SpeechAndImageEditPartsDiffer) {
    auto speech = read_both<gemini_tts::ResponsePart>(R"({"text":"t"})");
    ASSERT_TRUE(speech.has_value());
    // The speech part has no place for text: the member is skipped as unknown and the record
    // equals an empty one. The image edit part keeps it.
    EXPECT_EQ(*speech, gemini_tts::ResponsePart{});
    auto edit = read_both<nano_banana::ResponsePart>(R"({"text":"t"})");
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->text, "t");
    EXPECT_FALSE(edit->inlineData.has_value());
}

TEST(GenerationReply, FixturesReadThroughEveryRecord) {
    // The variable has the same name as the namespace, which works because a name before :: is
    // looked up among namespaces and types, not variables.
    auto imagen = read_both<imagen::ImagenResponse>(reply_test::fixture("imagen_predictions.json"));
    ASSERT_TRUE(imagen.has_value());
    ASSERT_EQ(imagen->predictions->size(), 2u);
    EXPECT_EQ((*imagen->predictions)[0].bytesBase64Encoded, "iVBORw0KGgo=");
    // A prediction without image bytes does not fail the read, so code using the list has to check
    // each entry.
    EXPECT_FALSE((*imagen->predictions)[1].bytesBase64Encoded.has_value());

    auto tts = read_both<gemini_tts::TtsResponse>(reply_test::fixture("tts_audio.json"));
    ASSERT_TRUE(tts.has_value());
    // Each level of the reply is optional. The at() calls throw on a short list, but the optionals
    // are dereferenced unchecked, which relies on the fixture being complete.
    const auto& inline_data = tts->candidates->at(0).content->parts->at(0).inlineData;
    EXPECT_EQ(inline_data->data, "AAAA");
    EXPECT_EQ(inline_data->mimeType, "audio/L16;codec=pcm;rate=24000");

    auto edit = read_both<nano_banana::EditResponse>(reply_test::fixture("image_edit.json"));
    ASSERT_TRUE(edit.has_value());
    const auto& parts = *edit->candidates->at(0).content->parts;
    EXPECT_EQ(parts[0].text, "Here is the edit.");
    EXPECT_EQ(parts[1].inlineData->data, "iVBOR");

    auto lyria = read_both<lyria::Lyria3Response>(reply_test::fixture("lyria_done.json"));
    ASSERT_TRUE(lyria.has_value());
    EXPECT_EQ(lyria->status, "completed");
    // The text output comes first and the audio second, so the audio is found at index 1 here.
    EXPECT_EQ(lyria->outputs->at(1).mime_type, "audio/mpeg");
    EXPECT_EQ(lyria->outputs->at(0).text, "Upbeat lo-fi");
}

TEST(GenerationReply, PollBodyReadGivesTheDecodeErrorForAnythingButTheDocument) {
    ve_test_http::FakeServer fake;
    // Two replies are scripted for the same path and are served in order: the HTML page to the
    // first poll, the JSON document to the second.
    fake.script("GET", "/poll", ve_test_http::ScriptedReply::text(200, "<!doctype html><p>busy</p>"));
    fake.script("GET", "/poll", ve_test_http::ScriptedReply::json(200, R"({"done":true,"response":{"v":1}})"));
    fake.script("GET", "/image", ve_test_http::ScriptedReply::json(200, R"({"predictions":[{}]} [])"));
    ve_core::http::HttpClient client;
    auto html = veo::response_json_long_running(client.send_blocking(ve_core::http::HttpRequest::get(fake.base_url() + "/poll")));
    ASSERT_FALSE(html.has_value());
    // The prefix is added by the caller, not by the reader. The error's own text stays general,
    // and the position is found in its cause.
    EXPECT_EQ(std::string(veo::parse_poll_response_prefix) + html.error().text(),
              "Failed to parse poll response: error decoding response body");
    // Column 1 is the opening angle bracket of the page, which cannot begin a JSON value.
    EXPECT_EQ(html.error().cause()->text(), "expected value at line 1 column 1");
    auto done = veo::response_json_long_running(client.send_blocking(ve_core::http::HttpRequest::get(fake.base_url() + "/poll")));
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->done, true);
    auto image = read_reply_body<imagen::ImagenResponse>(
        client.send_blocking(ve_core::http::HttpRequest::get(fake.base_url() + "/image")));
    ASSERT_FALSE(image.has_value());
    // The first document ends at column 20, a space follows, and the second one begins at column
    // 22. A complete document does not excuse what comes after it.
    EXPECT_EQ(image.error().cause()->text(), "trailing characters at line 1 column 22");
}

}  // namespace
