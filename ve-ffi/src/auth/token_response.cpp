/*
 * Reads the account service's token reply from JSON through tables that tie each member to its
 * JSON name. ApiResponse::from_json_bytes reads the outer record, whose data member passes through
 * TokenDataKind to TokenResponse::read_json, and the user inside it through ProfileKind to the
 * profile's own reader. The same tables drive writing, so names stay alike in both directions.
 * Errors travel back up unchanged as results.
 */
#include "ve_ffi/auth/token_response.hpp"

#include "account_reply_records.hpp"
#include "ve_core/json/reader.hpp"

namespace ve_ffi {
namespace account_records {
namespace {

namespace json = ve_core::json;
namespace k = ve_core::json::kind;

// Lets a profile sit as one field inside another record's table. The target is assigned only after
// a full read, so a failed read leaves it as it was.
struct ProfileKind {
    static json::Result<void> read(json::Source& s, UserProfileResponse& out) {
        auto v = UserProfileResponse::read_json(s);
        if (!v) return ve_core::unexpected(v.error());
        out = std::move(*v);
        return {};
    }
    static void write(json::Writer& w, const UserProfileResponse& v) {
        json::write_record(w, v, user_profile_response());
    }
    // A profile has no absent state, so it is reported as non-empty even when its strings are
    // empty.
    static bool is_empty(const UserProfileResponse&) { return false; }
};

// Carries an optional token record: JSON null reads as an empty optional, and an empty optional is
// written back as null.
struct TokenDataKind {
    static json::Result<void> read(json::Source& s, std::optional<TokenResponse>& out) {
        auto v = TokenResponse::read_json(s);
        if (!v) return ve_core::unexpected(v.error());
        out = std::move(*v);
        return {};
    }
    static void write(json::Writer& w, const std::optional<TokenResponse>& v) {
        if (v) {
            json::write_record(w, *v, token_response());
        } else {
            w.null();
        }
    }
    static bool is_empty(const std::optional<TokenResponse>& v) { return !v.has_value(); }
};

}  // namespace

const json::RecordDescription<TokenResponse>& token_response() {
    using S = TokenResponse;
    // Both statics are built on first use, so this does not depend on the start-up order of other
    // source files. They live until the program ends, so the returned reference stays valid.
    static const json::Field<S> fields[] = {
        json::field<S, &S::access_token, k::String>("access_token"),
        json::field<S, &S::refresh_token, k::String>("refresh_token"),
        json::field<S, &S::token_type, k::String>("token_type"),
        json::field<S, &S::expires_in, k::U64>("expires_in"),
        json::field<S, &S::user, ProfileKind>("user"),
    };
    static const json::RecordDescription<S> d{"TokenResponse", fields};
    return d;
}

const json::RecordDescription<ApiResponse>& api_response() {
    using S = ApiResponse;
    // Either of data and error may be left out, so {"success":false,"error":"expired"} reads well.
    // A true success without data also reads, so the caller has to test data before using it.
    static const json::Field<S> fields[] = {
        json::field<S, &S::success, k::Bool>("success"),
        json::field<S, &S::data, TokenDataKind>("data", json::Presence::Optional),
        json::field<S, &S::error, k::Optional<k::String>>("error", json::Presence::Optional),
    };
    static const json::RecordDescription<S> d{"ApiResponse", fields};
    return d;
}

}  // namespace account_records

ve_core::json::Result<std::optional<TokenResponse>> TokenResponse::read_json(ve_core::json::Source& source) {
    // read_null has three outcomes to keep apart: an error is passed on, true means a null was
    // read and gives a successful empty result, and false means a record is expected next.
    auto is_null = source.read_null();
    if (!is_null) return ve_core::unexpected(is_null.error());
    if (*is_null) return std::optional<TokenResponse>{};
    TokenResponse reply;
    auto r = ve_core::json::read_record(source, reply, account_records::token_response());
    if (!r) return ve_core::unexpected(r.error());
    return std::optional<TokenResponse>{std::move(reply)};
}

ve_core::json::Result<ApiResponse> ApiResponse::from_json_bytes(std::span<const std::uint8_t> body) {
    // The bytes are viewed as text without a copy, so body must stay alive until read_document
    // returns.
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    return ve_core::json::read_document(text, [](ve_core::json::Reader& r) -> ve_core::json::Result<ApiResponse> {
        ApiResponse reply;
        auto read = ve_core::json::read_record(r, reply, account_records::api_response());
        if (!read) return ve_core::unexpected(read.error());
        return reply;
    });
}

}  // namespace ve_ffi
