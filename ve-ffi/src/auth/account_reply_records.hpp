#pragma once
// The field tables of the account service's replies.
#include "ve_core/json/kinds.hpp"
#include "ve_core/json/record.hpp"
#include "ve_ffi/auth/token_response.hpp"
#include "ve_ffi/auth/user_profile_response.hpp"

namespace ve_ffi::account_records {

const ve_core::json::RecordDescription<UserProfileResponse>& user_profile_response();
const ve_core::json::RecordDescription<TokenResponse>& token_response();
const ve_core::json::RecordDescription<ApiResponse>& api_response();

}  // namespace ve_ffi::account_records
