// The clip-understanding operations through their exported entries, against a
// scripted proxy: indexing with its cache, search and questions, sign-in first.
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
#include "ve_core/sleeper.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_ffi/testing/video_understanding_sleeper.hpp"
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

// Drives the exported index, search and analyze entries from end to end, with one local scripted
// server standing in for both the account service and the proxy. A fixture points the service
// addresses and the cache folder at throwaway places and fixes the wall clock. A test usually
// signs in, scripts the replies, calls an entry through a thin wrapper, then compares the raw
// result bytes or the error with exact expectations. The server's request log and the cache file
// on disk show what the call did besides answering.
constexpr std::int64_t now_s = 1'800'000'000;
const std::string base = "/v1/p/twelvelabs/v1.3";
constexpr const char* sign_in_text = "Sign in to use AI — open Settings and choose Sign in.";

// Member order matters here: the environment overrides read server.base_url() and the sandbox's
// home while they are being constructed, so both must be declared first. Destruction runs in
// reverse, which ends the overrides before the objects they refer to are gone.
class VideoUnderstanding : public ::testing::Test {
protected:
    test::AccountSandbox sandbox;
    FakeServer server;
    ScopedEnv account{"KESTROVA_ACCOUNT_URL", server.base_url()};
    ScopedEnv proxy{"KESTROVA_AI_PROXY_URL", server.base_url()};
    ScopedEnv cache{"XDG_CACHE_HOME", (sandbox.folders.home() / "cache").string()};
    ve_core::ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(now_s))};
    ve_core::ScopedWallClock use_clock{clock};
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    testing::ScopedVideoUnderstandingSleeper use_sleeper{sleeper};

    // The entries take no token, so the session has to reach them through saved settings. An
    // ASSERT that fails in here leaves only this helper, and the calling test runs on.
    void sign_in(std::string access = "T") {
        ve_project::UserSettings s;
        // Expiry is counted from the fixed clock, 3600 seconds ahead of it, so the token stays
        // current however late the tests really run.
        ve_project::AuthState auth{std::move(access), "refresh",
                                   {"u1", "ana@example.com", "Ana", std::nullopt, "pro"}, now_s + 3600};
        ASSERT_TRUE(ve_project::store_auth_tokens(s, auth).has_value());
        ASSERT_TRUE(ve_project::save_settings(s).has_value());
    }

    std::string clip(const std::string& bytes = "clip-bytes") {
        const auto path = sandbox.folders.home() / "proxy" / "tlproxy-1.mp4";
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // One whole indexing run answering index "i1" and video "v1".
    void script_indexing() {
        server.script("POST", base + "/indexes", ScriptedReply::json(200, R"({"_id":"i1"})"));
        server.script("POST", base + "/assets", ScriptedReply::json(200, R"({"_id":"a1"})"));
        // The ids chain the replies together: "i1" from the first reply is part of this path, and
        // "x1" from this one is part of the next. Changing an id means changing every later path
        // that holds it.
        server.script("POST", base + "/indexes/i1/indexed-assets", ScriptedReply::json(200, R"({"_id":"x1"})"));
        server.script("GET", base + "/indexes/i1/indexed-assets/x1",
                      ScriptedReply::json(200, R"({"status":"ready","video_id":"v1"})"));
    }

    static Outcome index(std::string_view key, std::string_view path, double minutes = 1.0,
                         std::string_view name = "Clip") {
        return call_returning(&ve_ffi_fn_tl_index, test::arg(key), test::arg(path), minutes, test::arg(name));
    }
    static Outcome search(std::string_view index_id, std::string_view query) {
        return call_returning(&ve_ffi_fn_tl_search, test::arg(index_id), test::arg(query));
    }
    static Outcome analyze(std::string_view video_id, std::string_view prompt, double minutes) {
        return call_returning(&ve_ffi_fn_tl_analyze, test::arg(video_id), test::arg(prompt), minutes);
    }

    // The literal name belongs to the `key` constant below, the one key these tests index with, so
    // the two have to change together.
    std::filesystem::path cache_file() const {
        return sandbox.folders.home() / "cache/kestrova/tlindex" /
               "4adbf60a33167efe0863bbcf000d684b54e3e1e57892dada5f5d6999dd1730ef.json";
    }
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

constexpr const char* key = "/home/u/Videos/a.mov|0|30";

TEST_F(VideoUnderstanding, IndexesOnceThenAnswersFromTheCache) {
    sign_in();
    script_indexing();
    const std::string path = clip();
    Outcome first = index(key, path);
    ASSERT_EQ(first.code, 0) << error_of(first).message;
    // Each id is a four-byte big-endian length followed by its text; the last byte is 0 for a
    // fresh run and 1 for an answer from the cache.
    EXPECT_EQ(first.result, (Bytes{0, 0, 0, 2, 'i', '1', 0, 0, 0, 2, 'v', '1', 0}));
    EXPECT_EQ(read(cache_file()), R"({"index_id":"i1","video_id":"v1"})");
    // Position 2 is the third request, the indexed-assets post in the order script_indexing lists
    // them. The default of 1.0 minutes is sent with three decimals.
    EXPECT_EQ(server.requests()[2].header("x-kestrova-minutes"), "1.000");

    // The cached answer needs neither the network nor a sign-in.
    {
        ve_project::UserSettings s;
        ve_project::clear_auth_tokens(s);
        ASSERT_TRUE(ve_project::save_settings(s).has_value());
    }
    const auto before = server.request_count();
    Outcome second = index(key, path);
    ASSERT_EQ(second.code, 0) << error_of(second).message;
    EXPECT_EQ(second.result, (Bytes{0, 0, 0, 2, 'i', '1', 0, 0, 0, 2, 'v', '1', 1}));
    EXPECT_EQ(server.request_count(), before);

    // Nothing but the cache file was written outside the clip's own folder.
    std::vector<std::string> written;
    // The walk also visits the folders on the way down, hence the regular-file filter. Comparing
    // the whole list makes a leftover temporary fail the test too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(sandbox.folders.home() / "cache")) {
        if (e.is_regular_file()) written.push_back(e.path().filename().string());
    }
    EXPECT_EQ(written, std::vector<std::string>{cache_file().filename().string()});
}

