// The video-understanding client against a scripted proxy: index creation and
// lookup, the direct and chunked uploads, indexing and its polling, search and
// questions, with every failure text whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ve_brain/providers/twelve_labs/twelve_labs_client.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace ve_brain::providers::twelve_labs;
using namespace std::chrono_literals;
using ve_test_http::FakeServer;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

// Path prefix of the proxied service. The client's base_url includes it, so a test that replaces
// base_url has to append it again.
constexpr const char* base = "/v1/p/twelvelabs/v1.3";

std::string at(const std::string& path) { return base + path; }

// Bundles a fake server, a client aimed at it and a temporary directory. Member order matters: the
// client is built from the server's address and the sleeper, and members are initialised in
// declaration order, so both must stand before it.
struct Harness {
    FakeServer fake;
    // Shared with the client, so the waits it asks for can be read back afterwards while no real
    // time passes.
    std::shared_ptr<ve_core::RecordingSleeper> sleeper = std::make_shared<ve_core::RecordingSleeper>();
    TwelveLabsClient client;
    ve_test::TempDir dir;

    // The two extra slashes are deliberate: scripted paths are written with a single slash, so
    // proxy_client has to drop the trailing ones.
    explicit Harness(std::string token = "T") : client(proxy_client(fake.base_url() + "//", std::move(token), sleeper)) {}

    template <class T>
    T run(asio::awaitable<T> body) {
        // Blocks until the coroutine is done. Two results are nested here: the outer one tells
        // whether the run itself completed, the inner one is the client's own success or failure,
        // which the tests examine.
        auto r = ve_core::runtime::engine_runtime().block_on(std::move(body));
        EXPECT_TRUE(r.has_value());
        return std::move(*r);
    }

    // A file of `size` bytes: a repeating pattern, or sparse (zeros) when large.
    std::filesystem::path file(const std::string& name, std::uint64_t size) {
        const auto path = dir.path() / name;
        if (size <= 4096) {
            std::string bytes;
            // The pattern repeats every 26 bytes, which does not divide a chunk of 100. Chunks
            // therefore start with different letters, 'a', 'w' and 's', and swapped or repeated
            // chunks change the joined text.
            for (std::uint64_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
            std::ofstream(path, std::ios::binary) << bytes;
        } else {
            // ftruncate extends the file without writing data, so a file at the direct upload
            // limit costs almost no time or disk space.
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
            ::close(fd);
        }
        return path;
    }
    std::vector<ve_test_http::RecordedRequest> requests() const { return fake.requests(); }
    // count() drops the unit, so the numbers are in whatever unit the sleeper records.
    std::vector<long> waits() const {
        std::vector<long> out;
        for (auto w : sleeper->waits()) out.push_back(static_cast<long>(w.count()));
        return out;
    }
};

// Compared as whole text, so member order, both models and their options are all fixed.
const std::string create_body =
    R"({"index_name":"Clip","models":[{"model_name":"marengo3.0","model_options":["visual","audio"]},)"
    R"({"model_name":"pegasus1.2","model_options":["visual","audio"]}]})";

TEST(TwelveLabsIndex, CreatesTheIndexWithTheTwoModels) {
    Harness h;
    h.fake.script("POST", at("/indexes"), ScriptedReply::json(200, R"({"_id":"idx-1"})"));
    auto id = h.run(ensure_index(h.client, "Clip"));
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, "idx-1");
    const auto log = h.requests();
    // One request only: when creation succeeds, the list of existing indexes is not fetched.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, create_body);
    EXPECT_EQ(log[0].header("authorization"), "Bearer T");
    // Creating an index involves no video, so no minutes are reported with it.
    EXPECT_EQ(log[0].header("x-kestrova-minutes"), std::nullopt);
}

