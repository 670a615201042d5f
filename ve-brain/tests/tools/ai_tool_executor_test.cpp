/*
 * Exercises the path of a tool call through the executor: the offer gate, the name lookup, the
 * configuration check, the check of the first argument and finally the tool's own branch.
 * Editor-side names end early with a note for the editor, while names of the executor table can go
 * on to a provider. The harness supplies an assistant wired to a fake server, and many tests end
 * by counting its requests to prove that a refusal happened before any traffic. Argument readers,
 * result builders and the request helper are tested directly, and the last tests hold the
 * immediate answers equal to the awaited ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/executor_harness.hpp"
#include "ve_brain/orchestrator/tool_names.hpp"
#include "ve_brain/tool_catalogue.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_brain/tools/executor_request.hpp"
#include "ve_brain/tools/offered_tool_executor.hpp"
#include "ve_brain/tools/tool_arguments.hpp"
#include "ve_brain/providers/roboflow/roboflow_client.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/http/request.hpp"

namespace {

using namespace ve_brain;
using namespace ve_brain_test;
namespace json = ve_core::json;
using ve_test_http::ScriptedReply;

// The fallback text matches no expected error, so a result that wrongly succeeded is reported as
// such in the comparison.
std::string error_of(const AiToolResult& r) {
    return r.result.error_text().value_or("<no error member>");
}

TEST(ToolDispatch, NamesAreWholeAndCaseSensitive) {
    ExecutorHarness h;
    struct Case {
        std::string name;
        std::string error;
    };
    // The tools set_plan and clean_up have catalogue entries but are not executed here, so they
    // count as unknown. The last row is the counterpart: an exact name passes the lookup and fails
    // on its argument instead, because "Prompt" with a capital is not the key "prompt".
    const std::vector<Case> cases = {
        {"Cf_generate_image", "Unknown tool: Cf_generate_image"},
        {"", "Unknown tool: "},
        {"cf_generate_image ", "Unknown tool: cf_generate_image "},
        {"PLAY", "Unknown tool: PLAY"},
        {"set_plan", "Unknown tool: set_plan"},
        {"clean_up", "Unknown tool: clean_up"},
        {"Generate_video", "Unknown tool: Generate_video"},
        {"generate_video", "Missing prompt"},
    };
    for (const auto& c : cases) {
        const AiToolResult r = h.call(c.name, R"({"Prompt":"x"})");
        EXPECT_EQ(r.tool, c.name);
        EXPECT_FALSE(r.success) << c.name;
        // Compares the whole result object, so a further member beside "error" would fail as well.
        EXPECT_EQ(compact(r.result), compact(json::Value(json::Object{{"error", c.error}}))) << c.name;
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolDispatch, EveryTableNameIsFoundAndNoNameOneEditAway) {
    ExecutorHarness h;
    std::vector<std::string> known;
    // Collects both tables first, since the near misses below have to be checked against the full
    // set of names and not just the table a name came from.
    for (const auto& t : executor_tools()) known.emplace_back(t.name);
    for (const auto n : editor_side_tool_names()) known.emplace_back(n);
    const std::set<std::string> all(known.begin(), known.end());
    for (const auto& name : known) {
        // Binary search relies on the editor-side names being sorted in byte order. An unsorted
        // table would send a name into the wrong half of the check.
        const bool editor_side = std::ranges::binary_search(editor_side_tool_names(), std::string_view(name));
        const AiToolResult r = h.call(name, "{}");
        EXPECT_EQ(r.tool, name);
        if (editor_side) {
            EXPECT_TRUE(r.success) << name;
            EXPECT_EQ(compact(r.result), R"({"action":")" + name + R"(","arguments":{},"execute_in":"editor"})");
        } else {
            // With empty arguments a table tool may fail for its configuration or a missing
            // argument; what matters is only that the name itself was recognised.
            EXPECT_FALSE(error_of(r).starts_with("Unknown tool")) << name;
        }
        // Each name shortened, lengthened, with one byte changed and with an
        // inner NUL is unknown (unless it happens to be another table name).
        std::string changed = name;
        // Flips one bit in the middle byte, which for a letter changes its case: "play" has size
        // 4, so index 2 is hit and gives "plAy".
        changed[changed.size() / 2] ^= 0x20;
        std::string with_nul = name;
        // Puts the NUL after the first byte. A lookup that treated names as C strings would see
        // only that first byte, and an error text built that way would be cut short.
        with_nul.insert(with_nul.begin() + 1, '\0');
        for (const std::string& near : {name.substr(0, name.size() - 1), name + "_", "_" + name, changed, with_nul}) {
            // A shortened or lengthened name can be another tool's real name, which is rightly
            // found and so has to be left out.
            if (all.contains(near)) continue;
            const AiToolResult miss = h.call(near, "{}");
            EXPECT_FALSE(miss.success) << near;
            EXPECT_EQ(error_of(miss), "Unknown tool: " + near);
        }
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolDispatch, EditorSideNamesGiveTheEditorActionWhateverTheArguments) {
    ExecutorHarness h;
    // An array is not a usable argument object, yet the call succeeds: arguments of editor-side
    // tools are passed on unread, and judging them is left to the editor.
    const AiToolResult seek = h.call("seek", "[1,2]");
    EXPECT_TRUE(seek.success);
    EXPECT_EQ(seek.tool, "seek");
    EXPECT_EQ(compact(seek.result), R"({"action":"seek","arguments":[1,2],"execute_in":"editor"})");

    // The url is given first but written second, because object members come out in byte order.
    const AiToolResult media = h.call("import_generated_media", R"({"url":"u","media_type":"image"})");
    EXPECT_TRUE(media.success);
    EXPECT_EQ(compact(media.result),
              R"({"action":"import_generated_media","arguments":{"media_type":"image","url":"u"},"execute_in":"editor"})");
}

TEST(ToolDispatch, TheTwoTablesAreDisjointAndTheEditorSideIsTheEditorListLessThree) {
    const auto executor = executor_tools();
    const auto editor_side = editor_side_tool_names();
    ASSERT_EQ(executor.size(), 36u);
    ASSERT_EQ(editor_side.size(), 105u);

    std::set<std::string_view> executor_names;
    for (const auto& t : executor) executor_names.insert(t.name);
    // A set of the same size as the table means that no executor name is listed twice.
    EXPECT_EQ(executor_names.size(), 36u);
    for (const auto name : editor_side) EXPECT_FALSE(executor_names.contains(name)) << name;

    std::set<std::string_view> expected(editor_tool_names().begin(), editor_tool_names().end());
    // Two of the three names, generate_video and generate_music, are run by the executor table
    // instead. The third, clean_up, is in neither table and gets the unknown-tool answer.
    for (const auto gone : {"clean_up", "generate_video", "generate_music"}) expected.erase(gone);
    // Set equality covers both directions: an editor tool forgotten here and an extra one that the
    // editor list lacks.
    EXPECT_EQ(std::set<std::string_view>(editor_side.begin(), editor_side.end()), expected);
    for (const auto name : expected) EXPECT_TRUE(classify_tool_name(name)) << name;
}

TEST(ToolDispatch, TheOfferGateRefusesNamesTheModelWasNotOffered) {
    ExecutorHarness h;
    OfferedToolExecutor gate;
    // This tool exists and has a valid prompt, so without the gate it would go on to its provider.
    // The gate answers with the same text as for an invented name, so the model cannot tell the
    // two apart.
    const auto refused = tool_call("cf_generate_image", parsed(R"({"prompt":"x"})"));
    const AiToolResult r = run_on_engine(gate.execute(h.brain, refused));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.tool, "cf_generate_image");
    EXPECT_EQ(compact(r.result), R"({"error":"Unknown tool: cf_generate_image"})");
    EXPECT_EQ(h.fake.request_count(), 0u);

    const auto play = tool_call("play", json::Object{});
    const AiToolResult offered = run_on_engine(gate.execute(h.brain, play));
    EXPECT_TRUE(offered.success);
    EXPECT_EQ(compact(offered.result), R"({"action":"play","arguments":{},"execute_in":"editor"})");

    // A name outside the launch list is refused before its configuration is looked at.
    const auto veo = tool_call("generate_video", json::Object{});
    EXPECT_EQ(error_of(run_on_engine(gate.execute(h.brain, veo))), "Unknown tool: generate_video");
}

TEST(ToolDispatch, AGateWithItsOwnOfferedSetLetsThoseNamesThrough) {
    ExecutorHarness h;
    // The given set replaces the launch list and is not added to it: "play" is a launch tool and
    // is still refused further down.
    OfferedToolExecutor gate(std::set<std::string, std::less<>>{"generate_speech"});
    const auto speech = tool_call("generate_speech", json::Object{});
    // "Missing text" can only come from behind the gate, so it shows that the call was let
    // through.
    EXPECT_EQ(error_of(run_on_engine(gate.execute(h.brain, speech))), "Missing text");
    const auto play = tool_call("play", json::Object{});
    EXPECT_EQ(error_of(run_on_engine(gate.execute(h.brain, play))), "Unknown tool: play");
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolDispatch, TheAssistantAsCreatedRunsTheGate) {
    ExecutorHarness h;
    ASSERT_NE(h.brain.executor, nullptr);
    // Uses the executor that the harness's assistant already holds, with arguments that would
    // satisfy the tool, so the refusal can only be the gate's doing.
    const auto call = tool_call("cf_generate_music", parsed(R"({"prompt":"p"})"));
    const AiToolResult r = run_on_engine(h.brain.executor->execute(h.brain, call));
    EXPECT_EQ(error_of(r), "Unknown tool: cf_generate_music");
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolConfiguration, IsCheckedBeforeAnyArgument) {
    ExecutorHarness h;
    ProviderClients& c = h.brain.provider_clients;
    // Removes the clients that the harness configured. Roboflow needs no reset, since the harness
    // leaves it unset; a test that wants it has to fill it in.
    c.deepgram.reset();
    c.elevenlabs.reset();
    c.sarvam.reset();
    c.lyria.reset();
    c.chirp.reset();
    c.gemini_tts.reset();
    c.nano_banana.reset();
    c.imagen.reset();
    c.veo.reset();
    c.video_intelligence.reset();
    struct Case {
        std::string name;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"generate_speech", "ElevenLabs not configured"},
        {"speak_indian", "Sarvam AI not configured"},
        {"segment_image", "Roboflow SAM not configured"},
        {"transcribe_audio", "Deepgram not configured"},
        {"generate_music", "Lyria not configured"},
        {"chirp_transcribe", "Chirp not configured"},
        {"speak_with_style", "Gemini TTS not configured"},
        {"detect_shots", "Video Intelligence not configured"},
        {"edit_image_natural", "Nano Banana not configured"},
        {"imagen_generate", "Imagen not configured"},
        {"video_outpaint", "Veo not configured"},
    };
    for (const auto& c : cases) {
        // Both checks would fail with empty arguments, so the text that comes back tells which one
        // ran first: configuration has to win over "Missing ...".
        const AiToolResult r = h.call(c.name, "{}");
        EXPECT_FALSE(r.success) << c.name;
        const json::Value result = r.result.tree();
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result.as_object().size(), 1u) << c.name;
        EXPECT_EQ(error_of(r), c.error);
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolConfiguration, EveryTableRowChecksItsOwnEntry) {
    ExecutorHarness h;
    // Each configured row of the shipped assistant reaches its branch, which stops
    // at its first missing argument; unconfigured rows answer with their entry's text.
    for (const auto& tool : executor_tools()) {
        // Rows with this prefix are passed over here; the next test runs over the full table,
        // including them.
        if (tool.name.starts_with("cf_")) continue;
        const AiToolResult r = h.call(std::string(tool.name), "{}");
        // Asks the same question as dispatch does, by the row's own `needs`, so a row that names
        // the wrong service would show a text that does not fit its branch.
        if (service_configured(h.brain, tool.needs)) {
            EXPECT_TRUE(error_of(r).starts_with("Missing ")) << tool.name << ": " << error_of(r);
        } else {
            EXPECT_EQ(error_of(r), not_configured_text(tool.needs)) << tool.name;
        }
    }
    EXPECT_EQ(error_of(h.call("generate_speech", "{}")), "Missing text");
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolConfiguration, EarlyMissingAnswersEqualTheBranchsOwn) {
    // Dispatch answers a missing first argument itself; the branch, called
    // directly, must give the same answer for every row and argument shape.
    ExecutorHarness h;
    // Without this entry the Roboflow rows would stop at the configuration check and never be
    // compared with their branch. The fake server's address makes sure that an unexpected request
    // is counted.
    h.brain.provider_clients.roboflow =
        ve_brain::providers::roboflow::RoboflowConfig{"K", "w", "f", {}, h.fake.base_url()};
    // No shape may contain a usable first argument. The last one has the right keys with the wrong
    // kinds of value, which must be treated just like absent keys.
    const std::vector<std::string> shapes = {
        "{}", "[]", "null", "\"x\"", R"({"unrelated":"x"})",
        R"({"prompt":5,"text":[],"image_base64":null,"video_base64":{},"audio_base64":true,"image_url":1,"audio_url":2,"start_frame_base64":3})",
    };
    for (const auto& tool : executor_tools()) {
        for (const auto& shape : shapes) {
            const AiToolResult dispatched = h.call(std::string(tool.name), shape);
            // Goes straight to the branch, past name lookup, configuration and the early argument
            // check, so its error is the one the tool itself would report.
            const ToolOutcome own = run_on_engine(tool.branch(h.brain, parsed(shape)));
            // Must stop here on success, since own.error() may only be read when there is no
            // value.
            ASSERT_FALSE(own.has_value()) << tool.name << " " << shape;
            EXPECT_FALSE(dispatched.success);
            EXPECT_EQ(error_of(dispatched), own.error()) << tool.name << " " << shape;
            EXPECT_EQ(dispatched.result.tree().as_object().size(), 1u);
        }
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolArguments, TextCountsOnlyAsAJsonString) {
    ExecutorHarness h;
    // Wrong kind, an array, a bare string, null, a null member and a key in the wrong case all
    // give one answer, so callers need not tell "absent" from "unusable".
    for (const char* args : {R"({"prompt":5})", "[]", R"("x")", "null", R"({"prompt":null})", R"({"Prompt":"x"})"}) {
        const AiToolResult r = h.call("cf_generate_image", args);
        EXPECT_EQ(compact(r.result), R"({"error":"Missing prompt"})") << args;
    }
    EXPECT_EQ(h.fake.request_count(), 0u);

    const json::Value args = parsed(R"({"t":"a","b":true,"n":1.5,"i":7,"s":"true"})");
    EXPECT_EQ(text_argument(args, "t"), "a");
    // The readers do not convert: true is not text, and the string "true" below is not a bool. The
    // one leniency is that number_argument also takes an integer, so 7 reads as 7.0.
    EXPECT_FALSE(text_argument(args, "b"));
    EXPECT_EQ(bool_argument(args, "b"), true);
    EXPECT_FALSE(bool_argument(args, "s"));
    EXPECT_EQ(number_argument(args, "n"), 1.5);
    EXPECT_EQ(number_argument(args, "i"), 7.0);
    EXPECT_FALSE(number_argument(args, "t"));
    // The key "0" does not index into an array; only object members can be arguments.
    EXPECT_FALSE(text_argument(parsed(R"(["t"])"), "0"));
}

TEST(ToolArguments, WholeSecondsSaturateAndOtherNumbersAreAbsent) {
    struct Case {
        const char* json;
        std::optional<std::uint32_t> seconds;
    };
    // Values above the 32-bit range stop at the top instead of wrapping: 4294967304 is 2^32 + 8
    // and gives 4294967295, not 8. A number written with a fraction or an exponent is absent even
    // when it is whole, as with 8.0 and 1e3, and so is a negative one.
    const std::vector<Case> cases = {
        {R"({"d":8})", 8},
        {R"({"d":0})", 0},
        {R"({"d":4294967295})", 4294967295u},
        {R"({"d":4294967304})", 4294967295u},
        {R"({"d":18446744073709551615})", 4294967295u},
        {R"({"d":8.0})", std::nullopt},
        {R"({"d":-3})", std::nullopt},
        {R"({"d":1e3})", std::nullopt},
        {R"({"d":"8"})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(saturating_u32_argument(parsed(c.json), "d"), c.seconds) << c.json;
}

TEST(ToolArguments, IntegersKeepTheirLowBitsAndOtherNumbersAreAbsent) {
    struct Case {
        const char* json;
        std::optional<std::int32_t> value;
    };
    // Unlike the seconds above, these wrap: 4294967302 is 2^32 + 6 and keeps 6, 2147483648 has
    // just the sign bit set and becomes the lowest 32-bit value, and the largest 64-bit integer
    // keeps 32 one bits, which is -1. One step beyond the signed 64-bit range on either side the
    // number counts as absent.
    const std::vector<Case> cases = {
        {R"({"d":6})", 6},
        {R"({"d":-3})", -3},
        {R"({"d":4294967302})", 6},
        {R"({"d":2147483648})", -2147483648},
        {R"({"d":-4294967290})", 6},
        {R"({"d":9223372036854775807})", -1},
        {R"({"d":9223372036854775808})", std::nullopt},
        {R"({"d":-9223372036854775809})", std::nullopt},
        {R"({"d":6.0})", std::nullopt},
        {R"({"d":1e1})", std::nullopt},
        {R"({"d":"6"})", std::nullopt},
        {R"({"d":null})", std::nullopt},
        {R"([6])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(low32_integer_argument(parsed(c.json), "d"), c.value) << c.json;
}

TEST(ToolArguments, Base64AndMediaResults) {
    // "Zg" holds the single byte "f" but lacks its two padding signs, so the decoder has to be
    // strict about padding for this to fail.
    const auto bad = decode_base64_argument(parsed(R"({"image_base64":"Zg"})"), "image_base64", "image");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "Failed to decode image: " + ve_core::base64::Base64Error{ve_core::base64::Base64ErrorKind::InvalidPadding}.text());

    // A value of the wrong kind is reported as missing and not as a decoding failure, in line with
    // the text arguments. The message names the key, whereas the decoding message names the label.
    const auto absent = decode_base64_argument(parsed(R"({"image_base64":3})"), "image_base64", "image");
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error(), "Missing image_base64");

    const auto good = decode_base64_argument(parsed(R"({"mask_base64":"YWJj"})"), "mask_base64", "mask");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(std::string(good->begin(), good->end()), "abc");

    // The count is of the raw bytes, 3 for "abc", not of the 4 characters that carry them in
    // base64.
    EXPECT_EQ(compact(json::Value(media_result("image_base64", "abc"))), R"({"bytes":3,"image_base64":"YWJj"})");
    EXPECT_EQ(missing("audio_base64"), "Missing audio_base64");
    // These sentences tell the model how to go on, so the argument names in them have to fit
    // import_generated_media: content_base64 for inline data here, url for a link below.
    EXPECT_EQ(base64_next_action("audio_base64", "audio", "generated_speech"),
              "Call import_generated_media with content_base64=audio_base64, media_type='audio', "
              "filename='generated_speech' to add this to the timeline");
    EXPECT_EQ(url_next_action("video_url", "video", "cf_generated_video"),
              "Call import_generated_media with url=video_url, media_type='video', filename='cf_generated_video' to "
              "add to timeline");
}

TEST(ToolArguments, DeeplyNestedArgumentsReachTheBranch) {
    ExecutorHarness h;
    std::string nested;
    // Opens and closes 100 arrays so that the text stays balanced; inside the argument object the
    // depth is one more.
    for (int i = 0; i < 100; ++i) nested += "[";
    for (int i = 0; i < 100; ++i) nested += "]";
    const AiToolResult editor = h.call("seek", R"({"deep":)" + nested + "}");
    EXPECT_TRUE(editor.success);
    // The nested value sits under a key other than the one missing, so "Missing prompt" proves
    // that the arguments were parsed and looked at instead of being refused for their depth.
    const AiToolResult branch = h.call("cf_generate_music", R"({"lyrics":)" + nested + "}");
    EXPECT_EQ(compact(branch.result), R"({"error":"Missing prompt"})");
}

TEST(ExecutorRequest, FailureTextsNameTheService) {
    ve_test_http::FakeServer fake;
    // The replies are used up in the order they are scripted, one for each send below, so the
    // order of the four calls has to match.
    fake.script("POST", "/tts", ScriptedReply::text(401, "x"));
    fake.script("POST", "/tts", ScriptedReply::text(200, "<html>"));
    fake.script("POST", "/tts", ScriptedReply::json(200, R"({"ok":true})"));
    fake.script("POST", "/tts", ScriptedReply::text(500, std::string("bad \xff byte")));
    const ve_core::http::HttpClient client;
    // The base address is a parameter because the last call goes to a different one, where the
    // fake server does not answer.
    auto send = [&](std::string base) {
        return run_on_engine(send_executor_request(client, "ElevenLabs",
                                                   ve_core::http::HttpRequest::post(base + "/tts").json("{}")));
    };
    const auto unauthorized = send(fake.base_url());
    ASSERT_FALSE(unauthorized.has_value());
    // The text holds the service name, status with its standard phrase and the body, in that
    // order, so the body's wording reaches the model.
    EXPECT_EQ(unauthorized.error(), "ElevenLabs API error 401 Unauthorized: x");

    const auto html = send(fake.base_url());
    ASSERT_FALSE(html.has_value());
    EXPECT_TRUE(html.error().starts_with("Failed to parse response: ")) << html.error();
    EXPECT_NE(html.error().find("line 1 column 1"), std::string::npos) << html.error();

    const auto ok = send(fake.base_url());
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(compact(*ok), R"({"ok":true})");

    const auto invalid = send(fake.base_url());
    ASSERT_FALSE(invalid.has_value());
    // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, written as EF BF BD. The
    // error goes into a JSON result, which has to be valid text.
    EXPECT_EQ(invalid.error(), "ElevenLabs API error 500 Internal Server Error: bad \xef\xbf\xbd byte");

    // There is no response at all in this case, so the message starts differently from the ones
    // that carry a status.
    const auto closed = send("http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()));
    ASSERT_FALSE(closed.has_value());
    EXPECT_TRUE(closed.error().starts_with("Request failed: ")) << closed.error();
}

}  // namespace

TEST(ToolDispatch, AnswersWithoutWaitingAreTheAnswersOfTheWholeCall) {
    // The turn loop takes an executor's answer at once when there is one: it
    // must be exactly what the awaited call gives, and none only where the
    // call goes on to a branch. Every name of both tables and some unknown
    // ones, offered or not, over argument shapes that stop or pass the first check.
    ExecutorHarness h;
    std::set<std::string, std::less<>> everything;
    // Starts with names found in neither table, among them one with quotes, which have to be
    // escaped when the error is written as JSON.
    std::vector<std::string> names = {"", "Seek", "made_up", "say \"hi\"", "seek "};
    for (const auto& t : executor_tools()) names.emplace_back(t.name);
    for (const auto n : editor_side_tool_names()) names.emplace_back(n);
    // Takes in the invented names too, so that the second gate lets them pass and their refusal
    // comes from the name lookup and not from the gate.
    for (const auto& n : names) everything.insert(n);
    OfferedToolExecutor launch;
    OfferedToolExecutor all(everything);
    // The third shape separates the tools: a row whose first_text is "prompt" stops, as 5 is no
    // text, while one whose first_text is "text" goes on to its branch.
    const std::vector<std::string> shapes = {"{}", "[1,2]", R"({"prompt":5,"text":"x"})"};
    for (OfferedToolExecutor* executor : {&launch, &all}) {
        for (const auto& name : names) {
            for (const auto& shape : shapes) {
                const QueuedToolCall call = tool_call(name, parsed(shape));
                const std::optional<AiToolResult> now = executor->answer_at_once(h.brain, call);
                const auto tools = executor_tools();
                // A plain search through the table, so that the expectation does not depend on the
                // lookup being tested.
                const auto tool = std::find_if(tools.begin(), tools.end(),
                                               [&name](const ExecutorTool& t) { return t.name == name; });
                // Spells out the stages in the order of the call: offered, in the executor table,
                // service configured, first text present if the row names one. Failing at any
                // stage means that the answer is known without waiting.
                const bool reaches_branch = executor->is_offered(name) && tool != tools.end() &&
                                            service_configured(h.brain, tool->needs) &&
                                            (tool->first_text.empty() ||
                                             text_argument(call.arguments, tool->first_text).has_value());
                // Checks both faults: an answer given although a branch should run, and none
                // although the call had already been decided.
                ASSERT_EQ(now.has_value(), !reaches_branch) << name << " " << shape;
                if (!now) continue;
                // Reached only when no branch would run, which is why the many calls here still
                // leave the request count at zero.
                const AiToolResult awaited = run_on_engine(executor->execute(h.brain, call));
                EXPECT_EQ(now->tool, awaited.tool);
                EXPECT_EQ(now->success, awaited.success) << name;
                // Compares the written text and not the parsed values, so differences in member
                // order or escaping count.
                EXPECT_EQ(now->result.text(), awaited.result.text()) << name << " " << shape;
            }
        }
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(ToolDispatch, NotesOfCallsWithoutArgumentsAreTheNotesTheWriterGives) {
    // Calls with an empty argument object take a note written ahead of time;
    // it must be the writer's own, byte for byte, for every editor-side name.
    ExecutorHarness h;
    for (const std::string_view name : editor_side_tool_names()) {
        // Only the first shape is an empty object. The other two make sure that the note written
        // ahead does not leak into calls whose arguments are something else.
        for (const std::string shape : {"{}", "null", R"({"at":1})"}) {
            const QueuedToolCall call = tool_call(std::string(name), parsed(shape));
            const std::optional<AiToolResult> answer = answer_without_branch(h.brain, call);
            ASSERT_TRUE(answer.has_value()) << name;
            EXPECT_TRUE(answer->success);
            EXPECT_EQ(answer->tool, name);
            EXPECT_EQ(answer->result.text(), editor_action_note(name, parsed(shape)).text()) << name << " " << shape;
        }
    }
}

TEST(ToolDispatch, AnswersKeepTheirNameAfterTheCallIsGone) {
    // Known names are carried as the tables' own text and unknown ones as a
    // copy: neither may point into the call, which the loop drops first.
    ExecutorHarness h;
    // One combination really goes out, cf_generate_image with a prompt, and needs a reply. A
    // failure will do, since just the name in the answer is checked.
    h.fake.always("POST", "/v1/ai/run/@cf/black-forest-labs/flux-2-dev", ve_test_http::ScriptedReply::json(500, "x"));
    for (const std::string shape : {"{}", R"({"prompt":"p"})"}) {
        // Mixes names from both tables with unknown ones, short and long, because a std::string
        // may keep short text inside itself and long text on the heap.
        for (const std::string name : {"seek", "cf_generate_image_but_longer", "say \"hi\"\n", "", "set_transition_duration",
                                       "speak_with_cloned_voice", "cf_generate_image"}) {
            std::optional<AiToolResult> answer;
            {
                auto call = std::make_unique<QueuedToolCall>(tool_call(name, parsed(shape)));
                answer = answer_without_branch(h.brain, *call);
                // Runs the full call only where no immediate answer exists, so both ways of
                // producing a result are covered.
                if (!answer) answer = run_on_engine(execute_ai_tool(h.brain, *call));
                // Overwrites the name before the call is freed. An answer that still pointed into
                // it would show a row of x, instead of passing by luck because the old bytes were
                // still in memory.
                std::fill(call->name.begin(), call->name.end(), 'x');
            }
            EXPECT_EQ(answer->tool, name) << shape;
        }
    }
}

TEST(ToolDispatch, NamesSharingTheBytesTheLookupHashesAreStillUnknown) {
    // The lookup hashes a name's length and its first and last eight bytes:
    // names that agree with a known one there but not in the middle, or are
    // shorter than eight bytes, must still be told apart.
    ExecutorHarness h;
    std::vector<std::string> names;
    for (const auto& t : executor_tools()) names.emplace_back(t.name);
    for (const auto n : editor_side_tool_names()) names.emplace_back(n);
    for (const std::string& known : names) {
        std::vector<std::string> variants;
        // Above 16 bytes there is at least one byte outside both hashed ends. With 17 the ends
        // take 0 to 7 and 9 to 16, and size / 2 is 8, the one byte between them.
        if (known.size() > 16) {
            std::string middle = known;
            // Picks another letter if the byte is already x, so the variant always differs from
            // the known name while its length and both ends stay the same.
            middle[known.size() / 2] = middle[known.size() / 2] == 'x' ? 'y' : 'x';
            variants.push_back(middle);
        }
        variants.push_back(known.substr(0, known.size() - 1));
        variants.push_back(known + "_");
        // Keeps at most seven bytes and adds a NUL: "play" becomes five bytes long. If short names
        // are filled up with zeros for hashing, only the length and the full comparison can tell
        // the two apart.
        variants.push_back(known.substr(0, std::min<std::size_t>(known.size(), 7)) + std::string(1, '\0'));
        for (const std::string& v : variants) {
            // Shortening or lengthening can produce another real tool name, which would rightly be
            // found.
            if (std::find(names.begin(), names.end(), v) != names.end()) continue;
            // The call is a temporary and is gone after this statement, so the checks below also
            // read an answer that has outlived its call.
            const std::optional<AiToolResult> answer = answer_without_branch(h.brain, tool_call(v, parsed("{}")));
            ASSERT_TRUE(answer.has_value()) << v;
            EXPECT_FALSE(answer->success) << v;
            EXPECT_EQ(answer->result.error_text(), "Unknown tool: " + v) << v;
        }
    }
}
