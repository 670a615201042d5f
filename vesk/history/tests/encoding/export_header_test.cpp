/*
 * Pins the bytes that frame exported data, so a change to the format shows up as a failed literal.
 * One group writes a blob through a body callback and parses it back, another checks the numeric
 * codes, MD5 and the snapshot sections. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"

namespace vesk {
namespace {

TEST(ExportHeader, WrittenBlobHasMagicModeAndChecksumAndParsesBack) {
    auto blob = encode_with_header(EncodeMode::FastUpdates, [](ByteVec&) -> ve_core::expected<void, VeskEncodeError> {
        return {};
    });
    ASSERT_TRUE(blob.has_value());
    ASSERT_EQ(blob->size(), 22u);
    EXPECT_EQ(std::string(blob->begin(), blob->begin() + 4), "vesk");
    EXPECT_EQ((*blob)[20], 0);
    EXPECT_EQ((*blob)[21], 4);
    // The checksum covers byte 20 to the end, here just the two mode bytes because the body is
    // empty. It is stored low byte first at 16 to 19, while the mode is high byte first (0, 4).
    const std::uint32_t sum = xxhash32(ByteSpan(blob->data() + 20, 2));
    EXPECT_EQ((*blob)[16], sum & 0xFF);
    EXPECT_EQ((*blob)[19], sum >> 24);
    auto parsed = parse_header(*blob, true);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->mode, EncodeMode::FastUpdates);
    EXPECT_TRUE(parsed->body.empty());
    EXPECT_EQ(parsed->checksum_body.size(), 2u);
}

TEST(ExportHeader, BodyWriterErrorIsReturned) {
    auto blob = encode_with_header(EncodeMode::FastSnapshot, [](ByteVec& out) -> ve_core::expected<void, VeskEncodeError> {
        // Output is written before the failure, so the error has to win over a partly filled
        // buffer.
        out.push_back(1);
        return ve_core::unexpected(VeskEncodeError::internal("no"));
    });
    ASSERT_FALSE(blob.has_value());
    EXPECT_EQ(blob.error().kind(), VeskEncodeError::Kind::InternalError);
}

TEST(ExportHeader, ModeCodesAndNames) {
    for (std::uint16_t c : {1, 2, 3, 4, 255}) EXPECT_EQ(to_code(*encode_mode_from_code(c)), c);
    // 259 is 0x0103: cutting the code down to a byte would turn it into the valid mode 3.
    for (std::uint16_t c : {0, 5, 254, 256, 259}) EXPECT_FALSE(encode_mode_from_code(c).has_value());
    EXPECT_EQ(debug_name(EncodeMode::OutdatedRle), "OutdatedRle");
    EXPECT_EQ(debug_name(EncodeMode::Auto), "Auto");
    for (std::uint8_t c = 0; c < 6; ++c) EXPECT_EQ(to_code(*export_kind_from_code(c)), c);
    EXPECT_FALSE(export_kind_from_code(6).has_value());
}

TEST(Checksum, Md5MatchesKnownDigests) {
    auto hex = [](const std::array<std::uint8_t, 16>& d) {
        std::string s;
        for (std::uint8_t b : d) s += fmt::format("{:02x}", b);
        return s;
    };
    EXPECT_EQ(hex(md5(ByteSpan())), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string abc = "abc";
    EXPECT_EQ(hex(md5(ByteSpan(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()))),
              "900150983cd24fb0d6963f7d28e17f72");
}

TEST(SnapshotSectionsTest, WrittenSectionsReadBackAndAbsentStateIsOneByte) {
    SnapshotSections s;
    s.oplog_bytes = SharedBytes(ByteVec{1, 2, 3});
    ByteVec out;
    ASSERT_TRUE(write_snapshot_sections(s, out).has_value());
    EXPECT_EQ(out, (ByteVec{3, 0, 0, 0, 1, 2, 3, 1, 0, 0, 0, 'E', 0, 0, 0, 0}));
    auto back = read_snapshot_sections(SharedBytes(out));
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->state_bytes.has_value());
    // Present but empty state must stay distinct from absent state, which is written as the single
    // byte 'E'.
    s.state_bytes = SharedBytes();
    out.clear();
    ASSERT_TRUE(write_snapshot_sections(s, out).has_value());
    back = read_snapshot_sections(SharedBytes(out));
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->state_bytes.has_value());
    EXPECT_EQ(back->state_bytes->size(), 0u);
}

}  // namespace
}  // namespace vesk
