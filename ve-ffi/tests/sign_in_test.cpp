/*
 * Runs the sign-in operation end to end against a browser played by a helper thread. The URL
 * opener hook takes the callback port and state out of the address the flow opens, then starts
 * that thread, which sends real requests to the local callback server. Once the operation has
 * answered and the thread is joined, the tests compare the outcome with the token store, the
 * settings file, the log and the page the browser received. The callback parser, the state
 * comparison and the server's bound address are also checked on their own.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <future>
#include <thread>

#include "account_test_support.hpp"
#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/log.hpp"
#include "ve_core/url_opener.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_ffi/auth/callback_server.hpp"
#include "ve_ffi/auth/sign_in_callback.hpp"
#include "ve_project/settings/account_listeners.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"

namespace ve_ffi {
namespace {

using test::call_returning;
using test::error_of;
using test::result_of;
using ve_project::testing::read_file;
using ve_project::testing::ScopedEnv;

// The fixture's clock stands at this instant, so an expiry can be compared exactly: a lifetime of
// 120 seconds must be stored as 1800000120.
constexpr std::int64_t now_s = 1'800'000'000;
// The null name is deliberate input: the user must still be accepted, and the status then carries
// an empty string.
constexpr std::string_view user_json = R"({"clerk_id":"u1","email":"ana@example.com","name":null,"plan":"pro"})";

std::string encoded(std::string_view s) { return ve_core::http::percent_encode(s); }

struct Page {
    int port = 0;
    std::string state;
};

// Doubles as a check of the address format: anything but an exact match yields port 0 and an empty
// state, which BrowserCallbackSignsIn tests for.
Page page_of(std::string_view url) {
    // The first port belongs to the account site and is not captured. Group 1 is the callback port
    // inside the percent-encoded redirect_uri, group 2 the state of exactly 32 lowercase hex
    // digits.
    static const std::regex form(R"(^http://127\.0\.0\.1:\d+/auth/desktop\?redirect_uri=http%3A%2F%2F127\.0\.0\.1%3A(\d+)%2Fcallback&state=([0-9a-f]{32})$)");
    std::cmatch m;
    // The match results point into this string, so it has to outlive them; the copy also supplies
    // the terminating null that a string_view does not promise.
    std::string text(url);
    if (!std::regex_match(text.c_str(), m, form)) return {};
    return Page{std::stoi(m[1].str()), m[2].str()};
}

// `extra` is appended as it stands, so callers percent-encode its values themselves and begin it
// with "&". Because it comes last, it can also repeat an earlier name.
std::string callback_target(const Page& page, std::string extra = "", std::string path = "/callback") {
    return path + "?access_token=acc-1&refresh_token=ref-1&state=" + page.state + "&user=" + encoded(user_json) + extra;
}

// Connects, sends raw bytes, and reads until the server closes.
std::string raw_exchange(int port, std::string_view bytes, std::chrono::milliseconds hold = {}) {
    // Two results must be told apart by callers: "<refused>" when nothing listens on the port, and
    // an empty string when the connection was made but closed without an answer.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "<refused>";
    }
    // The server may close before it has read everything. MSG_NOSIGNAL turns that into a failed
    // send instead of a SIGPIPE that would end the test process, and the result is dropped because
    // the reply is what counts.
    if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Keeps the connection open and unread for a while before the reply is collected.
    if (hold.count() > 0) std::this_thread::sleep_for(hold);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

// A browser played from a helper thread, started by the opener hook.
class SignIn : public ::testing::Test {
protected:
    test::AccountSandbox sandbox;
    // Declared before use_clock, which refers to it; members are destroyed in reverse order, so
    // the override is gone before the clock is.
    ve_core::ManualWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(now_s))};
    ve_core::ScopedWallClock use_clock{clock};
    // The loopback address with a port is what page_of's pattern expects at the start of the
    // opened URL.
    ScopedEnv account{"KESTROVA_ACCOUNT_URL", std::string("http://127.0.0.1:9")};
    std::thread browser;
    std::string opened;
    Page page;

    // `play` runs on the browser thread with the page the flow opened.
    template <class F>
    ve_core::ScopedUrlOpener opener(F play, std::optional<std::string> fail = std::nullopt) {
        // Returned as a scoped object, so the caller has to keep it in a variable until sign_in()
        // is done. `play` is copied into the hook, but whatever it captured by reference must
        // still be alive when the thread is joined.
        return ve_core::ScopedUrlOpener([this, play, fail](std::string_view url) -> ve_core::expected<void, std::string> {
            opened = url;
            // Set before the thread starts, since the thread reads `page` without a lock.
            page = page_of(url);
            browser = std::thread([this, play] { play(page); });
            // The browser thread is already running here, so a reported failure to open can still
            // be followed by a valid callback.
            if (fail) return ve_core::unexpected(*fail);
            return {};
        });
    }

    // The join comes before returning so that the strings and flags written by `play` can be read
    // without a race. It also matters when the test fails: destroying a thread that is still
    // joinable ends the process. If the hook did not run there is nothing to join.
    test::Outcome sign_in() {
        auto out = call_returning(&ve_ffi_fn_auth_sign_in);
        if (browser.joinable()) browser.join();
        return out;
    }
};

TEST_F(SignIn, BrowserCallbackSignsIn) {
    std::string favicon, favicon_type, answer;
    auto hook = opener([&](const Page& p) {
        // An unrelated request goes first: the server has to answer it and keep waiting for the
        // real callback.
        httplib::Client client("127.0.0.1", p.port);
        if (auto r = client.Get("/favicon.ico")) {
            favicon = std::to_string(r->status) + " " + r->body;
            favicon_type = r->get_header_value("Content-Type");
        }
        // "/callbackextra" shows that the path is matched by its beginning, not in full. The
        // encoded "%2B120" decodes to "+120" and counts as 120 seconds.
        if (auto r = client.Get(callback_target(p, "&expires_in=%2B120", "/callbackextra"))) answer = r->body;
    });
    int changed = 0;
    auto id = ve_project::add_account_changed_listener([&] { ++changed; });
    // Started before the flow so that the messages logged during the sign-in are there for the
    // secrecy checks at the end.
    ve_core::log::Capture log;
    auto out = sign_in();
    // Removed before the first ASSERT, which could leave the test early while the listener still
    // refers to the local counter.
    ve_project::remove_account_changed_listener(id);

    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_NE(page.port, 0) << opened;
    EXPECT_GE(page.port, 49152);
    EXPECT_LE(page.port, 65534);
    // The body says "Not found", yet the status expected is 200.
    EXPECT_EQ(favicon, "200 Not found");
    EXPECT_EQ(favicon_type, "text/html");
    EXPECT_NE(answer.find("<title>Signed in</title>"), std::string::npos);
    EXPECT_NE(answer.find("You're signed in"), std::string::npos);
    EXPECT_NE(answer.find("Return to Kestrova \u2014 you can close this tab."), std::string::npos);

    auto status = result_of<FfiAuthStatus>(out);
    EXPECT_EQ(test::lowered(status), test::lowered(FfiAuthStatus{true, "ana@example.com", "", "pro"}));
    auto settings = ve_project::load_settings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->auth->expires_at, now_s + 120);
    // The tokens belong in the token store, and the settings file read below must contain neither
    // of them.
    EXPECT_EQ(*sandbox.store.item, R"({"access_token":"acc-1","refresh_token":"ref-1"})");
    auto file = read_file(sandbox.settings_file());
    EXPECT_EQ(file.find("acc-1"), std::string::npos);
    EXPECT_EQ(file.find("ref-1"), std::string::npos);
    EXPECT_EQ(changed, 1);
    // A refused connection proves that the listener is closed once the operation has returned.
    EXPECT_EQ(raw_exchange(page.port, "GET / HTTP/1.1\r\n\r\n"), "<refused>");
    // Neither the access token nor the callback path, whose query carries the tokens, may appear
    // in a log message.
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.message.find("acc-1"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("/callback"), std::string::npos) << r.message;
    }
}

// Everything except the state is present and valid, so the refusal can come from nothing else. The
// browser and the caller get different texts, and neither the token store nor the settings file
// may have been written.
TEST_F(SignIn, MissingStateIsRefused) {
    std::string answer;
    auto hook = opener([&](const Page& p) {
        httplib::Client client("127.0.0.1", p.port);
        std::string target = "/callback?access_token=a&refresh_token=r&user=" + encoded(user_json);
        if (auto r = client.Get(target)) answer = r->body;
    });
    auto out = sign_in();
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("State mismatch"));
    EXPECT_EQ(answer, "Invalid state parameter");
    EXPECT_FALSE(sandbox.store.item.has_value());
    EXPECT_FALSE(std::filesystem::exists(sandbox.settings_file()));
}

// The state is correct here, so the request gets as far as reading the user. The caller learns
// which field is missing, while the browser sees just a general failure.
TEST_F(SignIn, UserWithoutPlanFails) {
    std::string answer;
    auto hook = opener([&](const Page& p) {
        httplib::Client client("127.0.0.1", p.port);
        std::string target = "/callback?access_token=a&refresh_token=r&state=" + p.state +
                             "&user=" + encoded(R"({"clerk_id":"u","email":"e"})");
        if (auto r = client.Get(target)) answer = r->body;
    });
    auto out = sign_in();
    ASSERT_EQ(out.code, 1);
    // rfind with position 0 tests for a prefix; the rest of the parser's message is left open.
    EXPECT_EQ(error_of(out).message.rfind("Invalid user JSON: missing field `plan`", 0), 0u) << error_of(out).message;
    EXPECT_EQ(answer, "Sign-in failed");
}

TEST(SignInCallbackReading, ExpiresInAndRepeatedNames) {
    // Supplies the three required values, leaving each case to vary what follows them.
    auto with = [](std::string extra) {
        return auth::read_sign_in_callback("/callback?access_token=a&refresh_token=r&user=" + encoded(user_json) + extra);
    };
    struct Case {
        std::string extra;
        std::uint64_t seconds;
    };
    // One leading plus sign is accepted, so "+120" gives 120, but "++1" is not a number. Text, a
    // minus sign, an empty or absent value and the twenty-digit number, which exceeds 64 bits,
    // fall back to 3600. An explicit 0 is valid and stays 0.
    for (const auto& c : {Case{"&expires_in=%2B120", 120}, Case{"&expires_in=abc", 3600}, Case{"&expires_in=-5", 3600},
                          Case{"&expires_in=", 3600}, Case{"", 3600}, Case{"&expires_in=%2B%2B1", 3600},
                          Case{"&expires_in=99999999999999999999", 3600}, Case{"&expires_in=0", 0}}) {
        auto cb = with(c.extra);
        ASSERT_TRUE(cb.has_value()) << c.extra << ": " << cb.error();
        EXPECT_EQ(cb->expires_in, c.seconds) << c.extra;
    }
    // The helper has already put access_token=a in the query, so the later value must win. Its "+"
    // decodes to a space and "%21" to "!".
    auto twice = with("&access_token=second+one%21");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->access_token, "second one!");

    // The user is missing here as well, yet access_token is the one reported: the fields are
    // checked in the order access_token, refresh_token, user.
    EXPECT_EQ(auth::read_sign_in_callback("/callback?refresh_token=r").error(), "Missing access_token");
    EXPECT_EQ(auth::read_sign_in_callback("/callback?access_token=a").error(), "Missing refresh_token");
    EXPECT_EQ(auth::read_sign_in_callback("/callback?access_token=a&refresh_token=r").error(), "Missing user");
    // "%7B" decodes to a lone "{", which is unfinished JSON.
    EXPECT_EQ(auth::read_sign_in_callback("/callback?access_token=a&refresh_token=r&user=%7B").error().rfind(
                  "Invalid user JSON: ", 0),
              0u);
    EXPECT_TRUE(auth::same_state("abc", "abc"));
    EXPECT_FALSE(auth::same_state("abc", "abd"));
    // A matching beginning is not enough; the lengths must agree too.
    EXPECT_FALSE(auth::same_state("abc", "abcd"));
}

// Moves 301 seconds forward at each reading, so a wait of 900 seconds passes in a few polls: the
// first four readings are 0, 301, 602 and 903 seconds after now_s.
class SteppingClock final : public ve_core::WallClock {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(now_s + 301 * calls_++));
    }

private:
    // Mutable because now() is const, and atomic so that readings from more than one thread each
    // take their own step.
    mutable std::atomic<int> calls_{0};
};

TEST_F(SignIn, TimesOutAfter900Seconds) {
    SteppingClock stepping;
    // Replaces the fixture's clock for this test. It is declared after the clock it refers to and
    // so ends first.
    ve_core::ScopedWallClock use(stepping);
    // The browser sends nothing, which leaves the time limit as the way out.
    auto hook = opener([](const Page&) {});
    auto out = sign_in();
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("Sign-in timed out"));
}

TEST_F(SignIn, TokensThatCannotBeKeptFailTheSignIn) {
    // A previous account whose tokens are cached.
    ve_project::UserSettings before;
    // The earlier account has to be stored while the store still accepts writes, hence before
    // fail_writes is set.
    ASSERT_TRUE(ve_project::store_auth_tokens(
                    before, {"old-a", "old-r", {"u0", "old@example.com", "Old", std::nullopt, "free"}, now_s + 9999})
                    .has_value());
    ASSERT_TRUE(ve_project::save_settings(before).has_value());
    auto status_before = test::lowered(result_of<FfiAuthStatus>(call_returning(&ve_ffi_fn_auth_status)));

    sandbox.store.fail_writes = true;
    auto hook = opener([&](const Page& p) {
        httplib::Client client("127.0.0.1", p.port);
        (void)client.Get(callback_target(p));
    });
    auto out = sign_in();
    ASSERT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("Could not store sign-in: store is read-only"));
    // The failed sign-in must leave the earlier account's status as it was.
    EXPECT_EQ(test::lowered(result_of<FfiAuthStatus>(call_returning(&ve_ffi_fn_auth_status))), status_before);
}

TEST_F(SignIn, BrowserThatCannotOpenIsLoggedAndTheFlowGoesOn) {
    ve_core::log::Capture log;
    // The hook reports an error but still plays the browser, as if the user had reached the
    // address another way; the sign-in must succeed and the error appear in the log alone.
    auto hook = opener(
        [&](const Page& p) {
            httplib::Client client("127.0.0.1", p.port);
            (void)client.Get(callback_target(p));
        },
        std::string("no browser here"));
    auto out = sign_in();
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_TRUE(log.contains("ve_ffi::auth", spdlog::level::err, "Failed to open browser: no browser here"));
}

TEST_F(SignIn, OversizedAndSilentConnectionsDoNotEndTheFlow) {
    std::string oversized_answer;
    bool answered_while_silent_open = false;
    auto hook = opener([&](const Page& p) {
        // More than 17 KiB of request line without an end. The expected answer is the empty
        // string: connected, then closed without a reply.
        oversized_answer = raw_exchange(p.port, "GET /callback?" + std::string(17 * 1024, 'x'));
        // A connection that says nothing stays open until the real callback has its
        // answer, so a server that served one connection at a time could not answer.
        std::promise<void> answered;
        // Makes sure the silent connection is attempted before the real callback is sent;
        // otherwise the callback might win the race and prove nothing.
        std::promise<void> connected;
        std::thread silent([&, done = answered.get_future()] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(p.port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            connected.set_value();
            // Ends as soon as the callback is answered. The 120-second cap keeps a failing run
            // from hanging and outlasts the client's 60-second read timeout, so the silent
            // connection stays open for that whole wait.
            done.wait_for(std::chrono::seconds(120));
            ::close(fd);
        });
        connected.get_future().wait();
        httplib::Client client("127.0.0.1", p.port);
        client.set_read_timeout(60, 0);
        // True when some response arrived; whether the sign-in itself worked is judged by the
        // operation's outcome.
        answered_while_silent_open = static_cast<bool>(client.Get(callback_target(p)));
        // Must come before the join, or the silent thread would sit out its full wait.
        answered.set_value();
        silent.join();
    });
    auto out = sign_in();
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_EQ(oversized_answer, "");
    EXPECT_TRUE(answered_while_silent_open);
}

TEST(CallbackServer, ListensOnLoopbackOnly) {
    auto server = auth::CallbackServer::bind_random_port();
    ASSERT_TRUE(server.has_value()) << server.error();
    // Compares the address the server reports, so binding to the wildcard address would fail here
    // even though loopback clients could still connect.
    EXPECT_EQ(server->local_address(), "127.0.0.1:" + std::to_string(server->port()));
}

}  // namespace
}  // namespace ve_ffi
