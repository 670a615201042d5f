/*
 * Runs the Deepgram client against a local scripted server and checks both what it returns and
 * what it sent. Each test queues replies first, since the calls take them in order, then runs the
 * client's coroutine to its end on the engine runtime and reads back the recorded requests. One
 * group sends audio bytes, with a second multilingual request when the English pass yields only
 * blank words. The other sends the address of a recording and expects segments split by speaker.
 * Failures are compared by their text, and the last test looks for the token in errors and log
 * records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ve_brain/providers/deepgram/deepgram_client.hpp"
#include "ve_core/http/client.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::providers;
using namespace ve_brain::providers::deepgram;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

// The path as the proxy sees it. The direct form has a shorter path, /v1/listen, as the endpoint
// test shows.
constexpr const char* listen_path = "/v1/p/deepgram/v1/listen";
// Queries are compared as whole strings, so the order of the parameters is part of the
// expectation. The multilingual one adds language=multi and leaves out filler_words.
constexpr const char* english_query =
    "model=nova-3&smart_format=true&punctuate=true&diarize=true&filler_words=true&utterances=true";
constexpr const char* multilingual_query =
    "model=nova-3&language=multi&smart_format=true&punctuate=true&diarize=true&utterances=true";

// Binary mode keeps line endings as they are on disk. A file that can't be opened gives an empty
// string, with no error raised here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/deepgram/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A reply whose first alternative holds `words_json` as its "words" member
// (or no such member when it is empty).
std::string words_reply(const std::string& words_json) {
    // The transcript is "t" whatever the words are, which lets a test tell whether a text came
    // from this member or was joined from the words.
    std::string alternative = R"({"transcript":"t")";
    if (!words_json.empty()) alternative += R"(,"words":)" + words_json;
    alternative += "}";
    return R"({"results":{"channels":[{"alternatives":[)" + alternative + "]}]}}";
}

// The text is pasted in without escaping, so it must hold no quotes or backslashes. std::to_string
// writes six decimals, so 0.4 becomes 0.400000 and parses back to the same double; finer times
// would be rounded. The confidence has to be there, because a word without it fails to parse.
std::string word(const std::string& text, double start, double end) {
    return R"({"word":")" + text + R"(","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) +
           R"(,"confidence":0.9})";
}

std::string query_of(const ve_test_http::RecordedRequest& r) {
    const auto q = r.target.find('?');
    return q == std::string::npos ? std::string() : r.target.substr(q + 1);
}

ve_core::http::SharedBytes shared(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

// Joins one server with a config that points at it through the proxy form. Building a new one for
// each case starts the request count at zero and keeps unused replies from reaching the next case.
struct Client {
    FakeServer fake;
    DeepgramConfig config;

    explicit Client(std::string jwt = "T") {
        config.proxy = AiProxyConfig{fake.base_url(), std::move(jwt)};
    }

    template <class T>
    T run(asio::awaitable<T> body) {
        // Two results are nested here: the outer one says whether the runtime finished the
        // coroutine, the inner one is the client's own answer. Only the outer layer is removed, so
        // callers still check for a client error.
        auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
        EXPECT_TRUE(r.has_value());
        return std::move(*r);
    }
    ve_core::expected<std::vector<TranscriptWord>, std::string> words(std::string audio, std::string mime) {
        return run(transcribe_with_fallback(config, shared(std::move(audio)), std::move(mime)));
    }
};

TEST(DeepgramEndpoint, ProxyAndDirectForms) {
    // No slash, one slash and three slashes at the end of the base must all give the same address.
    for (const char* base : {"https://p.example", "https://p.example/", "https://p.example///"}) {
        DeepgramConfig c;
        c.proxy = AiProxyConfig{base, "J"};
        EXPECT_EQ(deepgram_listen_endpoint(c), (ListenEndpoint{"https://p.example/v1/p/deepgram/v1/listen", "Bearer J"}))
            << base;
    }
    // With no proxy set, the service's own host is used, and the key goes out under the scheme
    // Token instead of Bearer.
    DeepgramConfig direct;
    direct.api_key = "K";
    EXPECT_EQ(deepgram_listen_endpoint(direct), (ListenEndpoint{"https://api.deepgram.com/v1/listen", "Token K"}));
}

TEST(DeepgramTranscribe, EnglishPassSendsTheAudioAsItIs) {
    Client c;
    // The first call takes only the first reply, because a spoken word in the English pass ends
    // the work. The second reply is left for the direct call further down.
    c.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply("[" + word("Hi", 0.5, 0.75) + "]")));
    c.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply("[" + word("Yo", 1, 2) + "]")));
    auto words = c.words("abc", "audio/wav");
    ASSERT_TRUE(words.has_value()) << words.error();
    EXPECT_EQ(*words, (std::vector<TranscriptWord>{{"Hi", 0.5, 0.75}}));

    // The length is given because the bytes start with a NUL, at which a plain literal would end
    // and leave an empty string. The four bytes must arrive unchanged.
    const std::string binary("\x00\xFF\r\n", 4);
    auto second = c.run(transcribe(c.config, shared(binary), "", english_options));
    ASSERT_TRUE(second.has_value()) << second.error();

    const auto requests = c.fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, listen_path);
    EXPECT_EQ(query_of(requests[0]), english_query);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer T");
    EXPECT_EQ(requests[0].header("Content-Type"), "audio/wav");
    EXPECT_EQ(requests[0].body, "abc");
    EXPECT_EQ(requests[1].body, binary);
}

TEST(DeepgramTranscribe, BlankEnglishPassAsksOnceMoreInAnyLanguage) {
    ve_core::log::set_levels("");
    // Five forms of blank: a null list, no words member at all, an empty list, a plain space, and
    // a pair of Unicode spaces (no-break and ideographic).
    const std::vector<std::string> blank_first_passes = {
        R"(null)", "", "[]", "[" + word(" ", 0, 1) + "]",
        "[" + word("\u00A0", 0, 1) + "," + word("\u3000", 1, 2) + "]",
    };
    for (const auto& first : blank_first_passes) {
        // The capture is opened anew for each form, so the count of one message below belongs to
        // this round alone.
        ve_core::log::Capture capture;
        Client c;
        c.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply(first)));
        c.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply("[" + word("Hola", 0, 1) + "]")));
        // A third reply stands ready so that a further request would be answered and show up in
        // the count and the words.
        c.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply("[" + word("never", 0, 1) + "]")));
        auto words = c.words("audio-bytes", "audio/m4a");
        ASSERT_TRUE(words.has_value()) << first << ": " << words.error();
        EXPECT_EQ(*words, (std::vector<TranscriptWord>{{"Hola", 0, 1}})) << first;
        const auto requests = c.fake.requests();
        ASSERT_EQ(requests.size(), 2u) << first;
        EXPECT_EQ(query_of(requests[1]), multilingual_query);
        EXPECT_EQ(requests[1].body, "audio-bytes");
        std::size_t infos = 0;
        for (const auto& r : capture.records()) {
            if (r.target == "ve_brain::providers::deepgram" && r.level == spdlog::level::info &&
                r.message == "[deepgram] English pass found no words — retrying with language=multi") {
                ++infos;
            }
        }
        EXPECT_EQ(infos, 1u) << first;
    }

    // Two blank passes are a success with an empty list, not an error. The server answers without
    // limit here, so the count of 2 comes from the client stopping by itself.
    Client both_empty;
    both_empty.fake.always("POST", listen_path, ScriptedReply::json(200, words_reply("[]")));
    auto none = both_empty.words("a", "audio/wav");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(both_empty.fake.request_count(), 2u) << "never a third request";

    // U+200B has zero width but isn't white space in Unicode. It therefore counts as a word, and
    // no second request follows.
    Client zero_width;
    zero_width.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply("[" + word("\u200B", 0, 1) + "]")));
    auto kept = zero_width.words("a", "audio/wav");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, (std::vector<TranscriptWord>{{"\u200B", 0, 1}}));
    EXPECT_EQ(zero_width.fake.request_count(), 1u);
}

TEST(DeepgramTranscribe, SpokenWordsKeepTheirTextAndOrder) {
    Client c;
    // The blank middle word is dropped, while " Hi " keeps its outer spaces. "there" starts at
    // 0.3, before " Hi " ends at 0.4, and the overlap is left alone.
    c.fake.script("POST", listen_path,
                  ScriptedReply::json(200, words_reply("[" + word(" Hi ", 0.0, 0.4) + "," + word("  ", 0.4, 0.5) + "," +
                                                       word("there", 0.3, 0.9) + "]")));
    auto words = c.words("a", "audio/wav");
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(spoken_words(std::move(*words)), (std::vector<TranscriptWord>{{" Hi ", 0.0, 0.4}, {"there", 0.3, 0.9}}));
}

TEST(DeepgramTranscribe, FailuresCarryTheServiceText) {
    struct Case {
        std::vector<ScriptedReply> replies;
        std::string expected;
        // How many requests the case should cause: a failed first pass ends the call at 1, since
        // only a successful but blank pass leads to a second.
        std::size_t requests;
    };
    // Column 104, counted from 1, is the brace that closes the word record: the missing field is
    // noticed only once the record ends.
    const std::string no_confidence =
        R"({"results":{"channels":[{"alternatives":[{"transcript":"hi","words":[{"word":"hi","start":0.0,"end":0.5}]}]}]}})";
    // 599 has no standard reason phrase, hence the placeholder in its text, and an empty body
    // still leaves the colon and space at the end. In the last case the English pass is blank, so
    // the error is that of the second request.
    const std::vector<Case> cases = {
        {{ScriptedReply::json(401, R"({"err":"no"})")}, R"(Deepgram API error 401 Unauthorized: {"err":"no"})", 1},
        {{ScriptedReply::text(500, "")}, "Deepgram API error 500 Internal Server Error: ", 1},
        {{ScriptedReply::text(599, "x")}, "Deepgram API error 599 <unknown status code>: x", 1},
        {{ScriptedReply::json(200, no_confidence)},
         "Failed to parse Deepgram response: missing field `confidence` at line 1 column 104", 1},
        {{ScriptedReply::text(200, "<html>")}, "Failed to parse Deepgram response: expected value at line 1 column 1", 1},
        {{ScriptedReply::json(200, R"({"results":{"channels":[]}})")}, "No transcription alternatives in response", 1},
        {{ScriptedReply::json(200, R"({"results":{"channels":[{"alternatives":[]}]}})")},
         "No transcription alternatives in response", 1},
        {{ScriptedReply::json(200, words_reply("[]")), ScriptedReply::text(503, "busy")},
         "Deepgram API error 503 Service Unavailable: busy", 2},
    };
    for (const auto& c : cases) {
        Client client("T-SECRET-9");
        for (const auto& r : c.replies) client.fake.script("POST", listen_path, r);
        auto words = client.words("a", "audio/wav");
        ASSERT_FALSE(words.has_value()) << c.expected;
        EXPECT_EQ(words.error(), c.expected);
        EXPECT_EQ(client.fake.request_count(), c.requests) << c.expected;
    }
}

TEST(DeepgramTranscribe, TransportFailuresNameTheLayersText) {
    // This part is fixed text: the first case sets a timeout of 200 ms and expects the same
    // prefix.
    const std::string prefix = "Request failed (or timed out after 120s): ";
    {
        Client c;
        c.fake.script("POST", listen_path, ScriptedReply::stalled());
        c.config.timeout = std::chrono::milliseconds(200);
        auto words = c.words("a", "audio/wav");
        ASSERT_FALSE(words.has_value());
        EXPECT_TRUE(words.error().starts_with(prefix + "request timed out: ")) << words.error();
        c.fake.stop();
    }
    {
        DeepgramConfig closed;
        // Nothing listens on this port, so the connection itself fails. Both layers of the result
        // are checked by hand, as no Client is involved.
        closed.proxy = AiProxyConfig{"http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()), "T"};
        auto r = ve_core::runtime::engine_runtime().block_on(transcribe_with_fallback(closed, shared("a"), "audio/wav"));
        ASSERT_TRUE(r.has_value());
        ASSERT_FALSE(r->has_value());
        EXPECT_TRUE(r->error().starts_with(prefix + "error sending request: ")) << r->error();
    }
    {
        Client c;
        ve_core::http::HttpClientOptions options;
        // The reply is well over the limit: it takes 67 bytes just to reach the value of "words".
        // Since the status line has already arrived, the error speaks of reading the body and not
        // of the request.
        options.max_reply_bytes = 64;
        c.config.client = ve_core::http::HttpClient(options);
        c.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply("[" + word("long", 0, 1) + "]")));
        auto words = c.words("a", "audio/wav");
        ASSERT_FALSE(words.has_value());
        EXPECT_EQ(words.error(), "Failed to read response body: reply body exceeds 64 bytes");
    }
    {
        Client c;
        // A line break inside a header value would begin a header of its own. The client refuses
        // the value before sending, so the server counts no request, and the error names the
        // header without repeating what was in it.
        auto words = c.words("a", "audio/wav\r\nX-Evil: 1");
        ASSERT_FALSE(words.has_value());
        EXPECT_TRUE(words.error().starts_with(prefix + "error sending request: refused header Content-Type"))
            << words.error();
        EXPECT_EQ(words.error().find("X-Evil"), std::string::npos);
        EXPECT_EQ(c.fake.request_count(), 0u);
    }
}

TEST(DeepgramTranscribe, ConcurrentCallsKeepTheirOwnWords) {
    Client c;
    c.fake.always("POST", listen_path, ScriptedReply::json(200, words_reply("[" + word("same", 0, 1) + "]")));
    // The size is set beforehand, so each thread writes to its own element and no lock is needed.
    std::vector<std::string> results(2);
    {
        // The inner scope matters: leaving it destroys the jthreads, which joins them, so the
        // results are complete before they are compared.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                auto r = ve_core::runtime::engine_runtime().block_on(
                    transcribe(c.config, shared("file-" + std::to_string(i)), "audio/wav", english_options));
                // A failed call leaves its element empty, which the comparison below then shows.
                if (r.has_value() && r->has_value() && !(*r)->empty()) results[i] = (**r)[0].text;
            });
        }
    }
    EXPECT_EQ(results, (std::vector<std::string>{"same", "same"}));
    std::vector<std::string> bodies;
    for (const auto& r : c.fake.requests()) bodies.push_back(r.body);
    // The two requests may arrive in either order, so the bodies are sorted before comparing.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"file-0", "file-1"}));
}

TEST(DeepgramTranscribeUrl, SendsTheAddressAndSplitsBySpeaker) {
    struct Case {
        std::string reply;
        std::vector<SpeakerSegment> segments;
        std::string transcript;
    };
    // In the third reply the words carry no speaker: they become one segment without a label, from
    // the first start (0) to the last end (2), while the transcript stays the reply's own "t".
    // With no words there are no segments, but the transcript is still returned.
    const std::vector<Case> cases = {
        {fixture("paragraphs.json"),
         {{"Hi.", "Speaker 1", 0, 1}, {"Yes?", "Speaker 1", 1, 2}, {"Bye.", std::nullopt, 3, 4}},
         "Hi. Yes? Bye."},
        {fixture("words_only.json"),
         {{"so done.", "Speaker 0", 0, 0.6}, {"next one", "Speaker 1", 1, 1.5}},
         "so done. next one"},
        {words_reply("[" + word("no", 0, 1) + "," + word("stop", 1, 2) + "]"), {{"no stop", std::nullopt, 0, 2}}, "t"},
        {words_reply(""), {}, "t"},
    };
    for (const auto& k : cases) {
        Client c;
        c.fake.script("POST", listen_path, ScriptedReply::json(200, k.reply));
        auto r = c.run(transcribe_url(c.config, "https://a.example/t.mp3"));
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->segments, k.segments);
        EXPECT_EQ(r->transcript, k.transcript);
        const auto requests = c.fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        // This call has its own query, with another model and paragraphs=true, and its body is a
        // small JSON object with the address in place of audio.
        EXPECT_EQ(query_of(requests[0]), "model=nova-2&smart_format=true&diarize=true&punctuate=true&paragraphs=true");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer T");
        EXPECT_EQ(requests[0].body, R"({"url":"https://a.example/t.mp3"})");
    }
}

TEST(DeepgramTranscribeUrl, FailuresCarryTheirTexts) {
    struct Case {
        ScriptedReply reply;
        std::string expected;
    };
    // The wording differs from the audio call: missing channels and missing alternatives have
    // separate texts, and a body that isn't JSON gives one fixed text with no position.
    const std::vector<Case> cases = {
        {ScriptedReply::json(200, R"({"results":{"channels":[]}})"), "No channels in response"},
        {ScriptedReply::json(200, R"({"results":{"channels":[{"alternatives":[]}]}})"), "No alternatives in response"},
        {ScriptedReply::text(404, "nope"), "Deepgram API error 404 Not Found: nope"},
        {ScriptedReply::text(200, "<html>"), "error decoding response body"},
    };
    for (const auto& k : cases) {
        Client c;
        c.fake.script("POST", listen_path, k.reply);
        auto r = c.run(transcribe_url(c.config, "https://a.example/t.mp3"));
        ASSERT_FALSE(r.has_value()) << k.expected;
        EXPECT_EQ(r.error(), k.expected);
    }
    // A transport failure has a shorter prefix here, without the note on the timeout.
    DeepgramConfig closed;
    closed.proxy = AiProxyConfig{"http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()), "T"};
    auto r = ve_core::runtime::engine_runtime().block_on(transcribe_url(closed, "https://a.example/t.mp3"));
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->has_value());
    EXPECT_TRUE(r->error().starts_with("Request failed: error sending request: ")) << r->error();
}

TEST(DeepgramTranscribe, NoRecordOrErrorHoldsTheToken) {
    // Debug level is switched on before the capture starts, so that the more detailed records are
    // searched as well.
    ve_core::log::set_levels("debug");
    ve_core::log::Capture capture;
    std::vector<std::string> errors;
    {
        Client c("T-SECRET-9");
        // The blank pass leads to a second request, whose 401 gives the first error. The HTML
        // reply queued afterwards gives the second, from the call that sends an address.
        c.fake.script("POST", listen_path, ScriptedReply::json(200, words_reply("[]")));
        c.fake.script("POST", listen_path, ScriptedReply::json(401, R"({"err":"no"})"));
        auto words = c.words("a", "audio/wav");
        if (!words.has_value()) errors.push_back(words.error());
        c.fake.script("POST", listen_path, ScriptedReply::text(200, "<html>"));
        auto url = c.run(transcribe_url(c.config, "https://a.example/t.mp3"));
        if (!url.has_value()) errors.push_back(url.error());
    }
    // The levels are put back before the checks, so later tests don't run at debug level.
    ve_core::log::set_levels("");
    // Both calls must really have failed; with an empty list the loop over the errors would pass
    // without checking anything.
    EXPECT_EQ(errors.size(), 2u);
    for (const auto& e : errors) EXPECT_EQ(e.find("T-SECRET-9"), std::string::npos) << e;
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("T-SECRET-9"), std::string::npos) << r.message;
}

}  // namespace
