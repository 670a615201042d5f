/*
 * Turns a session ticket into the code people pass around and back again, and turns a ticket into
 * an address to dial. Encoding writes a two-byte version and the ticket, then base32 text in
 * hyphenated groups; decoding strips separators, upper-cases, decodes and checks the version
 * before it reads the ticket. Decoding does not check the endpoint key or the relay URL:
 * ticket_to_endpoint_addr does, so it has to run before the ticket's contents are dialled.
 */
#include "ve_collab/session_code.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <memory>

#include "ve_collab/crockford32.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"

namespace ve_collab {
namespace {

constexpr std::size_t group_size = 4;
// The version and the least a ticket takes: an endpoint id, the relay's tag, an
// empty address list and name, and a one-byte time.
constexpr std::size_t min_code_bytes = 2 + 32 + 1 + 1 + 1 + 1;
// Versions are numbered on from 1; a code that names one beyond this is garbage.
constexpr std::uint16_t max_plausible_version = 255;

bool is_ascii(std::string_view text) {
    for (char c : text) {
        // The cast matters where char is signed: there bytes from 0x80 up are negative and would
        // pass as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Step 1 of decoding: every White_Space character and every "-" goes, wherever it stands.
std::string drop_separators(std::string_view code) {
    std::string out;
    out.reserve(code.size());
    // decode_at is kept for valid UTF-8, so text with bad bytes takes a bytewise path that drops
    // just ASCII white space and hyphens.
    if (!ve_core::utf8::is_valid(code)) {
        // Bad bytes are neither white space nor hyphens; they stay and fail as base32.
        for (char c : code) {
            if (c != '-' && !(static_cast<unsigned char>(c) < 0x80 && ve_core::unicode::is_white_space(static_cast<unsigned char>(c)))) {
                out.push_back(c);
            }
        }
        return out;
    }
    std::size_t pos = 0;
    while (pos < code.size()) {
        std::size_t start = pos;
        char32_t c = ve_core::utf8::decode_at(code, pos);
        if (c == U'-' || ve_core::unicode::is_white_space(c)) continue;
        // decode_at has moved pos past the character, so this copies its original bytes, however
        // many there are. "ab-c d" becomes "abcd".
        out.append(code.substr(start, pos - start));
    }
    return out;
}

// Step 2: full upper-casing under the root rules; plain ASCII needs no tables.
std::string upper(std::string text) {
    // Full upper-casing can change the length, as when "ß" becomes "SS", so it cannot be done in
    // place like the ASCII loop below.
    if (!is_ascii(text)) return ve_core::unicode::to_upper(text);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

// Returns libcurl's normalised form of the URL, or nullopt with the cause in problem. On success
// problem is left untouched.
std::optional<std::string> check_relay_url(const std::string& text, std::string& problem) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        problem = "bad relay url: " + std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
        return std::nullopt;
    }
    // With no flags libcurl does not guess a scheme, so text without one is refused here.
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
    if (rc == CURLUE_NO_HOST) {
        problem = "bad relay url: no host";
        return std::nullopt;
    }
    if (rc != CURLUE_OK) {
        problem = "bad relay url: " + std::string(curl_url_strerror(rc));
        return std::nullopt;
    }
    char* part = nullptr;
    rc = curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0);
    // The text is copied before curl_free releases libcurl's buffer. On failure part is still
    // null, which curl_free accepts, and the empty scheme then fails the https test.
    std::string scheme = rc == CURLUE_OK && part ? part : "";
    curl_free(part);
    if (scheme != "https") {
        problem = "bad relay url: the scheme must be https";
        return std::nullopt;
    }
    part = nullptr;
    rc = curl_url_get(url.get(), CURLUPART_HOST, &part, 0);
    std::string host = rc == CURLUE_OK && part ? part : "";
    curl_free(part);
    if (host.empty()) {
        problem = "bad relay url: no host";
        return std::nullopt;
    }
    part = nullptr;
    rc = curl_url_get(url.get(), CURLUPART_URL, &part, 0);
    // Falls back to the text as given if the normalised form cannot be read.
    std::string normal = rc == CURLUE_OK && part ? part : text;
    curl_free(part);
    return normal;
}

bool is_valid_public_key(const EndpointId& id) {
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static runs it once, and after a failure every key is refused.
    static const bool ready = sodium_init() >= 0;
    return ready && crypto_core_ed25519_is_valid_point(id.data()) == 1;
}

}  // namespace

SessionTicket make_ticket(const EndpointId& endpoint_id, std::optional<std::string> relay_url,
                          std::vector<SocketAddress> direct_addresses, std::string project_name,
                          const ve_core::WallClock& clock) {
    SessionTicket t;
    t.endpoint_id = endpoint_id;
    t.relay_url = std::move(relay_url);
    t.direct_addresses = std::move(direct_addresses);
    t.project_name = std::move(project_name);
    // Cut down to whole seconds since the clock's epoch: 1,999 ms counts as 1.
    t.created_at = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    return t;
}

ve_core::expected<std::string, CollabError> encode_session_code(const SessionTicket& ticket) {
    Bytes payload;
    // The version goes low byte first, as decode_session_code reads it: 0x0102 is written as 02
    // 01.
    payload.push_back(static_cast<std::uint8_t>(COLLAB_PROTOCOL_VERSION & 0xFF));
    payload.push_back(static_cast<std::uint8_t>(COLLAB_PROTOCOL_VERSION >> 8));
    write_ticket(payload, ticket);
    std::string text = crockford32::encode(payload);
    std::string code;
    code.reserve(text.size() + text.size() / group_size);
    for (std::size_t i = 0; i < text.size(); i += group_size) {
        // The test avoids a leading hyphen, and append stops at the end of the text. Ten
        // characters come out as groups of 4, 4 and 2 with two hyphens, the 12 characters reserved
        // above.
        if (i > 0) code.push_back('-');
        code.append(text, i, group_size);
    }
    return code;
}

ve_core::expected<SessionTicket, CollabError> decode_session_code(std::string_view code) {
    std::string compact = upper(drop_separators(code));
    auto payload = crockford32::decode(compact);
    if (!payload) return ve_core::unexpected(CollabError::invalid_session_code("Invalid base32 encoding"));
    // Both version bytes must be present before they are indexed below.
    if (payload->size() < 2) return ve_core::unexpected(CollabError::invalid_session_code("session code too short"));
    // Low byte first: bytes 03 01 give 3 + 256 = 259, which is beyond the plausible range and,
    // unless it is our own version, is reported as unrecognised.
    auto version = static_cast<std::uint16_t>((*payload)[0] | ((*payload)[1] << 8));
    if (version != COLLAB_PROTOCOL_VERSION) {
        // Only what could be another version's code is told to update: anything
        // else typed or pasted is not a code at all.
        if (payload->size() < min_code_bytes) {
            return ve_core::unexpected(CollabError::invalid_session_code("session code too short"));
        }
        if (version < 2 || version > max_plausible_version) {
            return ve_core::unexpected(CollabError::invalid_session_code(std::string(unrecognised_code_text)));
        }
        // Reached by a code of full length with a plausible foreign version, so the error can name
        // both versions.
        return ve_core::unexpected(CollabError::incompatible_protocol(COLLAB_PROTOCOL_VERSION, version));
    }
    // Skips the two version bytes. The cursor reads payload's own bytes, so payload has to stay
    // alive until the ticket is read.
    Cursor in(std::span<const std::uint8_t>(*payload).subspan(2));
    auto ticket = read_ticket(in);
    if (!ticket.has_value()) {
        return ve_core::unexpected(CollabError::invalid_session_code(std::string(ticket.error().text())));
    }
    return std::move(*ticket);
}

// Checks the key first, then the relay. A bad relay URL fails the whole address, even when direct
// addresses are present, while a ticket without a relay passes with relay_url unset.
ve_core::expected<PeerAddress, CollabError> ticket_to_endpoint_addr(const SessionTicket& ticket) {
    if (!is_valid_public_key(ticket.endpoint_id)) {
        return ve_core::unexpected(
            CollabError::invalid_session_code("bad endpoint id: not a valid Ed25519 public key"));
    }
    PeerAddress addr;
    addr.endpoint_id = ticket.endpoint_id;
    if (ticket.relay_url) {
        std::string problem;
        auto url = check_relay_url(*ticket.relay_url, problem);
        if (!url) return ve_core::unexpected(CollabError::invalid_session_code(problem));
        addr.relay_url = std::move(*url);
    }
    addr.direct_addresses = ticket.direct_addresses;
    return addr;
}

}  // namespace ve_collab