TEST(TwelveLabsIndex, AnExistingNameIsLookedUp) {
    const std::string exists = R"({"message":"exists","code":"index_name_already_exists"})";
    // The first two entries are near misses: one has the right name but a numeric _id, the other
    // differs in letter case. Only the third has the exact name and a text id, so "idx-2" is the
    // answer.
    const std::string list =
        R"({"data":[{"index_name":"Clip","_id":5},{"index_name":"clip","_id":"x"},{"index_name":"Clip","_id":"idx-2"}]})";
    struct Case {
        int status;
        std::string list;
        std::string expected;
    };
    // Both 409 and 400 lead to the lookup when the body says the name exists. If the lookup finds
    // nothing, the original creation failure is returned. Its body is printed with members in
    // sorted order, code before message, although it was sent the other way round. A leading "!"
    // marks an expected error.
    const std::vector<Case> cases = {
        {409, list, "idx-2"},
        {400, list, "idx-2"},
        {409, R"({"data":[]})", R"(!TwelveLabs 409 Conflict: {"code":"index_name_already_exists","message":"exists"})"},
    };
    for (const auto& c : cases) {
        Harness h;
        h.fake.script("POST", at("/indexes"), ScriptedReply::json(c.status, exists));
        h.fake.script("GET", at("/indexes"), ScriptedReply::json(200, c.list));
        auto id = h.run(ensure_index(h.client, "Clip"));
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(id.has_value());
            EXPECT_EQ(id.error(), c.expected.substr(1));
        } else {
            ASSERT_TRUE(id.has_value()) << id.error();
            EXPECT_EQ(*id, c.expected);
        }
    }
    // Only the lookup's query matters here, so the result is discarded. Spaces, the middle dot and
    // the slash must reach the server intact as one value.
    Harness named;
    named.fake.script("POST", at("/indexes"), ScriptedReply::json(409, exists));
    named.fake.script("GET", at("/indexes"), ScriptedReply::json(200, list));
    (void)named.run(ensure_index(named.client, "My Clip · part 1/2"));
    const auto log = named.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].query, (std::vector<std::pair<std::string, std::string>>{{"index_name", "My Clip · part 1/2"}}));

    Harness html;
    // When the failed creation has a body that is not JSON, the error speaks of parsing and not of
    // the status.
    html.fake.script("POST", at("/indexes"), ScriptedReply::text(500, "<html>"));
    auto failed = html.run(ensure_index(html.client, "Clip"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("parse: ")) << failed.error();
}

// Feeds hand-built replies straight to read_id_reply, which reaches cases such as an oversized
// body without a server. The second argument names the step and starts each failure text.
TEST(TwelveLabsIndex, ReadsIdReplies) {
    // 400 characters of two bytes each, long enough to go past the 300 characters of body that a
    // parse failure quotes.
    std::string many_e;
    for (int i = 0; i < 400; ++i) many_e += "\xC3\xA9";
    using ve_core::http::HttpError;
    using ve_core::http::HttpReply;
    using ve_core::http::HttpResult;
    struct Case {
        HttpResult reply;
        std::string expected;  // "=" prefix: the id
    };
    // The id must be text: the number 7 is refused, while an empty string is passed on as it is.
    // Invalid bytes in an error body are shown as U+FFFD. A body over the cap still names the
    // status, since the headers had arrived before reading failed.
    const std::vector<Case> cases = {
        {HttpReply{401, {}, "no"}, "create_index: TwelveLabs 401 Unauthorized: no"},
        {HttpReply{401, {}, "bad \xFF byte"}, "create_index: TwelveLabs 401 Unauthorized: bad \xEF\xBF\xBD byte"},
        {HttpReply{200, {}, R"({"_id":7})"}, R"(create_index: no _id in response: {"_id":7})"},
        {HttpReply{200, {}, R"({"_id":""})"}, "="},
        {HttpReply{201, {}, R"({"_id":"i","b":1,"a":2})"}, "=i"},
        {ve_core::unexpected(HttpError::body_too_large(16, 200)),
         "create_index: read body (200 OK) failed: reply body exceeds 16 bytes"},
    };
    for (const auto& c : cases) {
        auto id = read_id_reply(c.reply, "create_index");
        if (c.expected.starts_with("=")) {
            ASSERT_TRUE(id.has_value()) << id.error();
            EXPECT_EQ(*id, c.expected.substr(1));
        } else {
            ASSERT_FALSE(id.has_value()) << c.expected;
            EXPECT_EQ(id.error(), c.expected);
        }
    }
    auto text = read_id_reply(HttpReply{200, {}, many_e}, "create_index");
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().starts_with("create_index: parse (200 OK) failed: ")) << text.error();
    // 600 bytes are 300 two-byte characters. Cutting by bytes at 300 would quote only half as
    // much, so this tells the two ways of counting apart.
    EXPECT_TRUE(text.error().ends_with("; body: " + many_e.substr(0, 600))) << text.error();
    EXPECT_FALSE(text.error().ends_with("; body: " + many_e.substr(0, 602))) << "300 characters, not more";
}

