#include "ve_core/http/client.hpp"
#include "ve_core/http/address_policy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ve_core/runtime.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace std::chrono_literals;
using ve_core::http::HttpClient;
using ve_core::http::HttpClientOptions;
using ve_core::http::HttpErrorKind;
using ve_core::http::HttpRequest;
using ve_core::http::HttpResult;
using ve_core::http::MultipartBody;
using ve_test_http::FakeServer;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

enum class Mode { Blocking, Awaited };

class HttpClientTest : public ::testing::TestWithParam<Mode> {
protected:
    HttpResult send(const HttpClient& client, HttpRequest request) {
        if (GetParam() == Mode::Blocking) return client.send_blocking(std::move(request));
        auto r = ve_core::runtime::engine_runtime().block_on(client.send(std::move(request)));
        EXPECT_TRUE(r.has_value());
        return std::move(*r);
    }

    FakeServer fake;
};

TEST_P(HttpClientTest, PostCarriesQueryPairsHeadersAndBodyInOrder) {
    fake.script("POST", "/v1/p/google/x", ScriptedReply::json(200, R"({"ok":true})").with_header("ETag", "\"abc\""));
    std::string head;
    HttpClientOptions options;
    options.request_head_hook = [&head](std::string_view h) { head = std::string(h); };
    HttpClient client(options);

    const std::string body = "{\"a\": [1, 2, \"\\u00e9\"]}";
    auto request = HttpRequest::post(fake.base_url() + "/v1/p/google/x");
    request.query_pair("a", "1").query_pair("b", "x y").query_pair("a", "2");
    request.header("Authorization", "Bearer T1").header("Content-Type", "application/json; charset=utf-8");
    request.header("x-session-affinity", "kestrova-1-1").json(body);
    auto reply = send(client, std::move(request));

    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    ASSERT_TRUE(reply->header("etag").has_value());
    EXPECT_EQ(*reply->header("ETAG"), "\"abc\"");

    auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/v1/p/google/x");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(log[0].query, (Pairs{{"a", "1"}, {"b", "x y"}, {"a", "2"}}));
    EXPECT_EQ(log[0].header("authorization"), "Bearer T1");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(log[0].header("X-Session-Affinity"), "kestrova-1-1");
    EXPECT_EQ(log[0].body, body);
    EXPECT_FALSE(log[0].header("Expect").has_value());

    auto auth = head.find("Authorization: Bearer T1\r\n");
    auto type = head.find("Content-Type: application/json; charset=utf-8\r\n");
    auto affinity = head.find("x-session-affinity: kestrova-1-1\r\n");
    ASSERT_NE(auth, std::string::npos) << head;
    ASSERT_NE(type, std::string::npos) << head;
    ASSERT_NE(affinity, std::string::npos) << head;
    EXPECT_LT(auth, type);
    EXPECT_LT(type, affinity);
    EXPECT_TRUE(head.starts_with("POST /v1/p/google/x?a=1&b=x%20y&a=2 HTTP/1.1\r\n")) << head;
}

TEST_P(HttpClientTest, MultipartFormKeepsRepeatedFieldsInOrderAndTheFilePart) {
    fake.script("POST", "/upload", ScriptedReply::json(201, "{}"));
    HttpClient client;
    std::string file_bytes("\x00\x01\xff media", 9);
    MultipartBody form;
    form.text("tag", "first").text("tag", "second").file("video_file", "clip.mp4", "video/mp4", file_bytes);
    auto reply = send(client, HttpRequest::post(fake.base_url() + "/upload").multipart(std::move(form)));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 201);

    auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_EQ(log[0].parts.size(), 3u);
    EXPECT_EQ(log[0].parts[0].name, "tag");
    EXPECT_EQ(log[0].parts[0].bytes, "first");
    EXPECT_EQ(log[0].parts[1].name, "tag");
    EXPECT_EQ(log[0].parts[1].bytes, "second");
    EXPECT_EQ(log[0].parts[2].name, "video_file");
    EXPECT_EQ(log[0].parts[2].file_name, "clip.mp4");
    EXPECT_EQ(log[0].parts[2].content_type, "video/mp4");
    EXPECT_EQ(log[0].parts[2].bytes, file_bytes);
}

