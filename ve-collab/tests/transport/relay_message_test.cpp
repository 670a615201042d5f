/*
 * Checks the relay messages as bytes: framing, reading back, refusal of malformed input and the
 * bytes signed at registration. Messages go through frame_relay_message into a stream, and
 * RelayMessageReader takes them out again by alternating feed(), which says how many bytes it
 * took, with next(). The result of next() has two layers: an error for a broken stream, and
 * otherwise an optional that stays empty until a whole message is in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ve_collab/transport/relay_message.hpp"

namespace {

using namespace ve_collab::transport;
using ve_collab::Bytes;

// Counts up from `start`, so filled<32>(1) is 1 to 32. Distinct neighbours make a shifted or
// reordered field visible, which a constant fill would hide.
template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t start) {
    std::array<std::uint8_t, N> a{};
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(start + i);
    return a;
}

// RelayRegistered appears twice to cover IPv4 and IPv6, and the ping and pong values cover a
// one-byte varint and one wider than 32 bits.
std::vector<RelayMessage> every_kind() {
    return {
        RelayHello{filled<32>(1)},
        RelayChallenge{filled<32>(2)},
        RelayRegister{filled<64>(3)},
        RelayRegistered{*ve_collab::SocketAddress::parse("198.18.0.2:443")},
        RelayRegistered{*ve_collab::SocketAddress::parse("[2001:db8::1]:8443")},
        RelayConnect{filled<32>(4)},
        RelayIncoming{filled<16>(5)},
        RelayAccept{filled<16>(6)},
        RelaySpliced{},
        RelayError{"endpoint not online"},
        RelayPing{0},
        RelayPong{std::uint64_t{1} << 40},
    };
}

TEST(RelayMessage, EveryKindReadsBackThroughTheStreamReader) {
    Bytes stream;
    for (const RelayMessage& m : every_kind()) {
        Bytes framed = frame_relay_message(m);
        ASSERT_FALSE(framed.empty());
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // Fed one byte at a time, as a slow connection would deliver it.
    RelayMessageReader reader;
    std::vector<RelayMessage> got;
    for (std::uint8_t b : stream) {
        // Each byte must be taken, which relies on next() having removed the previous message as
        // soon as it was complete.
        ASSERT_EQ(reader.feed(std::span<const std::uint8_t>(&b, 1)), 1u);
        auto next = reader.next();
        ASSERT_TRUE(next.has_value()) << next.error();
        if (next->has_value()) got.push_back(**next);
    }
    EXPECT_EQ(got, every_kind());
}

// The four-byte big-endian length counts the variant byte and the body but not itself. 300 is 2 *
// 128 + 44, so the varint is 44 with the continuation bit set (0xac), then 2. A Hello has 1 + 32 =
// 33 bytes after the length.
TEST(RelayMessage, FixedBytesOfTheWireForm) {
    // Length 3, variant 9, varint 300.
    EXPECT_EQ(frame_relay_message(RelayPing{300}), (Bytes{0, 0, 0, 3, 0x09, 0xac, 0x02}));
    EXPECT_EQ(frame_relay_message(RelaySpliced{}), (Bytes{0, 0, 0, 1, 0x07}));
    Bytes hello = frame_relay_message(RelayHello{filled<32>(0)});
    ASSERT_EQ(hello.size(), 4u + 1u + 32u);
    EXPECT_EQ(hello[3], 33);
    EXPECT_EQ(hello[4], 0x00);
    EXPECT_EQ(hello[5 + 31], 31);
    // encode_relay_message gives the message without the length prefix; the 10 is the length of
    // the text.
    Bytes error = encode_relay_message(RelayError{"relay busy"});
    EXPECT_EQ(error, (Bytes{0x08, 10, 'r', 'e', 'l', 'a', 'y', ' ', 'b', 'u', 's', 'y'}));
}

TEST(RelayMessage, TheRegistrationSignsContextNonceAndId) {
    Bytes signed_bytes = relay_register_signed_bytes(filled<32>(0x10), filled<32>(0x80));
    const std::string context = "kestrova-relay/1 register";
    ASSERT_EQ(signed_bytes.size(), context.size() + 64);
    EXPECT_EQ(std::string(signed_bytes.begin(), signed_bytes.begin() + static_cast<std::ptrdiff_t>(context.size())),
              context);
    // The context takes 25 bytes, so the nonce starts at 25 and the id at 57. The different fill
    // starts prove their order.
    EXPECT_EQ(signed_bytes[context.size()], 0x10);
    EXPECT_EQ(signed_bytes[context.size() + 32], 0x80);
}

TEST(RelayMessage, BrokenStreamsAreRefusedWithoutAllocatingFromTheLength) {
    struct Row {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The length rows carry little or no body, so the prefix alone must trigger the error. In the
    // other rows the prefix matches the bytes present and the fault lies inside: 4 of a Hello's 32
    // bytes, one byte too many after Spliced, and 0xff, which UTF-8 never contains.
    const std::vector<Row> rows = {
        {"length 0", {0, 0, 0, 0}, "relay message length 0"},
        {"length 5,000", {0, 0, 0x13, 0x88, 0x00}, "relay message length 5000"},
        {"length 2^32 - 1", {0xff, 0xff, 0xff, 0xff}, "relay message length 4294967295"},
        {"variant 11", {0, 0, 0, 1, 0x0b}, "malformed relay message"},
        {"a truncated Hello", {0, 0, 0, 5, 0x00, 1, 2, 3, 4}, "malformed relay message"},
        {"bytes after the message", {0, 0, 0, 2, 0x07, 0x00}, "malformed relay message"},
        {"an error text that is not UTF-8", {0, 0, 0, 3, 0x08, 1, 0xff}, "malformed relay message"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RelayMessageReader reader;
        std::span<const std::uint8_t> rest(row.bytes);
        rest = rest.subspan(reader.feed(rest));
        auto next = reader.next();
        ASSERT_FALSE(next.has_value());
        // rfind with position 0 tests for a prefix, so the error may go on with more detail.
        EXPECT_EQ(next.error().rfind(row.error, 0), 0u) << next.error();
    }
}

TEST(RelayMessage, TheReaderTakesNoMoreThanOneMessageSoTheRestCanBeThePeersBytes) {
    Bytes stream = frame_relay_message(RelaySpliced{});
    const Bytes peers_bytes = {0x16, 0x03, 0x01, 0x00};
    stream.insert(stream.end(), peers_bytes.begin(), peers_bytes.end());
    RelayMessageReader reader;
    std::size_t taken = reader.feed(stream);
    // Four length bytes and one variant byte. Anything taken beyond them would be lost to the
    // connection that follows the splice.
    EXPECT_EQ(taken, 5u);
    auto next = reader.next();
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(next->has_value());
    EXPECT_EQ(**next, RelayMessage(RelaySpliced{}));
    EXPECT_EQ(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(taken), stream.end()), peers_bytes);
}

// An empty result is how framing refuses a message. The limit lies between the two sizes; the
// exact value is not pinned here.
TEST(RelayMessage, AnErrorTextTooLongForOneMessageIsNotFramed) {
    EXPECT_TRUE(frame_relay_message(RelayError{std::string(5000, 'x')}).empty());
    EXPECT_FALSE(frame_relay_message(RelayError{std::string(4000, 'x')}).empty());
}

}  // namespace
