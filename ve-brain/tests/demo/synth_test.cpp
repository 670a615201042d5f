/*
 * Follows one scene from prompt to finished mock: the prompt text, the cutting of an HTML document
 * out of a model reply, the log line for a failed cut, and the calls that join these steps. The
 * first tests are pure string comparisons. The later ones run the real client against a local fake
 * server that hands out scripted replies in order, so a test must queue its replies before it
 * starts the call. What was sent is then read back from the fake's recorded requests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ve_brain/demo/demo_requests.hpp"
#include "ve_brain/demo/prompts.hpp"
#include "ve_brain/demo/synth.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/sleeper.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::demo;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

constexpr const char* chat_path = "/v1/p/cloudflare/ai/v1/chat/completions";

std::size_t line_count(std::string_view text) {
    std::size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

// A fresh brief for each call. The prompt tests call it on both sides of a comparison, so it must
// give equal values each time.
ProductBrief brief() {
    ProductBrief b;
    b.name = "Acme";
    b.tagline = "Find anything";
    b.tokens.colors = {{"primary", "#112233"}};
    b.features = {"Search"};
    return b;
}

// Leaves text, subtext and vo unset, so the JSON expected from it has no such members; one test
// fills them in to see them appear.
Scene screen_scene() {
    Scene s;
    s.id = 2;
    s.kind = SceneKind::Screen;
    s.feature = "Search";
    s.interactions = {"type", "click"};
    s.duration_secs = 6.0f;
    return s;
}

const std::vector<ComponentFile> components = {{"src/app/page.tsx", "<main/>"}};

TEST(SynthPrompt, SystemPromptIsTheFixedText) {
    // Bytes, not characters: the dashes and the ellipsis take three each in UTF-8. An edit to the
    // prompt normally changes this number.
    EXPECT_EQ(synth_system_prompt.size(), 2166u);
    EXPECT_EQ(line_count(synth_system_prompt), 16u);
    EXPECT_NE(synth_system_prompt.back(), '\n');
    EXPECT_NE(synth_system_prompt.find("UI mockup \u2014 NOT generic"), std::string_view::npos);
    EXPECT_NE(synth_system_prompt.find("`<!DOCTYPE html>` \u2026 `</html>`"), std::string_view::npos);
    EXPECT_NE(synth_system_prompt.find("`<img src=\"__KESTROVA_LOGO__\">`"), std::string_view::npos);
    EXPECT_NE(synth_system_prompt.find("`__KESTROVA_REFERENCE_1__`"), std::string_view::npos);
    EXPECT_NE(synth_system_prompt.find("\nAnimation (Layer A \u2014 bake it in):\n"), std::string_view::npos);
    EXPECT_TRUE(synth_system_prompt.ends_with("\n\nOutput ONLY the HTML document. No prose, no markdown fences."));
}

TEST(SynthPrompt, ScreenSceneCarriesTheComponentSources) {
    const auto prompts = synth_prompt(brief(), screen_scene(), components);
    EXPECT_EQ(prompts.system, synth_system_prompt);
    // The whole prompt is spelled out, because the order of its parts, the blank lines between
    // them and the two-space JSON indent are all part of what is sent.
    EXPECT_EQ(prompts.user,
              "Target frame: 1280x720px. Duration: 6.0s.\n\nProduct brief:\n" + *brief_json(brief()) +
                  "\n\nScene to render:\n{\n  \"id\": 2,\n  \"kind\": \"screen\",\n  \"feature\": \"Search\",\n"
                  "  \"interactions\": [\n    \"type\",\n    \"click\"\n  ],\n  \"duration_secs\": 6.0\n}\n\n"
                  "Real component source from the product \u2014 match this structure, styling, and copy:\n\n"
                  "// FILE: src/app/page.tsx\n<main/>\n\nProduce the HTML document now.");
}

TEST(SynthPrompt, OnlyScreenScenesWithSourcesGetTheBlock) {
    Scene title = screen_scene();
    // Only the kind differs from the scene that does get the sources, so it is the kind that
    // decides, not whether components were passed.
    title.kind = SceneKind::Title;
    const auto t = synth_prompt(brief(), title, components);
    EXPECT_EQ(t.user.find("Real component source"), std::string::npos);
    EXPECT_TRUE(t.user.ends_with("\"duration_secs\": 6.0\n}\n\nProduce the HTML document now.")) << t.user;

    const auto bare = synth_prompt(brief(), screen_scene(), {});
    EXPECT_EQ(bare.user.find("Real component source"), std::string::npos);

    // Sources go in untrimmed. The first ends with its own newline and is followed by two more,
    // giving three in a row. The empty file still gets its header line.
    const std::vector<ComponentFile> two = {{"a.tsx", "  A  \n"}, {"b.vue", ""}};
    const auto both = synth_prompt(brief(), screen_scene(), two);
    EXPECT_TRUE(both.user.ends_with("copy:\n\n// FILE: a.tsx\n  A  \n\n\n// FILE: b.vue\n\n\nProduce the HTML document now."))
        << both.user;
}

TEST(SynthPrompt, DurationsAndTheBareSceneForm) {
    Scene cta;
    cta.id = 5;
    cta.kind = SceneKind::Cta;
    cta.duration_secs = 12.75f;
    const auto p = synth_prompt(brief(), cta, components);
    // The frame line rounds to one decimal while the JSON keeps the full value: 12.75 appears as
    // 12.8 here and as 12.75 below.
    EXPECT_TRUE(p.user.starts_with("Target frame: 1280x720px. Duration: 12.8s.\n\n")) << p.user;
    EXPECT_EQ(*scene_json(cta), "{\n  \"id\": 5,\n  \"kind\": \"cta\",\n  \"duration_secs\": 12.75\n}");

    struct Case {
        float duration;
        std::string frame;
        std::string json;
    };
    // 4.1f is not exactly 4.1, and widened to a double it would print as 4.099999904…; the JSON
    // must show the short form. Infinity has no JSON number, so it becomes null there but reads
    // "inf" in the frame line.
    const Case cases[] = {
        {6.0f, "6.0", "6.0"},
        {4.1f, "4.1", "4.1"},
        {3.5f, "3.5", "3.5"},
        {12.75f, "12.8", "12.75"},
        {std::numeric_limits<float>::infinity(), "inf", "null"},
    };
    for (const auto& c : cases) {
        cta.duration_secs = c.duration;
        const auto prompt = synth_prompt(brief(), cta, {});
        EXPECT_TRUE(prompt.user.starts_with("Target frame: 1280x720px. Duration: " + c.frame + "s.")) << prompt.user;
        EXPECT_TRUE(scene_json(cta)->ends_with("\"duration_secs\": " + c.json + "\n}")) << *scene_json(cta);
    }

    Scene full = screen_scene();
    full.text = "Find it";
    full.subtext = "fast";
    full.vo = "Type and go.";
    EXPECT_EQ(*scene_json(full),
              "{\n  \"id\": 2,\n  \"kind\": \"screen\",\n  \"feature\": \"Search\",\n  \"text\": \"Find it\",\n"
              "  \"subtext\": \"fast\",\n  \"vo\": \"Type and go.\",\n  \"interactions\": [\n    \"type\",\n"
              "    \"click\"\n  ],\n  \"duration_secs\": 6.0\n}");
}

TEST(ExtractHtmlDocument, CutsTheDocumentOut) {
    struct Case {
        std::string reply;
        ve_core::expected<std::string, std::string> result;
    };
    auto err = [](const char* s) { return ve_core::expected<std::string, std::string>(ve_core::unexpected(s)); };
    // The document runs from the doctype, or else from the first opening html tag, to the last
    // closing one, whatever the letter case. That is why the reply with two documents yields both
    // and the text between them. A closing tag with no opening tag is reported as no document; one
    // that only comes before the opening tag has its own message.
    const Case cases[] = {
        {"Sure:\n```html\n<!DOCTYPE html><html><body>x</body></html>\n```",
         std::string("<!DOCTYPE html><html><body>x</body></html>")},
        {"<HTML><BODY>X</BODY></HTML>", std::string("<HTML><BODY>X</BODY></HTML>")},
        {"a <!doctype HTML><html>1</html> b <html>2</HTML> c", std::string("<!doctype HTML><html>1</html> b <html>2</HTML>")},
        {"<html lang=\"en\"><p>\u00e9</p></html>", std::string("<html lang=\"en\"><p>\u00e9</p></html>")},
        {"</html> x <html>", err("synth reply: </html> precedes <html>")},
        {"hello", err("synth reply contained no <html> document")},
        {"", err("synth reply contained no <html> document")},
        {"<html><body>cut", err("synth reply had no closing </html>")},
        {"<htm</html>", err("synth reply contained no <html> document")},
        {"<</html><html>", err("synth reply: </html> precedes <html>")},
    };
    for (const auto& c : cases) {
        auto r = extract_html_document(c.reply);
        // Must stop the test on a mismatch, because the lines below read the value or the error
        // according to r alone, and the expected result may hold the other.
        ASSERT_EQ(r.has_value(), c.result.has_value()) << c.reply;
        if (r.has_value()) {
            EXPECT_EQ(*r, *c.result);
        } else {
            EXPECT_EQ(r.error(), c.result.error()) << c.reply;
        }
    }
}

TEST(ExtractHtmlDocument, FailureLineShowsTheReplyHead) {
    EXPECT_EQ(extract_failure_line(7, "synth reply had no closing </html>", "<html><body>cut"),
              "[demo] synth scene 7 extract failed: synth reply had no closing </html> | reply_len=15 | head: "
              "<html><body>cut\n");
    std::string accents;
    // Each é takes two bytes, so reply_len is 800 while the head holds 300 characters, or 600
    // bytes. The length counts bytes, and the head is cut by characters so that none is split.
    for (int i = 0; i < 400; ++i) accents += "\u00e9";
    std::string head;
    for (int i = 0; i < 300; ++i) head += "\u00e9";
    EXPECT_EQ(extract_failure_line(1, "e", accents), "[demo] synth scene 1 extract failed: e | reply_len=800 | head: " +
                                                         head + "\n");
    // The literal is split because \xffb would be read as a single hex escape. The lone 0xFF byte
    // is not valid UTF-8 and appears as U+FFFD in the head, though it still counts as one byte in
    // the length.
    EXPECT_EQ(extract_failure_line(1, "e", "a\xff" "b"),
              "[demo] synth scene 1 extract failed: e | reply_len=3 | head: a\uFFFDb\n");
}

// A GLM client against a loopback fake, pauses recorded.
struct GlmHarness {
    // Must stay ahead of client: members are initialised in the order of declaration, and client
    // takes its address from the running fake.
    FakeServer fake;
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    llm::DemoModelClient client = llm::DemoModelClient::glm({fake.base_url(), "T"});
    GlmHarness() { client.sleeper = sleeper; }
    // The content goes between the JSON quotes as it is, so callers must escape it themselves:
    // "\\n" in a test becomes a newline in the decoded reply, and a bare double quote would break
    // the body.
    void reply(const std::string& content) {
        std::string body;
        body += R"({"choices":[{"message":{"content":)";
        body += '"' + content + '"';
        body += "}}]}";
        fake.script("POST", chat_path, ScriptedReply::json(200, body));
    }
};

TEST(SynthesizeScene, ExtractionFailureIsReportedAsAWarning) {
    GlmHarness h;
    h.reply("<html><body>cut");
    // The second reply is there for a repeat request that must not happen. It has to be left
    // pending at the end.
    h.reply("<html><body>cut");
    Scene s = screen_scene();
    s.id = 7;
    const ProductBrief b = brief();
    // Has to exist before the call, so that the warning is captured.
    ve_core::log::Capture log;
    auto r = ve_core::runtime::engine_runtime().block_on(synthesize_scene(h.client, b, s, components));
    // Two results are nested. The outer one holds a value even though the extraction failed; the
    // failure message is in the inner one.
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error(), "synth reply had no closing </html>");
    EXPECT_TRUE(log.contains("ve_brain::demo", spdlog::level::warn,
                             "[demo] synth scene 7 extract failed: synth reply had no closing </html> | reply_len=15 | "
                             "head: <html><body>cut"));
    EXPECT_EQ(h.fake.request_count(), 1u) << "an unusable document is not asked for again";
    EXPECT_EQ(h.fake.pending_replies(), 1u);
}

TEST(SynthesizeScene, SuccessGivesTheMock) {
    GlmHarness h;
    h.reply("Here:\\n<!DOCTYPE html><html>ok</html>\\nDone");
    Scene s = screen_scene();
    s.id = 7;
    s.duration_secs = 4.5f;
    const ProductBrief b = brief();
    auto r = ve_core::runtime::engine_runtime().block_on(synthesize_scene(h.client, b, s, components));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value()) << r->error();
    // Id and duration come from the scene, and the size is the 1280x720 frame named in the prompt.
    // The text around the document is gone.
    EXPECT_EQ(**r, (SceneMock{7, "<!DOCTYPE html><html>ok</html>", 1280, 720, 4.5f}));
    const auto requests = h.fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"max_completion_tokens\":24000"), std::string::npos);
    EXPECT_NE(requests[0].body.find("// FILE: src/app/page.tsx"), std::string::npos);
}

TEST(SynthesizeScenes, StopsAtTheFirstFailure) {
    GlmHarness h;
    h.reply("<html>1</html>");
    h.reply("no document");
    h.reply("<html>3</html>");
    std::vector<Scene> scenes(3, screen_scene());
    // Distinct ids let the log line show which scene failed: "scene 2" is the second one.
    for (std::uint32_t i = 0; i < 3; ++i) scenes[i].id = i + 1;
    // Makes the first request one without sources, so the two request bodies can be told apart
    // below.
    scenes[0].kind = SceneKind::Title;
    const ProductBrief b = brief();
    ve_core::log::Capture log;
    auto r = ve_core::runtime::engine_runtime().block_on(synthesize_scenes(h.client, b, scenes, components));
    ASSERT_TRUE(r.has_value());
    // The first scene succeeded, but its mock is not returned: one failure turns the whole batch
    // into an error.
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error(), "synth reply contained no <html> document");
    bool told = false;
    for (const auto& rec : log.records()) told = told || rec.message.starts_with("[demo] synth scene 2 extract failed");
    EXPECT_TRUE(told);
    const auto requests = h.fake.requests();
    // Three replies were queued and two were used, so the third scene was not requested after the
    // failure.
    ASSERT_EQ(requests.size(), 2u);
    // Scenes of one batch share the same affinity value across their requests.
    EXPECT_EQ(requests[0].header("x-session-affinity"), requests[1].header("x-session-affinity"));
    EXPECT_EQ(requests[0].body.find("// FILE:"), std::string::npos) << "the title carries no sources";
    EXPECT_NE(requests[1].body.find("// FILE:"), std::string::npos);
}

TEST(SynthesizeScenes, AllScenesInOrder) {
    GlmHarness h;
    h.reply("<html>1</html>");
    h.reply("<html>2</html>");
    std::vector<Scene> scenes(2, screen_scene());
    // Ids that don't match the positions 0 and 1 show that scene_id is taken from the scene and
    // not from its index.
    scenes[0].id = 10;
    scenes[1].id = 11;
    const ProductBrief b = brief();
    auto r = ve_core::runtime::engine_runtime().block_on(synthesize_scenes(h.client, b, scenes, components));
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value()) << r->error();
    ASSERT_EQ((*r)->size(), 2u);
    EXPECT_EQ((**r)[0].scene_id, 10u);
    EXPECT_EQ((**r)[1].html, "<html>2</html>");
}

}  // namespace