TEST_P(HttpClientTest, RawBytesAndPutAndGetReachTheServerAsSent) {
    fake.script("PUT", "/blob", ScriptedReply::json(200, "{}"));
    fake.script("GET", "/files/", ScriptedReply::text(200, "listing"), Match::Prefix);
    fake.script("GET", ":predict", ScriptedReply::text(200, "suffix"), Match::Suffix);
    HttpClient client;
    std::string bytes("\x00\r\n\xff", 4);
    auto put = send(client, HttpRequest::put(fake.base_url() + "/blob").bytes(bytes, "application/octet-stream"));
    ASSERT_TRUE(put.has_value()) << put.error();
    auto get = send(client, HttpRequest::get(fake.base_url() + "/files/a/b"));
    ASSERT_TRUE(get.has_value()) << get.error();
    EXPECT_EQ(get->body, "listing");
    auto google = send(client, HttpRequest::get(fake.base_url() + "/v1/p/gcloud/host.example/m:predict"));
    ASSERT_TRUE(google.has_value()) << google.error();
    EXPECT_EQ(google->body, "suffix");

    auto log = fake.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].body, bytes);
    EXPECT_EQ(log[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].body, "");
}

TEST_P(HttpClientTest, SharedBytesGoOutInSeveralRequestsAndAreReleased) {
    fake.always("POST", "/up", ScriptedReply::json(200, "{}"));
    HttpClient client;
    const auto media = std::make_shared<const std::string>("\x00media\xff", 7);
    for (int i = 0; i < 2; ++i) {
        auto r = send(client, HttpRequest::post(fake.base_url() + "/up").bytes(media, "audio/wav"));
        ASSERT_TRUE(r.has_value()) << r.error();
    }
    EXPECT_EQ(media.use_count(), 1) << "the client keeps no hold on the bytes after the reply";
    auto log = fake.requests();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& request : log) EXPECT_EQ(request.body, *media);
}

TEST_P(HttpClientTest, NonSuccessStatusIsAReplyNotAnError) {
    fake.script("GET", "/busy", ScriptedReply::text(503, "busy"));
    HttpClient client;
    auto reply = send(client, HttpRequest::get(fake.base_url() + "/busy"));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, "busy");
    EXPECT_FALSE(reply->is_success());
    EXPECT_EQ(reply->status_text(), "503 Service Unavailable");
}

TEST_P(HttpClientTest, StalledRouteEndsWithTimeout) {
    fake.script("POST", "/stall", ScriptedReply::stalled());
    HttpClient client;
    auto request = HttpRequest::post(fake.base_url() + "/stall").json("{}");
    request.timeout = 200ms;
    auto start = std::chrono::steady_clock::now();
    auto reply = send(client, std::move(request));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), HttpErrorKind::Timeout);
    // Ended by its own 200 ms, not held by the server for good.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_P(HttpClientTest, ClientTimeoutAppliesWhenTheRequestHasNone) {
    fake.script("GET", "/stall", ScriptedReply::stalled());
    HttpClientOptions options;
    options.timeout = 150ms;
    auto reply = send(HttpClient(options), HttpRequest::get(fake.base_url() + "/stall"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), HttpErrorKind::Timeout);
}

TEST_P(HttpClientTest, ClosedPortIsASendError) {
    HttpClient client;
    auto reply = send(client, HttpRequest::get("http://127.0.0.1:" + std::to_string(ve_test_http::closed_port()) + "/x"));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), HttpErrorKind::Send);
}

TEST_P(HttpClientTest, PlainHttpOffThisMachineIsRefusedBeforeConnecting) {
    HttpClient client;
    auto start = std::chrono::steady_clock::now();
    const std::string refused[] = {"http://203.0.113.5/x", "http://example.invalid/a?key=SECRET", "ftp://127.0.0.1/x",
                                   "http://128.0.0.1/x", "no scheme here"};
    for (const auto& url : refused) {
        auto reply = send(client, HttpRequest::get(url));
        ASSERT_FALSE(reply.has_value()) << url;
        EXPECT_EQ(reply.error().kind(), HttpErrorKind::Send) << url;
        EXPECT_EQ(reply.error().text().find("SECRET"), std::string::npos);
        EXPECT_EQ(reply.error().text().find("/x"), std::string::npos) << reply.error().text();
    }
    auto reply = send(client, HttpRequest::get("http://203.0.113.5/x"));
    EXPECT_EQ(reply.error().text(),
              "error sending request: refused address http://203.0.113.5: only https, or plain http to this "
              "machine, is allowed");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // a real connect attempt would wait its 15 s or more
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_P(HttpClientTest, HeaderValueWithLineBreakIsRefusedNamingTheHeader) {
    HttpClient client;
    for (std::string bad : {std::string("a\r\nX: y"), std::string("a\nb"), std::string("a\0b", 3)}) {
        auto request = HttpRequest::get(fake.base_url() + "/h");
        request.header("x-note", bad);
        auto reply = send(client, std::move(request));
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind(), HttpErrorKind::Send);
        EXPECT_NE(reply.error().text().find("x-note"), std::string::npos);
        EXPECT_EQ(reply.error().text().find("X: y"), std::string::npos);
    }
    auto tab = HttpRequest::get(fake.base_url() + "/h");
    fake.script("GET", "/h", ScriptedReply::text(200, "ok"));
    tab.header("x-note", "a\tb");
    EXPECT_TRUE(send(client, std::move(tab)).has_value());
    EXPECT_EQ(fake.request_count(), 1u);
}