TEST(TwelveLabsUpload, DirectUpToTheLimitAndChunkedAbove) {
    Harness h;
    h.fake.script("POST", at("/assets"), ScriptedReply::json(200, R"({"_id":"a1"})"));
    // Exactly at the limit, which still counts as a direct upload; the second half of the test
    // adds one byte.
    const auto direct = h.file("tlproxy-1.mp4", direct_upload_limit);
    auto id = h.run(upload_asset(h.client, direct, direct_upload_limit));
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, "a1");
    auto log = h.requests();
    ASSERT_EQ(log.size(), 1u);
    // The form has the method first and then the file, whose name is the last path component only
    // and not the temporary directory.
    ASSERT_EQ(log[0].parts.size(), 2u);
    EXPECT_EQ(log[0].parts[0].name, "method");
    EXPECT_EQ(log[0].parts[0].bytes, "direct");
    EXPECT_EQ(log[0].parts[1].name, "file");
    EXPECT_EQ(log[0].parts[1].file_name, "tlproxy-1.mp4");
    EXPECT_EQ(log[0].parts[1].content_type, "video/mp4");
    // The whole file must arrive; a truncated read would otherwise go unnoticed, as the content is
    // all zeros.
    EXPECT_EQ(log[0].parts[1].bytes.size(), direct_upload_limit);

    Harness big;
    // Failing the first step is enough to show which route was taken and spares sending the large
    // file.
    big.fake.script("POST", at("/assets/multipart-uploads"), ScriptedReply::json(500, "later"));
    const auto chunked = big.file("tlproxy-2.mp4", direct_upload_limit + 1);
    auto failed = big.run(upload_asset(big.client, chunked, direct_upload_limit + 1));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "mpu create: TwelveLabs 500 Internal Server Error: later");
    log = big.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, at("/assets/multipart-uploads"));
    // The size is the limit plus one, so the limit itself is 94371840 bytes, or 90 MiB.
    EXPECT_EQ(log[0].body, R"({"filename":"tlproxy-2.mp4","total_size":94371841,"type":"video"})");

    // Index creation is given a good reply so that it cannot be the step that fails; the error has
    // to come from looking up the file.
    Harness missing;
    missing.fake.script("POST", at("/indexes"), ScriptedReply::json(200, R"({"_id":"i"})"));
    auto gone = missing.run(index_video(missing.client, missing.dir.path() / "nope.mp4", "Clip", 1));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), "stat proxy file: No such file or directory");
}

// Adds the pieces of a chunked upload: the plan the service returns and the storage addresses the
// chunks are sent to.
struct Multipart : Harness {
    // The query stands in for an upload signature. Its text contains SECRET, which the last test
    // searches for in errors and logs.
    std::string url(int i) { return fake.base_url() + "/store/" + std::to_string(i) + "?sig=SECRET-8"; }
    // Hands out addresses for chunks 1 and 3 only, so the client must ask for chunk 2 separately.
    // chunk_size is spliced in as raw text to allow invalid numbers, and extra needs its own
    // leading comma because it follows that value directly.
    std::string plan(const std::string& chunk_size, const std::string& extra = "") {
        return R"({"upload_id":"u","asset_id":"a","chunk_size":)" + chunk_size + extra +
               R"(,"upload_urls":[{"chunk_index":1,"url":")" + url(1) + R"("},{"chunk_index":3,"url":")" + url(3) +
               R"("}]})";
    }
    // Scripts one successful chunk upload. The tag goes out exactly as given, so a caller that
    // wants quotes must include them.
    void store(int i, const std::string& etag) {
        fake.script("PUT", "/store/" + std::to_string(i), ScriptedReply::text(200, "").with_header("ETag", etag));
    }
};

