// The access token, its renewal before expiry, the sign-in status and sign-out.
#include <mutex>
#include <optional>
#include <span>

#include "account_http.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/log.hpp"
#include "ve_core/log_redaction.hpp"
#include "ve_core/services.hpp"
#include "ve_ffi/auth/account_bodies.hpp"
#include "ve_ffi/auth/token_response.hpp"
#include "ve_ffi/project_error_conversion.hpp"
#include "ve_project/settings/account_listeners.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"

namespace ve_ffi::auth {
namespace {

using ve_project::AuthState;

// Two callers near expiry must not both spend the refresh token: a service that
// rotates refresh tokens would revoke one and sign the user out.
std::mutex renewal_mutex;

std::string refresh_body(const std::string& refresh_token) {
    std::string body = "{\"refresh_token\":";
    ve_core::json::append_quoted(body, refresh_token);
    body += '}';
    return body;
}

ve_core::http::HttpRequest account_post(std::string_view path, const std::string& refresh_token,
                                        std::chrono::milliseconds timeout) {
    auto request = ve_core::http::HttpRequest::post(ve_core::services::account_api_url() + std::string(path))
                       .json(refresh_body(refresh_token));
    request.timeout = timeout;
    return request;
}

// The renewed account, or why renewal failed (never holding a token).
ve_core::expected<AuthState, std::string> renew(const AuthState& stored) {
    auto reply = account_client().send_blocking(
        account_post("/api/auth/refresh", stored.refresh_token, ve_core::services::timeouts().renewal));
    if (!reply.has_value()) return ve_core::unexpected("Network error: " + reply.error().text());
    if (!reply->is_success()) return ve_core::unexpected(server_error_text(reply->status));
    auto parsed = ApiResponse::from_json_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(reply->body.data()), reply->body.size()));
    if (!parsed.has_value()) return ve_core::unexpected("Invalid response: " + parsed.error().text());
    if (!parsed->success) return ve_core::unexpected(parsed->error.value_or("Unknown error"));
    if (!parsed->data) return ve_core::unexpected(std::string("No data in response"));
    const TokenResponse& data = *parsed->data;
    AuthState renewed;
    renewed.access_token = data.access_token;
    renewed.refresh_token = data.refresh_token;
    renewed.expires_at = expiry_after(data.expires_in);
    renewed.user = ve_project::UserProfile{data.user.clerk_id, data.user.email, data.user.name, data.user.avatar_url,
                                           data.user.plan};
    return renewed;
}

FfiAuthStatus signed_out() { return FfiAuthStatus{false, "", "", ""}; }

}  // namespace

ve_core::expected<Str, FfiError> auth_access_token() {
    auto settings = ve_project::load_settings();
    if (!settings.has_value()) return ve_core::unexpected(io_error(settings.error()));
    if (!settings->auth) return ve_core::unexpected(FfiError::io(std::string(sign_in_needed)));
    if (!settings->auth->needs_refresh()) return settings->auth->access_token;

    std::lock_guard lock(renewal_mutex);
    // Another caller may have renewed while this one waited.
    settings = ve_project::load_settings();
    if (!settings.has_value()) return ve_core::unexpected(io_error(settings.error()));
    if (!settings->auth) return ve_core::unexpected(FfiError::io(std::string(sign_in_needed)));
    if (!settings->auth->needs_refresh()) return settings->auth->access_token;

    const AuthState stored = *settings->auth;
    auto renewed = renew(stored);
    if (renewed.has_value()) {
        std::string token = renewed->access_token;
        // A failed token write is logged by the store; the new token still serves this
        // call. Settings changed meanwhile are kept; a sign-out meanwhile stays one.
        (void)ve_project::update_settings([&](ve_project::UserSettings& s) {
            if (!s.auth || s.auth->refresh_token != stored.refresh_token) return false;
            (void)ve_project::store_auth_tokens(s, std::move(*renewed));
            return true;
        });
        return token;
    }
    // The reason may be the service's own text, which can echo what was sent: the
    // tokens held are taken out exactly, whatever their shape.
    const std::string held[] = {stored.refresh_token, stored.access_token};
    ve_core::log::logger("ve_ffi").warn("token refresh failed: {}",
                                        ve_core::log::loggable_server_text(renewed.error(), held));
    if (stored.is_expired()) return ve_core::unexpected(FfiError::io(std::string(session_expired)));
    return stored.access_token;
}

FfiAuthStatus auth_status() {
    auto settings = ve_project::load_settings();
    if (!settings.has_value() || !settings->auth) return signed_out();
    const auto& auth = *settings->auth;
    return FfiAuthStatus{!auth.access_token.empty(), auth.user.email, auth.user.name.value_or(""), auth.user.plan};
}

void auth_sign_out() {
    auto settings = ve_project::load_settings();
    if (settings.has_value()) {
        if (settings->auth) {
            // Revoking is a courtesy to the service; the local sign-out happens regardless.
            (void)account_client().send_blocking(account_post("/api/auth/logout", settings->auth->refresh_token,
                                                              ve_core::services::timeouts().sign_out));
        }
        bool cleared = false;
        (void)ve_project::update_settings([&](ve_project::UserSettings& s) {
            ve_project::clear_auth_tokens(s);
            cleared = true;
            return true;
        });
        if (!cleared) ve_project::clear_auth_tokens(*settings);
    } else {
        // The file cannot be read, so it is not rewritten; the tokens still go.
        ve_project::UserSettings scratch;
        ve_project::clear_auth_tokens(scratch);
    }
    ve_project::notify_account_changed();
}

}  // namespace ve_ffi::auth
