#pragma once
// Bodies of the account operations: the access token with its renewal, the sign-in
// status, sign-out, the browser sign-in, the credit balance and review links.
#include <string>

#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::auth {

// The stored access token, renewed first when it expires within 300 s. One renewal
// runs at a time in the process; callers that waited get the renewed token.
ve_core::expected<Str, FfiError> auth_access_token();

// Never fails: unreadable settings read as signed out.
FfiAuthStatus auth_status();

// Asks the service to end the session (its answer ignored), forgets the tokens
// locally and tells the account listeners. Never fails.
void auth_sign_out();

// Signs in through the browser and a loopback callback; blocks up to 900 s.
ve_core::expected<FfiAuthStatus, FfiError> auth_sign_in();

ve_core::expected<FfiCredits, FfiError> credits_balance();

ve_core::expected<FfiReview, FfiError> review_create(Str title, Str version_label);
ve_core::expected<Seq<FfiReviewComment>, FfiError> review_comments(Str review_token);

// The messages users read.
inline constexpr std::string_view sign_in_needed = "Sign in to use AI \u2014 open Settings and choose Sign in.";
inline constexpr std::string_view session_expired = "Your session expired. Open Settings and sign in again.";

}  // namespace ve_ffi::auth