TEST(TwelveLabsUpload, ChunksGoToTheHandedOutAddresses) {
    Multipart h;
    // 250 bytes in chunks of 100 make three chunks of 100, 100 and 50 bytes.
    const auto file = h.file("clip.mp4", 250);
    h.fake.script("POST", at("/assets/multipart-uploads"), ScriptedReply::json(200, h.plan("100")));
    h.fake.script("POST", at("/assets/multipart-uploads/u/presigned-urls"),
                  ScriptedReply::json(200, R"({"upload_urls":[{"chunk_index":2,"url":")" + h.url(2) + R"("}]})"));
    // The three tags arrive with one pair of quotes, none and two pairs. All must be reported
    // bare, as e1, e2 and e3.
    h.store(1, "\"e1\"");
    h.store(2, "e2");
    h.store(3, "\"\"e3\"\"");
    h.fake.script("POST", at("/assets/multipart-uploads/u"), ScriptedReply::json(200, "{}"));
    auto asset = h.run(upload_multipart(h.client, file, 250));
    ASSERT_TRUE(asset.has_value()) << asset.error();
    EXPECT_EQ(*asset, "a");

    const auto log = h.requests();
    // The order is plan, chunk 1, address request, chunk 2, chunk 3, completion. Hence the uploads
    // sit at positions 1, 3 and 4.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2].path, at("/assets/multipart-uploads/u/presigned-urls"));
    // Only the missing address is requested, and only when its chunk is due: chunk 1 has already
    // been sent by then.
    EXPECT_EQ(log[2].body, R"({"count":1,"start":2})");
    std::string all;
    for (int i : {1, 3, 4}) {
        EXPECT_EQ(log[i].method, "PUT");
        EXPECT_EQ(log[i].header("content-type"), "application/octet-stream");
        // Storage addresses carry their own signature, so the proxy token must not be sent along
        // to them.
        EXPECT_EQ(log[i].header("authorization"), std::nullopt);
        all += log[i].body;
    }
    EXPECT_EQ(log[1].body.size(), 100u);
    EXPECT_EQ(log[4].body.size(), 50u);
    std::ifstream in(file, std::ios::binary);
    // Joining the bodies in sending order has to give back the file, which rules out gaps,
    // overlaps and wrong offsets.
    EXPECT_EQ(all, std::string(std::istreambuf_iterator<char>(in), {}));
    // The completion lists the size actually sent for each chunk, so the last entry says 50 and
    // not the planned 100.
    EXPECT_EQ(log[5].body,
              R"({"completed_chunks":[{"chunk_index":1,"chunk_size":100,"proof":"e1","proof_type":"etag"},)"
              R"({"chunk_index":2,"chunk_size":100,"proof":"e2","proof_type":"etag"},)"
              R"({"chunk_index":3,"chunk_size":50,"proof":"e3","proof_type":"etag"}]})");
}

