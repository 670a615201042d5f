/*
 * Runs the audio transcription entry point, through its encoded C arguments, against a loopback
 * server that plays both the account service and the AI proxy. A test usually signs in, queues a
 * reply, writes an audio file and makes the call, then checks the returned code, the result or
 * error bytes, and the requests the server recorded. Code 0 carries the encoded words, and code 1
 * carries an error that decodes to an FfiError. Code 2 marks a call refused before transcription
 * ran, as with an undecodable path. Sign-in must come before any call meant to reach the proxy.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "account_test_support.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_ffi/testing/audio_read_limit.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_test_http/fake_server.hpp"

namespace ve_ffi {
namespace {

using test::Bytes;
using test::call_returning;
using test::error_of;
using test::Outcome;
using ve_project::testing::ScopedEnv;
using ve_test_http::FakeServer;
using ve_test_http::ScriptedReply;

// The fixed present, in Unix seconds. The manual clock and the token expiry both derive from it,
// so whether a token has expired never depends on the machine's date.
constexpr std::int64_t now_s = 1'800'000'000;
// Replies are registered under the bare path, although the recorded target also carries the query
// string.
constexpr const char* listen_path = "/v1/p/deepgram/v1/listen";

// The text goes into the JSON unescaped, so it must hold no quotes or backslashes. std::to_string
// writes six decimals, so 0.4 becomes 0.400000 and still parses to the same double.
std::string word(const std::string& text, double start, double end) {
    return R"({"word":")" + text + R"(","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) +
           R"(,"confidence":0.9})";
}

// Joins the words with commas inside a single channel and alternative. An empty vector gives
// "words":[], a valid reply with nothing in it.
std::string words_reply(const std::vector<std::string>& words) {
    std::string list;
    for (const auto& w : words) list += (list.empty() ? "" : ",") + w;
    return R"({"results":{"channels":[{"alternatives":[{"transcript":"t","words":[)" + list + "]}]}]}}";
}

// A signed-in user, the AI proxy and the account service on one loopback
// server, a fixed clock and a folder for audio files.
class TranscriptionOperation : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse. The server must precede the
    // two environment overrides, which read its base URL, and the clock must precede the scope
    // that installs it.
    test::AccountSandbox sandbox;
    FakeServer server;
    ScopedEnv account{"KESTROVA_ACCOUNT_URL", server.base_url()};
    ScopedEnv proxy{"KESTROVA_AI_PROXY_URL", server.base_url()};
    ve_core::ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(now_s))};
    ve_core::ScopedWallClock use_clock{clock};

    // A negative seconds_left stores a token that has already expired: -10 puts the expiry ten
    // seconds before now_s. A failed ASSERT here returns only from this helper, so the calling
    // test would carry on.
    void sign_in(std::string access = "T", std::int64_t seconds_left = 3600) {
        ve_project::UserSettings s;
        ve_project::AuthState auth{std::move(access), "refresh",
                                   {"u1", "ana@example.com", "Ana", std::nullopt, "pro"}, now_s + seconds_left};
        ASSERT_TRUE(ve_project::store_auth_tokens(s, auth).has_value());
        ASSERT_TRUE(ve_project::save_settings(s).has_value());
    }

    std::string audio_file(const std::string& name, const std::string& bytes) {
        const auto path = sandbox.folders.data_dir() / name;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Takes string views so that a test can pass bytes that are not valid UTF-8.
    static Outcome transcribe(std::string_view path, std::string_view mime) {
        return call_returning(&ve_ffi_fn_transcribe_audio, test::arg(path), test::arg(mime));
    }
};

// Times are given as IEEE 754 bit patterns, which keeps the expected bytes independent of any
// decimal parsing.
Bytes word_bytes(const std::string& text, std::uint64_t start_bits, std::uint64_t end_bits) {
    Bytes out = test::wire_string(text);
    for (std::uint64_t bits : {start_bits, end_bits}) {
        // Emits the most significant byte first: 0x3FD999999999999A gives 0x3F at shift 56, then
        // 0xD9 at shift 48.
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return out;
}

TEST_F(TranscriptionOperation, SendsTheFileAndReturnsTheWords) {
    sign_in();
    server.script("POST", listen_path, ScriptedReply::json(200, words_reply({word("Hi", 0.5, 0.75)})));
    const std::string path = audio_file("a.wav", "abc");
    Outcome out = transcribe(path, "audio/wav");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    // A big-endian count of 1, a length of 2, "Hi", then 0.5 and 0.75 as big-endian doubles. The
    // confidence from the reply is not part of the result.
    const Bytes expected = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x48, 0x69, 0x3F, 0xE0, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(out.result, expected);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, std::string(listen_path) +
                                      "?model=nova-3&smart_format=true&punctuate=true&diarize=true&filler_words=true&"
                                      "utterances=true");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer T");
    EXPECT_EQ(requests[0].header("Content-Type"), "audio/wav");
    EXPECT_EQ(requests[0].body, "abc");

    // An empty MIME type is sent as audio/m4a, even though the file is named a.wav.
    server.script("POST", listen_path, ScriptedReply::json(200, words_reply({word("Hi", 0.5, 0.75)})));
    ASSERT_EQ(transcribe(path, "").code, 0);
    EXPECT_EQ(server.requests().back().header("Content-Type"), "audio/m4a");
}

// Only the whitespace-only word is dropped. " Hi " keeps its spaces, and "there" stays second
// although it starts at 0.3, before the dropped word's 0.4.
TEST_F(TranscriptionOperation, BlankWordsAreLeftOutAndOrderKept) {
    sign_in();
    server.script("POST", listen_path,
                  ScriptedReply::json(200, words_reply({word(" Hi ", 0.0, 0.4), word("  ", 0.4, 0.5), word("there", 0.3, 0.9)})));
    Outcome out = transcribe(audio_file("a.wav", "abc"), "audio/wav");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    const Bytes expected = test::concat({test::be32(2), word_bytes(" Hi ", 0, 0x3FD999999999999AULL),
                                         word_bytes("there", 0x3FD3333333333333ULL, 0x3FECCCCCCCCCCCCDULL)});
    EXPECT_EQ(out.result, expected);
}

// An empty first answer leads to a second request. When that is empty too, the call succeeds with
// a bare count of 0.
TEST_F(TranscriptionOperation, BothPassesEmptyIsAnEmptyList) {
    sign_in();
    server.always("POST", listen_path, ScriptedReply::json(200, words_reply({})));
    Outcome out = transcribe(audio_file("a.wav", "abc"), "audio/wav");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(out.result, test::be32(0));
    EXPECT_EQ(server.request_count(), 2u);
}

// A 401 from the proxy is reported with its status and body and is not retried, hence the single
// request.
TEST_F(TranscriptionOperation, ServiceFailuresAreIoErrors) {
    sign_in();
    server.script("POST", listen_path, ScriptedReply::json(401, R"({"err":"no"})"));
    Outcome out = transcribe(audio_file("a.wav", "abc"), "audio/wav");
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io(R"(Deepgram API error 401 Unauthorized: {"err":"no"})"));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(TranscriptionOperation, SignInComesFirst) {
    // The file does not exist either, so getting the sign-in error shows that the account is
    // checked before the file is opened.
    Outcome out = transcribe("/no/such/file.wav", "audio/wav");
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("Sign in to use AI \u2014 open Settings and choose Sign in."));
    EXPECT_EQ(server.request_count(), 0u);

    // The expired token triggers a refresh, and the 500 reply makes that fail. The last request
    // being the refresh shows that no audio was sent.
    sign_in("T", -10);
    server.script("POST", "/api/auth/refresh", ScriptedReply::json(500, "{}"));
    out = transcribe(audio_file("a.wav", "abc"), "audio/wav");
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("Your session expired. Open Settings and sign in again."));
    EXPECT_EQ(server.requests().back().path, "/api/auth/refresh");
}

TEST_F(TranscriptionOperation, FilesAndHeadersAreCheckedBeforeSending) {
    sign_in();
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string dir = sandbox.folders.data_dir().string();
    // On Linux a directory can be opened for reading, and the failure only comes from the read
    // itself.
    for (const Case& c : {Case{dir + "/missing.wav", "No such file or directory"}, Case{dir, "Is a directory"}}) {
        Outcome out = transcribe(c.path, "audio/wav");
        ASSERT_EQ(out.code, 1) << c.path;
        EXPECT_EQ(error_of(out), FfiError::io(c.expected));
    }
    {
        testing::ScopedAudioReadLimit limit(1024);
        const std::string too_large = "Audio file is too large to transcribe (more than 1024 bytes)";
        // One byte over the limit must fail, while exactly 1024 bytes passes below. /dev/zero
        // never ends and reports no useful size, so the limit has to hold while reading.
        for (const std::string& path : {audio_file("big.wav", std::string(1025, 'b')), std::string("/dev/zero")}) {
            Outcome out = transcribe(path, "audio/wav");
            ASSERT_EQ(out.code, 1) << path;
            EXPECT_EQ(error_of(out), FfiError::io(too_large)) << path;
        }
        EXPECT_EQ(server.request_count(), 0u);
        server.script("POST", listen_path, ScriptedReply::json(200, words_reply({word("ok", 0, 1)})));
        Outcome fits = transcribe(audio_file("fits.wav", std::string(1024, 'f')), "audio/wav");
        ASSERT_EQ(fits.code, 0) << error_of(fits).message;
        EXPECT_EQ(server.requests().back().body.size(), 1024u);
    }
    const std::size_t before = server.request_count();
    // A line break in the MIME type would start a second header. The value is refused locally, so
    // the request count stays the same.
    Outcome evil = transcribe(audio_file("a.wav", "abc"), "audio/wav\r\nX-Evil: 1");
    ASSERT_EQ(evil.code, 1);
    EXPECT_TRUE(error_of(evil).message.starts_with(
        "Request failed (or timed out after 120s): error sending request: refused header Content-Type"))
        << error_of(evil).message;
    EXPECT_EQ(server.request_count(), before);

    // The byte 0xFF never occurs in UTF-8, so the argument fails to convert and the call returns
    // code 2, with plain text in place of an encoded FfiError.
    Outcome bad_path = transcribe(std::string_view("/tmp/\xFF.wav"), "audio/wav");
    EXPECT_EQ(bad_path.code, 2);
    const std::string text(bad_path.error.begin(), bad_path.error.end());
    EXPECT_NE(text.find("Failed to convert arg 'audio_path': invalid utf-8 sequence"), std::string::npos) << text;
}

TEST_F(TranscriptionOperation, ConcurrentCallsAndRuntimeThreads) {
    ve_core::log::set_levels("debug");
    // Capturing starts before sign-in, so the final check covers everything logged from the moment
    // the token exists.
    ve_core::log::Capture capture;
    sign_in("T-SECRET-9");
    server.always("POST", listen_path, ScriptedReply::json(200, words_reply({word("same", 0, 1)})));
    const std::string first = audio_file("one.wav", "one");
    const std::string second = audio_file("two.wav", "two");
    std::vector<int> codes(2, -1);
    {
        // Each thread writes its own element, and both are joined at the closing brace, before
        // codes is read.
        std::jthread a([&] { codes[0] = transcribe(first, "audio/wav").code; });
        std::jthread b([&] { codes[1] = transcribe(second, "audio/wav").code; });
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    std::vector<std::string> bodies;
    for (const auto& r : server.requests()) bodies.push_back(r.body);
    // The two requests may arrive in either order, so the bodies are sorted before comparing.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"one", "two"}));

    std::promise<Outcome> nested;
    // A blocking call made on the runtime's own thread must be refused with code 2 rather than
    // wait on that runtime. The timed wait turns a deadlock into a test failure.
    asio::post(ve_core::runtime::engine_runtime().executor(),
               [&] { nested.set_value(transcribe(first, "audio/wav")); });
    auto future = nested.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get().code, 2);
    ve_core::log::set_levels("");
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("T-SECRET-9"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace ve_ffi
