/*
 * Maps the account service's user profile between JSON and UserProfileResponse through one table,
 * which serves reading, writing and the lookup of a field by name. A whole document enters through
 * from_json_text, which hands its reader to the same read_json that nested profiles use.
 */
#include "ve_ffi/auth/user_profile_response.hpp"

#include "account_reply_records.hpp"
#include "ve_core/json/reader.hpp"

namespace ve_ffi {
namespace account_records {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;

// Table order is the Field order.
const json::RecordDescription<UserProfileResponse>& user_profile_response() {
    using S = UserProfileResponse;
    // Only name and avatar_url are marked optional, and their kind also admits a value that is
    // absent.
    static const json::Field<S> fields[] = {
        json::field<S, &S::clerk_id, k::String>("clerk_id"),
        json::field<S, &S::email, k::String>("email"),
        json::field<S, &S::name, k::Optional<k::String>>("name", json::Presence::Optional),
        json::field<S, &S::avatar_url, k::Optional<k::String>>("avatar_url", json::Presence::Optional),
        json::field<S, &S::plan, k::String>("plan"),
    };
    static const json::RecordDescription<S> d{"UserProfileResponse", fields};
    return d;
}

}  // namespace account_records

std::optional<UserProfileResponse::Field> UserProfileResponse::field_from_name(std::string_view key) {
    const auto& d = account_records::user_profile_response();
    // The table position is cast straight to Field, so rows and enumerators must be reordered
    // together: "email" is at position 1 and becomes the Field of value 1. An unknown name gives a
    // position past the table, hence no value.
    std::size_t i = ve_core::json::field_position(d, key);
    if (i >= d.fields.size()) return std::nullopt;
    return static_cast<Field>(i);
}

ve_core::json::Result<UserProfileResponse> UserProfileResponse::read_json(ve_core::json::Source& source) {
    // Filled in place, then dropped on error, so a caller never sees a half-read profile.
    UserProfileResponse profile;
    auto r = ve_core::json::read_record(source, profile, account_records::user_profile_response());
    if (!r) return ve_core::unexpected(r.error());
    return profile;
}

ve_core::json::Result<UserProfileResponse> UserProfileResponse::from_json_text(std::string_view text) {
    return ve_core::json::read_document(text, [](ve_core::json::Reader& r) { return read_json(r); });
}

}  // namespace ve_ffi
