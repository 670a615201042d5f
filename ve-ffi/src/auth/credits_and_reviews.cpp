// The credit balance from the AI proxy, and review links at the account service.
#include <limits>
#include <optional>

#include "account_http.hpp"
#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/json/string_escape.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/services.hpp"
#include "ve_ffi/auth/account_bodies.hpp"

namespace ve_ffi::auth {
namespace {

using ve_core::json::Value;

// Used by review_create when the reply carries no string "error" member to show instead.
constexpr std::string_view review_failed = "couldn't create review";

// An integer member that fits a signed 64-bit value; anything else reads as 0.
std::int64_t integer_member(const Value& object, std::string_view key) {
    const Value* v = object.find(key);
    if (v == nullptr || !v->is_number()) return 0;
    const auto& n = v->as_number();
    // The unsigned kind is tested as well, with a bound that keeps the cast from changing the
    // value: 9223372036854775807 passes, while 9223372036854775808 falls through to 0. A number
    // held as neither integer kind also reads as 0.
    if (n.is_i64()) return n.i64();
    if (n.is_u64() && n.u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n.u64());
    }
    return 0;
}

// The fallback stands in for a missing member or one that is not a string. A string that is
// present but empty is returned as it is, so "plan":"" stays empty and does not become "free".
std::string string_member(const Value& object, std::string_view key, std::string_view fallback = "") {
    const Value* v = object.find(key);
    if (v == nullptr || !v->is_string()) return std::string(fallback);
    return v->as_string().str();
}

// Accepts the flag as a boolean or as a number: true and 1 read as true, false and 0 as false. A
// missing member, a string, a null or an unsigned number above the signed 64-bit maximum reads as
// false.
bool resolved_member(const Value& object) {
    const Value* v = object.find("resolved");
    if (v == nullptr) return false;
    if (v->is_bool()) return v->as_bool();
    if (!v->is_number()) return false;
    const auto& n = v->as_number();
    if (n.is_i64()) return true;  // negative integers are never zero
    return n.is_u64() && n.u64() != 0 && n.u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Integers are converted as well as fractions, so a time written as 3 reads as 3.0. A missing or
// non-numeric member gives 0.0, which the caller cannot tell from a real zero.
double number_member(const Value& object, std::string_view key) {
    const Value* v = object.find(key);
    if (v == nullptr || !v->is_number()) return 0.0;
    return v->as_number().to_f64();
}

// An error here means that no reply arrived. A reply with an error status is still returned as a
// value, so callers that care about the status must test is_success themselves.
ve_core::expected<ve_core::http::HttpReply, FfiError> send(ve_core::http::HttpRequest request,
                                                           std::chrono::milliseconds timeout) {
    request.timeout = timeout;
    auto reply = account_client().send_blocking(std::move(request));
    if (!reply.has_value()) return ve_core::unexpected(FfiError::io(reply.error().text()));
    return std::move(*reply);
}

// Looks at the body only, never at the status. Text that is not JSON becomes a parse error, which
// keeps it distinct from the io errors made by send.
ve_core::expected<Value, FfiError> json_body(const ve_core::http::HttpReply& reply) {
    auto value = ve_core::json::parse_value(reply.body);
    if (!value.has_value()) return ve_core::unexpected(FfiError::parse(value.error().text()));
    return std::move(*value);
}

}  // namespace

// The token comes first because auth_access_token may renew it over the network; if that fails,
// its error is returned and the proxy is not contacted.
ve_core::expected<FfiCredits, FfiError> credits_balance() {
    auto token = auth_access_token();
    if (!token.has_value()) return ve_core::unexpected(token.error());
    auto reply = send(ve_core::http::HttpRequest::get(ve_core::services::ai_proxy_url() + "/v1/credits")
                          .header("Authorization", "Bearer " + *token),
                      ve_core::services::timeouts().credits);
    if (!reply.has_value()) return ve_core::unexpected(reply.error());
    // An error reply is not a zero balance.
    if (!reply->is_success()) return ve_core::unexpected(FfiError::io(server_error_text(reply->status)));
    auto body = json_body(*reply);
    if (!body.has_value()) return ve_core::unexpected(body.error());
    FfiCredits credits;
    // Amounts that are missing or malformed read as 0 and do not fail the call, so a reply with
    // only "balance":50 gives 50, three zeros and the plan "free".
    credits.balance = integer_member(*body, "balance");
    credits.granted = integer_member(*body, "granted");
    credits.purchased = integer_member(*body, "purchased");
    credits.monthly_grant = integer_member(*body, "monthly_grant");
    credits.plan = string_member(*body, "plan", "free");
    return credits;
}

ve_core::expected<FfiReview, FfiError> review_create(Str title, Str version_label) {
    auto token = auth_access_token();
    if (!token.has_value()) return ve_core::unexpected(token.error());
    // append_quoted writes the surrounding quotes and the escapes, so only the punctuation is
    // added by hand. The title A "cut" with label v1 gives {"title":"A
    // \"cut\"","version_label":"v1"}.
    std::string request_body = "{\"title\":";
    ve_core::json::append_quoted(request_body, title);
    request_body += ",\"version_label\":";
    ve_core::json::append_quoted(request_body, version_label);
    request_body += '}';
    auto reply = send(ve_core::http::HttpRequest::post(ve_core::services::account_api_url() + "/api/review")
                          .header("Authorization", "Bearer " + *token)
                          .json(std::move(request_body)),
                      ve_core::services::timeouts().review);
    if (!reply.has_value()) return ve_core::unexpected(reply.error());
    // The body is read whatever the status, so that the service's own "error" text can reach the
    // caller. An error page that is not JSON therefore ends as a parse error.
    auto body = json_body(*reply);
    if (!body.has_value()) return ve_core::unexpected(body.error());

    // Captures body by reference, so it may be called only after the check above has shown that
    // body holds a value.
    auto failure = [&] { return ve_core::unexpected(FfiError::io(string_member(*body, "error", review_failed))); };
    const Value* success = body->find("success");
    // Only the JSON boolean true counts as success; a missing member, 1 or "true" is treated as a
    // failure.
    if (success == nullptr || !success->is_bool() || !success->as_bool()) return failure();
    const Value* data = body->find("data");
    FfiReview review;
    // Without data both strings stay empty, and the check that follows turns that into the same
    // failure as an incomplete reply.
    if (data != nullptr) {
        review.token = string_member(*data, "token");
        review.url = string_member(*data, "url");
    }
    // A review without its token or address cannot be shared or polled.
    if (review.token.empty() || review.url.empty()) return failure();
    return review;
}

// Sends no Authorization header and asks for no access token, so it works while signed out; the
// review token in the path is what selects the review.
ve_core::expected<Seq<FfiReviewComment>, FfiError> review_comments(Str review_token) {
    // One path segment whatever the token holds: "/", "?" or ".." cannot change the request.
    std::string url = ve_core::services::account_api_url() + "/api/review/" +
                      ve_core::http::percent_encode(review_token) + "/comments";
    auto reply = send(ve_core::http::HttpRequest::get(std::move(url)), ve_core::services::timeouts().review);
    if (!reply.has_value()) return ve_core::unexpected(reply.error());
    if (!reply->is_success()) return ve_core::unexpected(FfiError::io(server_error_text(reply->status)));
    auto body = json_body(*reply);
    if (!body.has_value()) return ve_core::unexpected(body.error());
    Seq<FfiReviewComment> comments;
    const Value* data = body->find("data");
    // A successful reply without a data array counts as a review with no comments, not as an
    // error.
    if (data == nullptr || !data->is_array()) return comments;
    for (const Value& element : data->as_array()) {
        FfiReviewComment c;
        // These defaults are set before the object test because an element that is not an object
        // skips the reads below. It is still appended, so the result has one entry per array
        // element, in the same order.
        c.t = 0.0;
        c.resolved = false;
        if (element.is_object()) {
            c.id = string_member(element, "id");
            c.author = string_member(element, "author");
            c.t = number_member(element, "t");
            c.body = string_member(element, "body");
            c.resolved = resolved_member(element);
        }
        comments.push_back(std::move(c));
    }
    return comments;
}

}  // namespace ve_ffi::auth