TEST(TwelveLabsUpload, ChunkedFailures) {
    // Zero, a negative number, a fraction and one byte more than 512 MiB are all refused as chunk
    // sizes.
    for (const char* size : {"0", "-1", "1.5", "536870913"}) {
        Multipart h;
        const auto file = h.file("clip.mp4", 250);
        const std::string plan = h.plan(size);
        h.fake.script("POST", at("/assets/multipart-uploads"), ScriptedReply::json(200, plan));
        auto r = h.run(upload_multipart(h.client, file, 250));
        ASSERT_FALSE(r.has_value());
        // The quoted plan has its members sorted, so asset_id comes first although the plan was
        // sent with upload_id in front.
        EXPECT_TRUE(r.error().starts_with("mpu: bad chunk_size: {\"asset_id\":\"a\",\"chunk_size\":")) << r.error();
        // Only the plan was requested: the size is checked before any chunk or further address
        // request goes out.
        EXPECT_EQ(h.fake.request_count(), 1u) << size;
    }
    struct Case {
        std::string name;
        // Adds the replies that follow the plan; the plan itself is scripted by the loop below.
        std::function<void(Multipart&)> script;
        std::string expected;
    };
    // In the second case the service answers with an address for chunk 4 when chunk 2 was needed.
    // That address must not be used in its place, and the failure names the chunk that lacks one.
    const std::vector<Case> cases = {
        {"no etag",
         [](Multipart& h) {
             h.store(1, "e1");
             h.fake.script("POST", at("/assets/multipart-uploads/u/presigned-urls"),
                           ScriptedReply::json(200, R"({"upload_urls":[{"chunk_index":2,"url":")" + h.url(2) + R"("}]})"));
             h.fake.script("PUT", "/store/2", ScriptedReply::text(200, ""));
         },
         "mpu: no ETag for chunk 2"},
        {"no url",
         [](Multipart& h) {
             h.store(1, "e1");
             h.fake.script("POST", at("/assets/multipart-uploads/u/presigned-urls"),
                           ScriptedReply::json(200, R"({"upload_urls":[{"chunk_index":4,"url":"x"}]})"));
         },
         "mpu: no presigned url for chunk 2"},
        {"denied", [](Multipart& h) { h.fake.script("PUT", "/store/1", ScriptedReply::text(403, "denied")); },
         "mpu put chunk 1: 403 Forbidden: denied"},
    };
    for (const auto& c : cases) {
        Multipart h;
        const auto file = h.file("clip.mp4", 250);
        h.fake.script("POST", at("/assets/multipart-uploads"), ScriptedReply::json(200, h.plan("100")));
        c.script(h);
        auto r = h.run(upload_multipart(h.client, file, 250));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name;
    }
    // Announced five chunks, the file ends after three: three are reported.
    Multipart h;
    const auto file = h.file("clip.mp4", 250);
    h.fake.script("POST", at("/assets/multipart-uploads"),
                  ScriptedReply::json(200, h.plan("100", R"(,"total_chunks":5)")));
    h.fake.script("POST", at("/assets/multipart-uploads/u/presigned-urls"),
                  ScriptedReply::json(200, R"({"upload_urls":[{"chunk_index":2,"url":")" + h.url(2) + R"("}]})"));
    h.store(1, "e1");
    h.store(2, "e2");
    h.store(3, "e3");
    h.fake.script("POST", at("/assets/multipart-uploads/u"), ScriptedReply::json(200, "{}"));
    auto r = h.run(upload_multipart(h.client, file, 250));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The last request is the completion, so its body shows which chunks were reported.
    EXPECT_NE(h.requests().back().body.find(R"("chunk_index":3)"), std::string::npos);
    EXPECT_EQ(h.requests().back().body.find(R"("chunk_index":4)"), std::string::npos);
}