TEST_F(VideoUnderstanding, UnusableCacheFilesAreIndexedAgainAndReplaced) {
    sign_in();
    // Four ways to be unusable: an empty id, an id that is a number, JSON cut short, and 71,680
    // bytes of blanks.
    const std::vector<std::string> unusable = {R"({"index_id":"i1","video_id":""})", R"({"index_id":"i1","video_id":5})",
                                               "{", std::string(70 * 1024, ' ')};
    for (const auto& content : unusable) {
        std::filesystem::create_directories(cache_file().parent_path());
        std::ofstream(cache_file(), std::ios::binary | std::ios::trunc) << content;
        script_indexing();
        Outcome out = index(key, clip());
        ASSERT_EQ(out.code, 0) << error_of(out).message;
        EXPECT_EQ(out.result.back(), 0) << "not cached";
        EXPECT_EQ(read(cache_file()), R"({"index_id":"i1","video_id":"v1"})");
    }
    // A failed run leaves the unusable file as it was.
    std::ofstream(cache_file(), std::ios::binary | std::ios::trunc) << "{";
    // The refusal hits the first step of the run, so the check below shows that the old file is
    // replaced only after a run succeeds.
    server.script("POST", base + "/indexes", ScriptedReply::text(401, "no"));
    Outcome failed = index(key, clip());
    ASSERT_EQ(failed.code, 1);
    EXPECT_EQ(read(cache_file()), "{");
}

TEST_F(VideoUnderstanding, WithoutAUsableCacheFolderItIndexesAndWritesNothing) {
    sign_in();
    const auto blocker = sandbox.folders.home() / "not-a-folder";
    std::ofstream(blocker) << "x";
    // Overrides the fixture's value until this test ends. No folder can be created beneath a
    // regular file, so storing the answer must fail while the call itself still returns 0.
    ScopedEnv over{"XDG_CACHE_HOME", blocker.string()};
    script_indexing();
    Outcome out = index(key, clip());
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(out.result.back(), 0);
    EXPECT_EQ(read(blocker), "x");
}

TEST_F(VideoUnderstanding, SignInComesBeforeAnyRequest) {
    EXPECT_EQ(error_of(index(key, clip())), FfiError::io(sign_in_text));
    EXPECT_EQ(error_of(search("idx", "q")), FfiError::io(sign_in_text));
    EXPECT_EQ(error_of(analyze("v1", "p", 1)), FfiError::io(sign_in_text));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(VideoUnderstanding, ConcurrentIndexingOfOneKeyLeavesOneWholeFile) {
    sign_in();
    // How many requests arrive depends on timing: the second thread may find the first one's cache
    // file or do a whole run itself. Standing replies serve either case.
    server.always("POST", base + "/indexes", ScriptedReply::json(200, R"({"_id":"i1"})"));
    server.always("POST", base + "/assets", ScriptedReply::json(200, R"({"_id":"a1"})"));
    server.always("POST", base + "/indexes/i1/indexed-assets", ScriptedReply::json(200, R"({"_id":"x1"})"));
    server.always("GET", base + "/indexes/i1/indexed-assets/x1",
                  ScriptedReply::json(200, R"({"status":"ready","video_id":"v1"})"));
    const std::string path = clip();
    std::vector<int> codes(2, -1);
    {
        // Each thread writes its own element, and both are joined at the closing brace, before
        // codes is read.
        std::jthread a([&] { codes[0] = index(key, path).code; });
        std::jthread b([&] { codes[1] = index(key, path).code; });
    }
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(read(cache_file()), R"({"index_id":"i1","video_id":"v1"})");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(cache_file().parent_path())) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file left behind";
}

