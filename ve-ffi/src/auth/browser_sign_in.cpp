// Sign-in through the browser: the account page comes back to our loopback listener
// with the tokens, which are then kept in the token store.
#include <array>

#include <fmt/format.h>

#include "account_http.hpp"
#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/log.hpp"
#include "ve_core/random_bytes.hpp"
#include "ve_core/services.hpp"
#include "ve_core/url_opener.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/auth/callback_server.hpp"
#include "ve_ffi/auth/sign_in_callback.hpp"
#include "ve_ffi/project_error_conversion.hpp"
#include "ve_project/settings/account_listeners.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"

namespace ve_ffi::auth {
namespace {

constexpr auto sign_in_limit = std::chrono::seconds(900);
// The longest one wait for a connection lasts before the sign-in loop looks at its time limit
// again.
constexpr auto receive_wait = std::chrono::milliseconds(500);

constexpr std::string_view not_found_page = "Not found";
constexpr std::string_view invalid_state_page = "Invalid state parameter";
constexpr std::string_view failed_page = "Sign-in failed";
constexpr std::string_view signed_in_page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Signed in</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; text-align: center;
         background: #0b0b0c; color: #ececec;
         font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  h1 { font-weight: 600; margin: 0 0 12px; }
  p { margin: 0; color: #b5b5b5; }
</style>
</head>
<body>
<main>
<h1>You're signed in</h1>
<p>Return to Kestrova — you can close this tab.</p>
</main>
</body>
</html>
)";

spdlog::logger& auth_log() { return ve_core::log::logger("ve_ffi::auth"); }

FfiError failure(std::string message) { return FfiError::io(std::move(message)); }

// Makes the value that ties a callback to this sign-in: 16 random bytes as 32 hexadecimal digits.
// Without random bytes the sign-in fails rather than going on with a predictable value.
ve_core::expected<std::string, FfiError> new_state() {
    std::array<std::uint8_t, 16> bytes{};
    if (!ve_core::random_bytes(bytes)) return ve_core::unexpected(failure("Could not create a sign-in state"));
    std::string hex;
    // Two digits per byte keep leading zeros, so byte 10 gives "0a" and the length stays fixed.
    for (auto b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

// Failures are only logged, whether open_url returns them or passes them to the callback;
// auth_sign_in goes on waiting until its limit.
void open_browser(const std::string& page) {
    auto report = [](std::string why) { auth_log().error("Failed to open browser: {}", why); };
    auto opened = ve_core::open_url(page, report);
    if (!opened.has_value()) report(opened.error());
}

}  // namespace

ve_core::expected<FfiAuthStatus, FfiError> auth_sign_in() {
    // The listener comes first because its port is part of the page address, and the browser may
    // answer as soon as the page opens. Every early return below closes it through its destructor.
    auto server = CallbackServer::bind_random_port();
    if (!server.has_value()) return ve_core::unexpected(failure(server.error()));
    auto state = new_state();
    if (!state.has_value()) return ve_core::unexpected(state.error());

    std::string callback = fmt::format("http://127.0.0.1:{}/callback", server->port());
    // The callback is a URL inside a query value, so its own separators must be encoded; the state
    // is plain hexadecimal and goes in as it is.
    std::string page = fmt::format("{}/auth/desktop?redirect_uri={}&state={}", ve_core::services::account_web_url(),
                                   ve_core::http::percent_encode(callback), *state);
    open_browser(page);

    const auto& clock = ve_core::current_wall_clock();
    const auto started = clock.now();
    std::optional<CallbackConnection> request;
    // Loops until a request for the callback path arrives. An empty result means that nobody
    // connected within the wait or that the connection was dropped, so only the time limit is
    // checked again; a listener error ends the sign-in.
    while (!request) {
        if (clock.now() - started > sign_in_limit) return ve_core::unexpected(failure("Sign-in timed out"));
        auto next = server->next_request(receive_wait);
        if (!next.has_value()) return ve_core::unexpected(failure("Loopback server error: " + next.error()));
        if (!next->has_value()) continue;
        const std::string& target = (*next)->target();
        // Browsers also ask for things such as a site icon; those requests get a short page and do
        // not end the wait.
        if (target.size() < 9 || !target.starts_with("/callback")) {
            (*next)->answer_html(not_found_page);
            continue;
        }
        request = std::move(*next);
    }

    auto callback_data = read_sign_in_callback(request->target());
    if (!callback_data.has_value()) {
        // The browser is answered before each return, so its tab shows a result instead of a
        // broken connection.
        request->answer_html(failed_page);
        return ve_core::unexpected(failure(callback_data.error()));
    }
    // A callback without a state is refused like one with a wrong state, before its tokens are
    // used.
    if (!callback_data->state || !same_state(*callback_data->state, *state)) {
        request->answer_html(invalid_state_page);
        return ve_core::unexpected(failure("State mismatch"));
    }
    request->answer_html(signed_in_page);
    request.reset();
    server->close();

    ve_project::AuthState auth;
    auth.access_token = std::move(callback_data->access_token);
    auth.refresh_token = std::move(callback_data->refresh_token);
    // The callback gives a lifetime, the store keeps a moment: 3600 becomes now plus 3600 seconds,
    // and a huge lifetime stays at the largest value.
    auth.expires_at = expiry_after(callback_data->expires_in);
    const auto& user = callback_data->user;
    // The profile is filled by position, so this order must follow the order of its fields.
    auth.user = ve_project::UserProfile{user.clerk_id, user.email, user.name, user.avatar_url, user.plan};

    // A sign-in whose tokens cannot be kept would read as signed out at the next
    // call; say so now and leave the previous account as it was.
    ve_core::expected<void, std::string> stored;
    // The lambda can only return whether the tokens were stored; the error text leaves through
    // `stored`.
    auto saved = ve_project::update_settings([&](ve_project::UserSettings& s) {
        stored = ve_project::store_auth_tokens(s, std::move(auth));
        return stored.has_value();
    });
    // This is checked first because `stored` starts out as success and would still say so if the
    // lambda never ran.
    if (!saved.has_value()) return ve_core::unexpected(io_error(saved.error()));
    if (!stored.has_value()) return ve_core::unexpected(failure("Could not store sign-in: " + stored.error()));

    // Listeners run only once the new tokens are saved; one of them drops the chat assistant of
    // the previous account.
    ve_project::notify_account_changed();
    return auth_status();
}

}  // namespace ve_ffi::auth
