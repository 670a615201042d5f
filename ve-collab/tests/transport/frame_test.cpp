/*
 * Checks the wire form of transport frames and the wording of transport errors, without sockets.
 * Writers append to a byte buffer and parse_frame reads from its front, giving a frame with the
 * count of bytes it used, a violation, or a sign that more bytes are needed. Hand-written bytes
 * then probe the line between the last two.
 */
#include <gtest/gtest.h>

#include <variant>

#include "ve_collab/transport/frame.hpp"
#include "ve_collab/transport/transport_error.hpp"

namespace {

using namespace ve_collab::transport;
using ve_collab::Bytes;

TEST(TransportFrame, EachFrameReadsBackFromItsBytes) {
    Bytes out;
    write_open(out, false, 4);
    write_open(out, true, 5);
    write_data_head(out, 4, 3);
    out.insert(out.end(), {'a', 'b', 'c'});
    write_id_frame(out, FrameType::Fin, 4);
    write_id_value_frame(out, FrameType::Reset, 6, 7);
    write_id_value_frame(out, FrameType::Stop, 6, 300);
    write_id_frame(out, FrameType::FinAck, 4);
    write_id_value_frame(out, FrameType::Window, 4, 262144);
    write_max_streams(out, true, 129);
    write_ping(out, FrameType::Ping, {1, 2, 3, 4, 5, 6, 7, 8});
    // Written with 300 bytes but read back as 256 below: a long reason is shortened, so the frame
    // still parses.
    write_close(out, 1, std::string(300, 'x'));
    std::vector<Frame> frames;
    std::span<const std::uint8_t> rest(out);
    // The frames lie end to end, so a wrong consumed count makes the next one start at the wrong
    // byte.
    while (!rest.empty()) {
        auto parsed = parse_frame(rest);
        ASSERT_TRUE(std::holds_alternative<ParsedFrame>(parsed));
        auto& p = std::get<ParsedFrame>(parsed);
        frames.push_back(p.frame);
        rest = rest.subspan(p.consumed);
    }
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(frames[0].type, FrameType::OpenUni);
    EXPECT_EQ(frames[1].id, 5u);
    EXPECT_EQ(frames[2].data.size(), 3u);
    EXPECT_EQ(frames[5].value, 300u);
    EXPECT_EQ(frames[7].value, 262144u);
    // This frame names no stream: its kind flag comes back in id, true as 1, and the limit in
    // value.
    EXPECT_EQ(frames[8].id, 1u);
    EXPECT_EQ(frames[8].value, 129u);
    EXPECT_EQ(frames[9].ping[7], 8);
    EXPECT_EQ(frames[10].reason.size(), 256u);
}

TEST(TransportFrame, BrokenFramesAreViolationsAndShortOnesWait) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool violation;  // false: incomplete
    };
    // Ids and lengths are varints, seven bits a byte, lowest first: 0x81 0x80 0x01 is 1 + 0 +
    // 16384 = 16385, one over the DATA limit, and 0x81 0x02 is 1 + 256 = 257, one over the reason
    // limit. The too-long rows carry no body, so the length alone must be refused.
    const Row rows[] = {
        {"unknown type", {0x7f}, true},
        {"type zero", {0x00}, true},
        {"zero-length DATA", {0x03, 0x00, 0x00}, true},
        {"DATA longer than 16 KiB", {0x03, 0x00, 0x81, 0x80, 0x01}, true},
        {"DATA length 2^40", {0x03, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20}, true},
        {"overlong id", {0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, true},
        {"stream kind 2", {0x09, 0x02, 0x01}, true},
        {"close reason too long", {0x0c, 0x00, 0x81, 0x02}, true},
        {"empty", {}, false},
        {"id cut", {0x01, 0x80}, false},
        {"DATA cut", {0x03, 0x00, 0x05, 'a'}, false},
        {"ping cut", {0x0a, 1, 2, 3}, false},
    };
    for (const Row& r : rows) {
        auto parsed = parse_frame(r.bytes);
        if (r.violation) {
            EXPECT_TRUE(std::holds_alternative<FrameViolation>(parsed)) << r.name;
        } else {
            EXPECT_TRUE(std::holds_alternative<FrameIncomplete>(parsed)) << r.name;
        }
    }
}

// Exact strings matter because the connection tests compare this text to tell one ending from
// another.
TEST(TransportErrorText, EachKindReadsAsWritten) {
    EXPECT_EQ(TransportError::closed_by_peer("bye").text(), "connection closed by peer: bye");
    EXPECT_EQ(TransportError::lost("Connection reset by peer").text(), "connection lost: Connection reset by peer");
    EXPECT_EQ(TransportError::timed_out().text(), "connection timed out");
    EXPECT_EQ(TransportError::stream_reset(7).text(), "stream reset by peer (code 7)");
    EXPECT_EQ(TransportError::stream_stopped(0).text(), "stream stopped by peer (code 0)");
    EXPECT_EQ(TransportError::stream_too_long(10).text(), "stream exceeds 10 bytes");
    EXPECT_EQ(TransportError::stream_ended_early().text(), "stream ended early");
    EXPECT_EQ(TransportError::refused().text(), "connection refused");
    EXPECT_EQ(TransportError::handshake("x").text(), "handshake failed: x");
    EXPECT_EQ(TransportError::protocol_violation("data beyond credit").text(), "protocol violation: data beyond credit");
}

}  // namespace