TEST_F(VideoUnderstanding, SearchGivesTheMomentsInReplyOrder) {
    sign_in();
    server.script("POST", base + "/search",
                  ScriptedReply::json(200, R"({"data":[{"start":12,"end":15.5,"score":0.75,"confidence":"high"},7]})"));
    Outcome out = search("idx", "");
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    // Two moments, the first spelled out: 12.0 and 15.5 as big-endian doubles (0x4028...,
    // 0x402F...), 0.75 as a float (0x3F400000), then a presence byte 1 and the length-prefixed
    // "high".
    Bytes expected = {0x00, 0x00, 0x00, 0x02, 0x40, 0x28, 0, 0, 0, 0, 0, 0, 0x40, 0x2F, 0, 0, 0, 0, 0, 0,
                      0x3F, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 'h', 'i', 'g', 'h'};
    // The bare 7 in the reply still counts as a moment, with everything zero: 8 + 8 + 4 bytes of
    // numbers and one absent-confidence byte make 21.
    expected.resize(expected.size() + 21, 0);
    EXPECT_EQ(out.result, expected);

    // A reply without "data" is an empty list, just the zero count, and not an error.
    server.script("POST", base + "/search", ScriptedReply::json(200, "{}"));
    EXPECT_EQ(search("idx", "q").result, (Bytes{0, 0, 0, 0}));
    server.script("POST", base + "/search", ScriptedReply::json(500, R"({"error":"x"})"));
    EXPECT_EQ(error_of(search("idx", "q")), FfiError::io(R"(TwelveLabs search 500 Internal Server Error: {"error":"x"})"));
}

TEST_F(VideoUnderstanding, AnalyzeReturnsTheAnswerText) {
    sign_in();
    server.script("POST", base + "/analyze", ScriptedReply::json(200, R"({"data":"A beach."})"));
    Outcome out = analyze("v1", "Summarise", 0);
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    // The answer is the bare text, with no length in front.
    EXPECT_EQ(out.result, (Bytes{'A', ' ', 'b', 'e', 'a', 'c', 'h', '.'}));
    EXPECT_EQ(server.requests()[0].header("x-kestrova-minutes"), "0.000");
    server.script("POST", base + "/analyze", ScriptedReply::json(404, R"({"message":"no video"})"));
    EXPECT_EQ(error_of(analyze("v1", "p", 1)), FfiError::io(R"(TwelveLabs analyze 404 Not Found: {"message":"no video"})"));
}

TEST_F(VideoUnderstanding, SecretsStayOutAndRuntimeThreadsAreRefused) {
    ve_core::log::set_levels("");
    // Capturing starts before the sign-in, so records from storing the token are checked as well.
    ve_core::log::Capture capture;
    sign_in("T-SECRET-7");
    script_indexing();
    ASSERT_EQ(index(key, clip()).code, 0);
    // \xFF can never occur in UTF-8. Such a body gives a parse error in place of the status text
    // that a readable error body gets.
    server.script("POST", base + "/analyze", ScriptedReply::text(500, "bad \xFF body"));
    Outcome bad = analyze("v1", "p", 1);
    ASSERT_EQ(bad.code, 1);
    EXPECT_TRUE(error_of(bad).message.starts_with("analyze parse: ")) << error_of(bad).message;

    std::promise<Outcome> nested;
    // Calls the entry from one of the engine's own threads, where it must be refused with code 2.
    // The bounded wait below turns a call that never returns into a failure.
    asio::post(ve_core::runtime::engine_runtime().executor(), [&] { nested.set_value(search("idx", "q")); });
    auto future = nested.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get().code, 2);

    // This key was cached by the first call, so code 2 here shows that arguments are converted
    // before the cache can answer.
    Outcome bad_name = index(key, clip(), 1.0, std::string_view("\xFF"));
    EXPECT_EQ(bad_name.code, 2);
    EXPECT_TRUE(bad_name.error_text().find("Failed to convert arg 'index_name': invalid utf-8 sequence") !=
                std::string::npos)
        << bad_name.error_text();
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace ve_ffi
