// The account operations of a build without a network client (the fuzz build).
#include "ve_ffi/auth/account_bodies.hpp"

namespace ve_ffi::auth {
namespace {
FfiError offline() { return FfiError::io("not available"); }
}  // namespace

ve_core::expected<Str, FfiError> auth_access_token() { return ve_core::unexpected(offline()); }
FfiAuthStatus auth_status() { return FfiAuthStatus{false, "", "", ""}; }
void auth_sign_out() {}
ve_core::expected<FfiAuthStatus, FfiError> auth_sign_in() { return ve_core::unexpected(offline()); }
ve_core::expected<FfiCredits, FfiError> credits_balance() { return ve_core::unexpected(offline()); }
ve_core::expected<FfiReview, FfiError> review_create(Str, Str) { return ve_core::unexpected(offline()); }
ve_core::expected<Seq<FfiReviewComment>, FfiError> review_comments(Str) { return ve_core::unexpected(offline()); }

}  // namespace ve_ffi::auth
