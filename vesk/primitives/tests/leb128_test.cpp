/*
 * Checks the signed and unsigned LEB128 readers and writers against fixed byte strings and by
 * writing values and reading them back. The readers take a cursor by reference and move it past
 * what they consume, so the tests look at what is left as well as at the result. Failures come
 * back as values, and the signed reader tells input that ends early from a value too large for 64
 * bits.
 */
#include "vesk/primitives/leb128.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vesk {
namespace {

TEST(Sleb128, KnownVectors) {
    struct Row {
        ByteVec bytes;
        std::int64_t value;
    };
    // Each byte carries seven bits, and bit 6 of the last byte is the sign. So 0x3F is 63, the
    // largest one-byte value, and 64 needs a second byte of 0x00 because 0x40 alone reads as -64.
    // In {0x80, 0x7F} the last byte is -1, shifted left by 7 to give -128.
    const std::vector<Row> rows{
        {{0x7F}, -1},
        {{0x3F}, 63},
        {{0xC0, 0x00}, 64},
        {{0x80, 0x7F}, -128},
        {{0x00}, 0},
        {{0x40}, -64},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}, std::numeric_limits<std::int64_t>::min()},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        ByteSpan cursor(r.bytes);
        auto v = read_sleb128(cursor);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, r.value);
        EXPECT_TRUE(cursor.empty());
    }
}

TEST(Sleb128, ErrorsAndTheirForms) {
    ByteSpan empty;
    auto e = read_sleb128(empty);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), Sleb128Error::io_error());
    EXPECT_EQ(e.error().display(), "failed to fill whole buffer");
    EXPECT_EQ(e.error().debug(), "IoError(\"failed to fill whole buffer\")");

    const ByteVec truncated{0x80, 0x80};
    ByteSpan t(truncated);
    EXPECT_EQ(read_sleb128(t).error(), Sleb128Error::io_error());
    EXPECT_TRUE(t.empty());

    // The tenth byte starts at bit 63. Here it is 0x01 with its sign bit clear, which means plus
    // 2^63, one more than the largest int64.
    const ByteVec overflow{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x05};
    ByteSpan o(overflow);
    auto r = read_sleb128(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().debug(), "Overflow");
    EXPECT_EQ(o.size(), 1u);  // stops right after the tenth byte

    // An over-long tenth byte is consumed up to the end of the value, then refused.
    const ByteVec longer{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x80, 0x00, 0x09};
    ByteSpan l(longer);
    EXPECT_EQ(read_sleb128(l).error(), Sleb128Error::overflow());
    EXPECT_EQ(l.size(), 1u);
}

TEST(Leb128, WritersAreMinimalAndReadBack) {
    const std::vector<std::uint64_t> unsigned_values{0, 1, 127, 128, 200, 16383, 16384, 1ull << 35,
                                                     std::numeric_limits<std::uint64_t>::max()};
    for (auto v : unsigned_values) {
        ByteVec out;
        write_uleb128(out, v);
        EXPECT_EQ(out.size(), uleb128_len(v));
        ByteSpan c(out);
        EXPECT_EQ(read_uleb128(c), v);
        EXPECT_TRUE(c.empty());
    }
    ByteVec two;
    write_uleb128(two, 200);
    // 200 is 0xC8: its low seven bits 0x48 with the continuation bit give 0xC8, and the remaining
    // bit gives 0x01.
    EXPECT_EQ(two, (ByteVec{0xC8, 0x01}));

    const std::vector<std::int64_t> signed_values{0, -1, 63, 64, -64, -65, -128, 1 << 20, -(1ll << 40),
                                                  std::numeric_limits<std::int64_t>::min(),
                                                  std::numeric_limits<std::int64_t>::max()};
    for (auto v : signed_values) {
        ByteVec out;
        write_sleb128(out, v);
        ByteSpan c(out);
        EXPECT_EQ(read_sleb128(c).value(), v);
        EXPECT_TRUE(c.empty());
    }
    ByteVec m1;
    write_sleb128(m1, -1);
    EXPECT_EQ(m1, (ByteVec{0x7F}));
}

TEST(Uleb128, ReaderRefusesTruncatedAndOverlongInput) {
    // Only one bit of the tenth byte fits in 64 bits, so 0x02 there would be bit 64. The last row
    // is refused because it continues into an eleventh byte, even though that byte adds nothing.
    const std::vector<ByteVec> bad{
        {},
        {0x80},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00},
    };
    for (const auto& b : bad) {
        ByteSpan c(b);
        EXPECT_FALSE(read_uleb128(c).has_value());
    }
    const ByteVec top{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    ByteSpan c(top);
    EXPECT_EQ(read_uleb128(c), 1ull << 63);
}

}  // namespace
}  // namespace vesk