// Drives the polling with scripted statuses and checks both the outcome and how many requests and
// waits it took.
TEST(TwelveLabsIndexing, PollsUntilReady) {
    const std::string poll_path = at("/indexes/i/indexed-assets/x");
    struct Case {
        std::string name;
        std::vector<ScriptedReply> polls;
        std::string expected;  // "=" prefix: the video id
        // Expected number of polls, which shows whether a reply ended the polling or was passed
        // over.
        std::size_t gets;
    };
    const auto j = [](std::string body) { return ScriptedReply::json(200, std::move(body)); };
    // pending and indexing keep the polling going, and so does a single 503. A failed status, a
    // 401 or a ready reply without a usable id ends it at once. The id is taken from video_id or
    // from _id, and an empty one counts as none.
    const std::vector<Case> cases = {
        {"ready", {j(R"({"status":"pending"})"), j(R"({"status":"indexing"})"), j(R"({"status":"ready","video_id":"v9"})")},
         "=v9", 3},
        {"id field", {j(R"({"status":"ready","_id":"v8"})")}, "=v8", 1},
        {"failed", {j(R"({"status":"failed"})")}, "TwelveLabs indexing failed", 1},
        {"refused", {ScriptedReply::json(401, R"({"message":"bad token"})")},
         R"(poll: TwelveLabs 401 Unauthorized: {"message":"bad token"})", 1},
        {"no id", {j(R"({"status":"ready"})")}, "TwelveLabs indexing returned no video id", 1},
        {"empty id", {j(R"({"status":"ready","video_id":""})")}, "TwelveLabs indexing returned no video id", 1},
        {"hiccup", {j(R"({"status":"indexing"})"), ScriptedReply::text(503, "busy"), j(R"({"status":"ready","video_id":"v1"})")},
         "=v1", 3},
    };
    for (const auto& c : cases) {
        Harness h;
        // Replies to the same path are served in the order they were scripted, one for each poll.
        for (const auto& p : c.polls) h.fake.script("GET", poll_path, p);
        auto r = h.run(wait_until_ready(h.client, "i", "x"));
        if (c.expected.starts_with("=")) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
            EXPECT_EQ(*r, c.expected.substr(1)) << c.name;
            // A wait follows each poll that did not finish the job and none follows the last, so
            // three polls mean two waits of 2000.
            EXPECT_EQ(h.waits(), std::vector<long>(c.gets - 1, 2000)) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), c.expected) << c.name;
        }
        EXPECT_EQ(h.fake.request_count(), c.gets) << c.name;
    }

    Harness forever;
    // An empty object has no status and is treated as not ready yet, so the polling runs until its
    // own limit.
    forever.fake.always("GET", poll_path, ScriptedReply::json(200, "{}"));
    auto timed_out = forever.run(wait_until_ready(forever.client, "i", "x"));
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error(), "TwelveLabs indexing timed out");
    // The limit is a number of polls, not a clock reading: 900 polls, each followed by a wait,
    // which is why the waits below also number 900.
    EXPECT_EQ(forever.fake.request_count(), 900u);
    // Every wait went to the harness's sleeper, which records and returns at once.
    EXPECT_EQ(forever.waits(), std::vector<long>(900, 2000));

    Harness closed;
    // Replaces the whole base address, so the path prefix is added again here.
    closed.client.base_url = "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()) + base;
    auto lost = closed.run(wait_until_ready(closed.client, "i", "x"));
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(lost.error().starts_with("poll: error sending request: ")) << lost.error();
    // The fifth failed poll returns straight away instead of waiting once more, which leaves four
    // waits for five attempts.
    EXPECT_EQ(closed.waits().size(), 4u) << "five misses in a row, a wait between each";
}

TEST(TwelveLabsIndexing, IndexRequestCarriesTheMinutes) {
    Harness h;
    h.fake.script("POST", at("/indexes/i/indexed-assets"), ScriptedReply::json(200, R"({"_id":"x"})"));
    // The length of the video goes into a header and not into the body, which holds the asset id
    // alone.
    auto r = h.run(index_asset(h.client, "i", "a", 12.5));
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto log = h.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, R"({"asset_id":"a"})");
    EXPECT_EQ(log[0].header("x-kestrova-minutes"), "12.500");

    // Values are rounded to three decimals, so 1.23456 gives "1.235". Negative numbers, negative
    // zero, NaN and infinity all come out as "0.000", so the header always holds a plain
    // non-negative number.
    const std::vector<std::pair<double, const char*>> minutes = {
        {1.23456, "1.235"}, {-3, "0.000"}, {0, "0.000"}, {-0.0, "0.000"},
        {std::nan(""), "0.000"}, {std::numeric_limits<double>::infinity(), "0.000"}, {12.5, "12.500"}};
    for (const auto& [m, text] : minutes) EXPECT_EQ(minutes_header_value(m), text) << m;
}

