/*
 * Turns the request target of a sign-in redirect into a SignInCallback, or into a text saying why
 * it cannot. The target is checked first, then its query is split and decoded into a field map,
 * and the tokens, lifetime, state and user JSON are taken from that map. The state is only carried
 * along: nothing here compares it, so a caller holding the expected value has to use same_state.
 */
#include "ve_ffi/auth/sign_in_callback.hpp"

#include <map>

#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/utf8.hpp"

namespace ve_ffi::auth {
namespace {

// Stands in for a lifetime that is absent or cannot be read as a number.
constexpr std::uint64_t default_expires_in = 3600;

// Form fields of a query, the last of a repeated name kept.
std::map<std::string, std::string, std::less<>> form_fields(std::string_view query) {
    std::map<std::string, std::string, std::less<>> fields;
    while (!query.empty()) {
        // The query a=1&&b&a=2 gives a as 2 and b as empty: the empty pair is skipped, a name
        // without "=" gets an empty value, and the later a replaces the earlier one.
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        // Decoding comes after the split, so an encoded %26 or %3D inside a value stays part of it
        // and does not start a new pair or name.
        fields.insert_or_assign(ve_core::utf8::lossy(ve_core::http::percent_decode(name, true)),
                                ve_core::utf8::lossy(ve_core::http::percent_decode(value, true)));
    }
    return fields;
}

}  // namespace

// Never fails: "+60" gives 60 and "0" gives 0, while "", "+", "-1" and "12x" give the default.
std::uint64_t read_expires_in(std::optional<std::string_view> text) noexcept {
    if (!text) return default_expires_in;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return default_expires_in;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return default_expires_in;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value at 1844674407370955161 a next digit of
        // 5 still fits and gives the 64-bit maximum, while 6 makes the limit one lower and returns
        // the default.
        if (value > (UINT64_MAX - d) / 10) return default_expires_in;
        value = value * 10 + d;
    }
    return value;
}

bool same_state(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length with no early exit, so the time taken does not
    // show where two states of equal length first differ.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

ve_core::expected<SignInCallback, std::string> read_sign_in_callback(std::string_view target) {
    // The target is a path and query; bytes a URL cannot hold mean it is not one.
    if (target.empty() || target.front() != '/') return ve_core::unexpected(std::string("Invalid URL: relative URL without a base"));
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F) return ve_core::unexpected(std::string("Invalid URL: invalid character in URL"));
    }
    // The fragment is cut off before the "?" is looked for, so in /cb#x?a=1 there is no query at
    // all.
    std::string_view rest = target.substr(0, target.find('#'));
    std::size_t q = rest.find('?');
    std::string_view query = q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);
    auto fields = form_fields(query);

    // The views point into fields and are valid only while that map lives, which is why cb stores
    // copies. A name with an empty value counts as present.
    auto field = [&](std::string_view name) -> std::optional<std::string_view> {
        auto it = fields.find(name);
        if (it == fields.end()) return std::nullopt;
        return std::string_view(it->second);
    };

    SignInCallback cb;
    auto access = field("access_token");
    if (!access) return ve_core::unexpected(std::string("Missing access_token"));
    auto refresh = field("refresh_token");
    if (!refresh) return ve_core::unexpected(std::string("Missing refresh_token"));
    cb.access_token = *access;
    cb.refresh_token = *refresh;
    cb.expires_in = read_expires_in(field("expires_in"));
    // A missing state is not an error; cb.state is then left unset for the caller to judge.
    if (auto state = field("state")) cb.state = std::string(*state);
    auto user = field("user");
    if (!user) return ve_core::unexpected(std::string("Missing user"));
    auto profile = UserProfileResponse::from_json_text(*user);
    if (!profile.has_value()) return ve_core::unexpected("Invalid user JSON: " + profile.error().text());
    cb.user = std::move(*profile);
    return cb;
}

}  // namespace ve_ffi::auth
