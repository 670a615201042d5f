/*
 * Checks the path from a session ticket to its text code and back, and from there to an address
 * that can be dialled. A ticket is written as bytes behind a two-byte version, and those bytes
 * become base32 text in groups of four. One fixed ticket with a known payload and code anchors the
 * tests, so a change to the wire format shows up as a changed byte or character. Damaged payloads
 * are built from the same bytes and must give exact error texts. Decoding accepts ids that are no
 * real keys; these are refused only when the ticket is turned into an address.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <clocale>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "support/counting_allocator.hpp"
#include "ve_collab/crockford32.hpp"
#include "ve_collab/session_code.hpp"

namespace {

using ve_collab::Bytes;
using ve_collab::SessionTicket;
using ve_collab::SocketAddress;

// The code of fixed_ticket(). Codes that users already hold must stay readable, so a mismatch here
// means that the format itself has changed.
constexpr const char* fixed_code =
    "0400-0082-0C20-A1G7-104G-M2RC-1M70-Y40H-289H-858P-2WC1-J6GV-3GEH-W7R0-003Q-0WKF-D9JP-6X40-RJFX-A30";

// Bytes 0 to 31 in order, so a swapped or missing byte is easy to see. This is not a valid Ed25519
// public key, and tests that need a dialable ticket replace it with fresh_public_key().
ve_collab::EndpointId counting_id() {
    ve_collab::EndpointId id{};
    std::iota(id.begin(), id.end(), std::uint8_t{0});
    return id;
}

// Has no relay and no direct addresses, which makes its payload the short form: both fields take
// one zero byte each.
SessionTicket fixed_ticket() {
    SessionTicket t;
    t.endpoint_id = counting_id();
    t.project_name = "project";
    t.created_at = 1'700'000'000;
    return t;
}

Bytes payload_of(const SessionTicket& t) {
    // The version comes first as two bytes, low byte first, so 1 is 01 00. write_ticket() appends
    // the ticket behind it.
    Bytes out{0x01, 0x00};
    ve_collab::write_ticket(out, t);
    return out;
}

// Encodes whatever bytes it is given, so tests can make codes for payloads that no ticket would
// produce.
std::string code_of_payload(const Bytes& payload) { return ve_collab::crockford32::encode(payload); }

// The replacement is a string, so one character can become nothing, two hyphens or a multi-byte
// UTF-8 character.
std::string replace_all(std::string s, char from, const std::string& to) {
    std::string out;
    for (char c : s) {
        if (c == from) out += to; else out.push_back(c);
    }
    return out;
}

// Changes ASCII letters only and by arithmetic, so the test input is the same under every locale,
// including the Turkish one.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// When a code decodes against expectation, this records the failure and returns an empty text, so
// the caller's comparison fails too.
std::string error_text(std::string_view code) {
    auto r = ve_collab::decode_session_code(code);
    EXPECT_FALSE(r.has_value()) << code;
    return r.has_value() ? std::string() : r.error().text();
}

TEST(SessionCode, FixedTicketHasFixedPayloadAndCode) {
    Bytes expected{0x01, 0x00};
    for (std::uint8_t i = 0; i < 32; ++i) expected.push_back(i);
    // No relay, no addresses, a name of 7 bytes, then the time as a variable-length integer. The
    // last five bytes hold 3,400,000,000, twice 1,700,000,000: signed values are zigzag-coded,
    // which doubles the positive ones. The total is 2 + 32 + 1 + 1 + 1 + 7 + 5 = 49 bytes.
    expected.insert(expected.end(), {0x00, 0x00, 0x07, 'p', 'r', 'o', 'j', 'e', 'c', 't', 0x80, 0xc4, 0x9f, 0xd5, 0x0c});
    EXPECT_EQ(expected.size(), 49u);
    EXPECT_EQ(payload_of(fixed_ticket()), expected);

    auto code = ve_collab::encode_session_code(fixed_ticket());
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, fixed_code);
    // 49 bytes are 392 bits, which need 79 characters of 5 bits. In groups of four that makes 20
    // groups with 19 hyphens between them, so 79 + 19 = 98.
    EXPECT_EQ(code->size(), 98u);
    EXPECT_EQ(ve_collab::encode_session_code(fixed_ticket()), code);
    auto back = ve_collab::decode_session_code(*code);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, fixed_ticket());
}

TEST(SessionCode, TicketWithRelayAndAddressesHasFixedPayload) {
    SessionTicket t = fixed_ticket();
    t.relay_url = "https://127.0.0.1:4443/";
    std::array<std::uint8_t, 16> loop6{};
    loop6[15] = 1;
    t.direct_addresses = {SocketAddress::v4({127, 0, 0, 1}, 80), SocketAddress::v6(loop6, 8080)};
    t.project_name = "Demo Cut";
    Bytes expected{0x01, 0x00};
    for (std::uint8_t i = 0; i < 32; ++i) expected.push_back(i);
    // A 1 says that a relay follows, and 0x17 is the length of its URL, 23 bytes.
    expected.insert(expected.end(), {0x01, 0x17});
    for (char c : std::string("https://127.0.0.1:4443/")) expected.push_back(static_cast<std::uint8_t>(c));
    // Two addresses, each led by a tag, 0 for IPv4 and 1 for IPv6. Ports are unsigned
    // variable-length integers without the doubling used for the time: 80 is the single byte 0x50,
    // and 8080 is 0x90 0x3f, as 16 + 63 * 128 = 8080.
    expected.insert(expected.end(), {0x02, 0x00, 0x7f, 0x00, 0x00, 0x01, 0x50, 0x01});
    expected.insert(expected.end(), 15, 0x00);
    expected.insert(expected.end(), {0x01, 0x90, 0x3f, 0x08, 'D', 'e', 'm', 'o', ' ', 'C', 'u', 't', 0x80, 0xc4, 0x9f,
                                     0xd5, 0x0c});
    EXPECT_EQ(expected.size(), 99u);
    EXPECT_EQ(payload_of(t), expected);
    auto back = ve_collab::decode_session_code(*ve_collab::encode_session_code(t));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
}

TEST(SessionCode, FlowLabelAndScopeIdAreNotCarried) {
    SessionTicket t = fixed_ticket();
    std::array<std::uint8_t, 16> link{0xfe, 0x80};
    link[15] = 7;
    // A scope id has a meaning only on the machine that assigned it, so it would be of no use to
    // the peer who reads the code. The port is the largest possible one and must come through
    // whole.
    t.direct_addresses = {SocketAddress::v6(link, 65535, 0x12345, 3)};
    auto back = ve_collab::decode_session_code(*ve_collab::encode_session_code(t));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->direct_addresses.size(), 1u);
    EXPECT_EQ(back->direct_addresses[0], SocketAddress::v6(link, 65535));
    EXPECT_EQ(back->direct_addresses[0].flow_label(), 0u);
    EXPECT_EQ(back->direct_addresses[0].scope_id(), 0u);
}

TEST(SessionCode, MakeTicketStampsWholeSecondsFromTheClock) {
    using namespace std::chrono;
    // 999 ms past the second: the time must be cut down to 1,700,000,000 and not rounded up.
    ve_core::ManualWallClock clock(system_clock::time_point(milliseconds(1'700'000'000'999)));
    auto t = ve_collab::make_ticket(counting_id(), std::nullopt, {}, "project", clock);
    EXPECT_EQ(t, fixed_ticket());
}

// Every spelling decodes to the fixed ticket, in any process locale.
void expect_equivalent_spellings() {
    const std::string code = fixed_code;
    std::string last_changed = code;
    // The 79 characters carry 395 bits for a payload of 392, so the lowest three bits of the last
    // character mean nothing.
    last_changed.back() = '1';  // "0" and "1" differ only in the unused low bits of the last character
    std::string broken = code;
    // The insertion points lie further apart than the longest inserted character, which takes
    // three bytes, so none of them splits an earlier one.
    broken.insert(10, "\t");
    broken.insert(20, "\n");
    broken.insert(30, "\u00A0");
    broken.insert(40, "\u2007");
    broken.insert(50, "\u3000");
    std::string compact = replace_all(code, '-', "");
    std::string moved;
    // Puts a hyphen after every third character instead of every fourth, as the places of the
    // hyphens carry no information.
    for (std::size_t i = 0; i < compact.size(); ++i) {
        if (i > 0 && i % 3 == 0) moved += "-";
        moved.push_back(compact[i]);
    }
    // Trailing characters do no harm because the fields of the ticket themselves tell where it
    // ends. The decoder stops there and ignores the rest.
    const std::vector<std::pair<const char*, std::string>> spellings = {
        {"lower case", lower(code)},
        {"o for 0", replace_all(code, '0', "o")},
        {"l for 1", replace_all(code, '1', "l")},
        {"i for 1", replace_all(code, '1', "i")},
        {"dotless i for 1", replace_all(code, '1', "\u0131")},
        {"no hyphens", compact},
        {"moved hyphens", moved},
        {"doubled hyphens", replace_all(code, '-', "--")},
        {"broken with white space", broken},
        {"spaces around", "  " + code + "\r\n"},
        {"extra characters", code + "ABCDEF"},
        {"unused bits", last_changed},
    };
    for (const auto& [name, spelling] : spellings) {
        SCOPED_TRACE(name);
        auto t = ve_collab::decode_session_code(spelling);
        ASSERT_TRUE(t.has_value()) << t.error().text();
        EXPECT_EQ(*t, fixed_ticket());
    }
}

TEST(SessionCode, EquivalentSpellingsDecodeToTheSameTicket) { expect_equivalent_spellings(); }

TEST(SessionCode, EquivalentSpellingsHoldUnderATurkishLocale) {
    const char* saved = std::getenv("LANG");
    // Copied before setenv(), which may invalidate the pointer that getenv() returned.
    std::string restore = saved ? saved : "";
    setenv("LANG", "tr_TR.UTF-8", 1);
    std::setlocale(LC_ALL, "");
    expect_equivalent_spellings();
    std::setlocale(LC_ALL, "C");
    // An unset variable and an empty one are different, so a LANG that was not there before is
    // removed again.
    if (saved) setenv("LANG", restore.c_str(), 1); else unsetenv("LANG");
}

TEST(SessionCode, BadCodesGiveExactTexts) {
    const std::string too_short = "Invalid session code: session code too short";
    const std::string bad_base32 = "Invalid session code: Invalid base32 encoding";
    const std::string end = "Invalid session code: Hit the end of buffer, expected more data";
    auto incompatible = [](int v) {
        return "incompatible collaboration protocol: this build speaks v1, but the session code was created with v" +
               std::to_string(v) + ". Update Kestrova so both peers are on the same version.";
    };
    Bytes bad_relay = payload_of(fixed_ticket());
    // Offset 34 follows the 2 version bytes and the 32 id bytes: it is the flag for the relay,
    // where only 0 and 1 are valid.
    bad_relay[34] = 0x02;
    SessionTicket bad_name_ticket = fixed_ticket();
    bad_name_ticket.project_name = "ab";
    Bytes bad_name = payload_of(bad_name_ticket);
    // After the relay flag at 34 and the address count at 35 comes the name's length at 36, so
    // "ab" lies at 37 and 38. The byte 0xff can never occur in UTF-8.
    bad_name[38] = 0xff;
    const Bytes fixed_payload = payload_of(fixed_ticket());
    // A whole ticket behind another version number.
    auto another_version = [&](int v) {
        Bytes b = fixed_payload;
        // Low byte first, as in the real payload: 255 gives ff 00 and 256 gives 00 01.
        b[0] = static_cast<std::uint8_t>(v & 0xff);
        b[1] = static_cast<std::uint8_t>(v >> 8);
        return b;
    };
    const std::string unrecognised = "Invalid session code: not a Kestrova session code";
    // Keeps the version, the id and the relay flag, then claims a billion addresses with only ten
    // bytes behind the count.
    Bytes huge_count(fixed_payload.begin(), fixed_payload.begin() + 35);
    ve_collab::write_varint(huge_count, 1'000'000'000);
    huge_count.insert(huge_count.end(), 10, 0x00);

    // Versions 2 and 255 are reported as another version, while 0 and 256 are not recognised at
    // all. The first 30 characters hold 24 symbols, or 15 bytes, so that code has a good version
    // and breaks off inside the id. The literal with 0xff is split in two because the 0 after it
    // would otherwise be read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", too_short},
        {"- -", too_short},
        {"040", too_short},
        {"0", too_short},
        {std::string(fixed_code) + "=", bad_base32},
        {std::string(fixed_code).replace(5, 1, "U"), bad_base32},
        {std::string(fixed_code).replace(5, 1, "\u00e9"), bad_base32},
        {"04\xff" "0", bad_base32},
        {code_of_payload(another_version(2)), incompatible(2)},
        {code_of_payload(another_version(255)), incompatible(255)},
        // Text that decodes but is no code of any version is not told to update.
        {code_of_payload({0x02, 0x00}), too_short},
        {"GARBAGE", too_short},
        {code_of_payload(another_version(0)), unrecognised},
        {code_of_payload(another_version(256)), unrecognised},
        {std::string(64, 'Z'), unrecognised},
        {std::string(fixed_code).substr(0, 30), end},
        {code_of_payload(bad_relay), "Invalid session code: Found an Option discriminant that wasn't 0 or 1"},
        {code_of_payload(bad_name), "Invalid session code: Tried to parse invalid utf-8"},
    };
    for (const auto& [code, text] : rows) EXPECT_EQ(error_text(code), text) << code;

    ve_collab_test::AllocationWatch watch;
    EXPECT_EQ(error_text(code_of_payload(huge_count)), end);
    // Reserving room for the claimed number of addresses would take gigabytes. The decoder has to
    // run out of input before it allocates much.
    EXPECT_LE(watch.largest(), 64u * 1024);
}

// A real key pair is generated because the conversion to an address checks that the id is a valid
// key. Only the public half is kept.
ve_collab::EndpointId fresh_public_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EXPECT_NE(key, nullptr);
    ve_collab::EndpointId id{};
    // Tells OpenSSL the size of the buffer on entry and receives the number of bytes written.
    std::size_t len = id.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, id.data(), &len), 1);
    EVP_PKEY_free(key);
    return id;
}

TEST(SessionCode, TicketBecomesADialableAddress) {
    SessionTicket t = fixed_ticket();
    t.endpoint_id = fresh_public_key();
    t.relay_url = "https://127.0.0.1:4443/";
    t.direct_addresses = {SocketAddress::v4({10, 0, 0, 2}, 5000), SocketAddress::v4({127, 0, 0, 1}, 80)};
    auto addr = ve_collab::ticket_to_endpoint_addr(t);
    ASSERT_TRUE(addr.has_value()) << addr.error().text();
    EXPECT_EQ(addr->endpoint_id, t.endpoint_id);
    EXPECT_EQ(addr->relay_url, std::optional<std::string>("https://127.0.0.1:4443/"));
    EXPECT_EQ(addr->direct_addresses, t.direct_addresses);

    // With neither a relay nor a direct address left, the conversion still succeeds: it does not
    // require a way to reach the peer.
    t.relay_url.reset();
    t.direct_addresses.clear();
    ASSERT_TRUE(ve_collab::ticket_to_endpoint_addr(t).has_value());
}

TEST(SessionCode, BadIdsAndRelaysAreRefused) {
    const std::string bad_key = "Invalid session code: bad endpoint id: not a valid Ed25519 public key";
    ve_collab::EndpointId zeros{}, ones{};
    ones.fill(0xff);
    // The length is right in all three cases, so the refusal rests on the value of the key alone.
    for (const auto& id : {counting_id(), zeros, ones}) {
        SessionTicket t = fixed_ticket();
        t.endpoint_id = id;
        auto r = ve_collab::ticket_to_endpoint_addr(t);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), bad_key);
    }
    struct Row {
        const char* relay;
        const char* text;
    };
    const Row rows[] = {
        {"not a url", "Invalid session code: bad relay url: "},
        {"http://relay.example", "Invalid session code: bad relay url: the scheme must be https"},
        {"https://", "Invalid session code: bad relay url: no host"},
    };
    for (const Row& row : rows) {
        SessionTicket t = fixed_ticket();
        // A good id, so the relay URL is the only thing left to refuse.
        t.endpoint_id = fresh_public_key();
        t.relay_url = row.relay;
        auto r = ve_collab::ticket_to_endpoint_addr(t);
        ASSERT_FALSE(r.has_value()) << row.relay;
        // A match at position 0 makes this a prefix check, which leaves the detailed reason for
        // the first row open.
        EXPECT_EQ(r.error().text().rfind(row.text, 0), 0u) << r.error().text();
    }
    SessionTicket t = fixed_ticket();
    t.endpoint_id = fresh_public_key();
    t.relay_url = "not a url";
    // Completes the first row above: some reason has to follow the prefix, whatever its wording.
    EXPECT_GT(ve_collab::ticket_to_endpoint_addr(t).error().text().size(),
              std::string("Invalid session code: bad relay url: ").size());
}

}  // namespace