TEST(TwelveLabsSearch, SendsTheFormAndKeepsTheReplyOrder) {
    Harness h;
    // The entry 7 is not an object and becomes an empty Moment instead of being dropped, which
    // keeps positions equal to those in the reply. The third entry keeps an end before its start,
    // its score of 1e300 does not fit a float and becomes 0, and its numeric confidence is left
    // unset.
    h.fake.script("POST", at("/search"), ScriptedReply::json(200, R"({"data":[{"start":12,"end":15.5,"score":0.75,"confidence":"high"},7,)"
                                                                 R"({"start":3,"end":1,"score":1e300,"confidence":2}]})"));
    auto moments = h.run(search(h.client, "idx", ""));
    ASSERT_TRUE(moments.has_value()) << moments.error();
    EXPECT_EQ(*moments, (std::vector<Moment>{{12, 15.5, 0.75f, "high"}, {}, {3, 1, 0, std::nullopt}}));
    const auto log = h.requests();
    ASSERT_EQ(log.size(), 1u);
    // A list of pairs and not a map, because search_options is sent twice and both the repetition
    // and the order are checked.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& p : log[0].parts) fields.emplace_back(p.name, p.bytes);
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"index_id", "idx"}, {"query_text", ""}, {"search_options", "visual"}, {"search_options", "audio"}}));
    // Unlike indexing and analysis, a search reports no minutes, so the header is absent and not
    // zero.
    EXPECT_EQ(log[0].header("x-kestrova-minutes"), std::nullopt);

    struct Case {
        ScriptedReply reply;
        std::string expected;
    };
    // Expected texts are compared as prefixes, since the parser's own message follows "search
    // parse: ".
    const std::vector<Case> failures = {
        {ScriptedReply::json(500, R"({"error":"x"})"), R"(TwelveLabs search 500 Internal Server Error: {"error":"x"})"},
        {ScriptedReply::text(200, "<html>"), "search parse: "},
    };
    for (const auto& c : failures) {
        Harness f;
        f.fake.script("POST", at("/search"), c.reply);
        auto r = f.run(search(f.client, "idx", "q"));
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    }
    Harness empty;
    // A reply without data counts as no matches, not as a failure.
    empty.fake.script("POST", at("/search"), ScriptedReply::json(200, "{}"));
    auto none = empty.run(search(empty.client, "idx", "q"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(TwelveLabsAnalyze, AsksPegasusWithTheMinutes) {
    Harness h;
    // Three replies queued on one path answer the three calls below in turn, so the calls must
    // stay in this order.
    h.fake.script("POST", at("/analyze"), ScriptedReply::json(200, R"({"data":"A beach."})"));
    h.fake.script("POST", at("/analyze"), ScriptedReply::json(200, R"({"data":5})"));
    h.fake.script("POST", at("/analyze"), ScriptedReply::json(404, R"({"message":"no video"})"));
    auto answer = h.run(analyze(h.client, "v1", "Summarise", 2));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "A beach.");
    // The second reply has a number where text belongs, which gives an empty answer and not an
    // error.
    auto blank = h.run(analyze(h.client, "v1", "Summarise", 0));
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(*blank, "");
    auto missing = h.run(analyze(h.client, "v1", "Summarise", 0));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), R"(TwelveLabs analyze 404 Not Found: {"message":"no video"})");
    const auto log = h.requests();
    // The full body fixes the sorted member order, the model and the generation settings that go
    // with each question.
    EXPECT_EQ(log[0].body,
              R"({"max_tokens":2048,"model_name":"pegasus1.2","prompt":"Summarise","stream":false,"temperature":0.2,"video_id":"v1"})");
    EXPECT_EQ(log[0].header("x-kestrova-minutes"), "2.000");
    // Zero minutes are still sent as "0.000"; the header is not left out.
    EXPECT_EQ(log[1].header("x-kestrova-minutes"), "0.000");
}

TEST(TwelveLabsSecrets, NeitherTheTokenNorUploadSignaturesReachLogsOrErrors) {
    ve_core::log::set_levels("");
    // Created before the scope below, so it is in place for everything the client logs from its
    // construction onwards.
    ve_core::log::Capture capture;
    std::vector<std::string> errors;
    {
        Multipart h;
        // Swaps the harness's plain token for one containing SECRET. The upload signature contains
        // the same word, so a single search covers both.
        h.client = proxy_client(h.fake.base_url(), "T-SECRET-7", h.sleeper);
        const auto file = h.file("clip.mp4", 250);
        h.fake.script("POST", at("/assets/multipart-uploads"), ScriptedReply::json(200, h.plan("100")));
        // A refused upload produces an error about a signed address, the place where the signature
        // could slip into the text.
        h.fake.script("PUT", "/store/1", ScriptedReply::text(403, "denied"));
        auto r = h.run(upload_multipart(h.client, file, 250));
        if (!r.has_value()) errors.push_back(r.error());
        // A failed connection is the other path to cover, as transport errors may quote request
        // details.
        h.client.base_url = "http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()) + base;
        auto lost = h.run(analyze(h.client, "v", "p", 1));
        if (!lost.has_value()) errors.push_back(lost.error());
    }
    // Both calls must really have failed; with an empty list the search below would pass without
    // checking anything.
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors) {
        EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;
    }
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
}

}  // namespace