TEST_P(HttpClientTest, ReplyBodyOverTheCapStopsTheTransfer) {
    fake.script("GET", "/big", ScriptedReply::text(200, std::string(300, 'x')));
    fake.script("GET", "/fits", ScriptedReply::text(200, std::string(256, 'x')));
    HttpClient client;
    auto request = HttpRequest::get(fake.base_url() + "/big");
    request.max_reply_bytes = 256;
    auto reply = send(client, std::move(request));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), HttpErrorKind::BodyTooLarge);
    EXPECT_EQ(reply.error().text(), "reply body exceeds 256 bytes");

    // Without a declared length the cap is enforced as the body arrives.
    auto streamed = ScriptedReply::text(200, std::string(300, 'y'));
    streamed.chunked = true;
    fake.script("GET", "/streamed", streamed);
    auto chunked = HttpRequest::get(fake.base_url() + "/streamed");
    chunked.max_reply_bytes = 256;
    auto cut = send(client, std::move(chunked));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), HttpErrorKind::BodyTooLarge);

    HttpClientOptions options;
    options.max_reply_bytes = 256;
    auto fits = send(HttpClient(options), HttpRequest::get(fake.base_url() + "/fits"));
    ASSERT_TRUE(fits.has_value()) << fits.error();
    EXPECT_EQ(fits->body.size(), 256u);
}

TEST_P(HttpClientTest, PublicWebFollowsRedirectsOnlyToTheWebAndSendsNoCredentials) {
    using ve_core::http::AddressPolicy;
    const auto web = [](std::string url) {
        auto r = HttpRequest::get(std::move(url));
        r.address_policy = AddressPolicy::public_web;
        return r;
    };
    fake.script("GET", "/hop", ScriptedReply::text(302, "").with_header("Location", "/there"));
    fake.script("GET", "/there", ScriptedReply::text(200, "arrived"));
    HttpClient client;
    auto followed = send(client, web(fake.base_url() + "/hop"));
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(followed->body, "arrived");

    // The service policy never follows.
    fake.script("GET", "/hop", ScriptedReply::text(302, "").with_header("Location", "/there"));
    auto kept = send(client, HttpRequest::get(fake.base_url() + "/hop"));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->status, 302);

    fake.script("GET", "/to-file", ScriptedReply::text(302, "").with_header("Location", "file:///etc/hostname"));
    auto to_file = send(client, web(fake.base_url() + "/to-file"));
    ASSERT_FALSE(to_file.has_value());
    EXPECT_EQ(to_file.error().kind(), HttpErrorKind::Send);

    fake.always("GET", "/loop", ScriptedReply::text(302, "").with_header("Location", "/loop"));
    auto request = web(fake.base_url() + "/loop");
    request.max_redirects = 3;
    auto looped = send(client, std::move(request));
    ASSERT_FALSE(looped.has_value());
    const auto before = fake.request_count();

    for (const std::string& url : {std::string("ftp://127.0.0.1/x"), std::string("file:///etc/hostname"),
                                   "http://user:SECRET@127.0.0.1:" + std::to_string(fake.port()) + "/x"}) {
        auto refused = send(client, web(url));
        ASSERT_FALSE(refused.has_value()) << url;
        EXPECT_EQ(refused.error().text().find("SECRET"), std::string::npos);
    }
    EXPECT_EQ(fake.request_count(), before);
    EXPECT_TRUE(ve_core::http::check_public_address("http://203.0.113.5/x").has_value());
}

INSTANTIATE_TEST_SUITE_P(BothPaths, HttpClientTest, ::testing::Values(Mode::Blocking, Mode::Awaited),
                         [](const auto& info) { return info.param == Mode::Blocking ? "Blocking" : "Awaited"; });

}  // namespace
