/*
 * Checks Crockford base 32 in both directions: fixed pairs first, then the looser and the refused
 * inputs of the decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ve_collab/crockford32.hpp"

namespace {

namespace c32 = ve_collab::crockford32;

TEST(Crockford32, EncodesMostSignificantBitsFirstWithoutPadding) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    // Bits are cut into fives from the top and the last group is filled with zeros: ff is 11111
    // and 111(00), so Z and W.
    const Row rows[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0xff}, "ZW"},
        {{0x01, 0x00}, "0400"},
        {{0xff, 0xff, 0xff, 0xff, 0xff}, "ZZZZZZZZ"},
        {{0x12, 0x34, 0x56}, "28T5C"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(c32::encode(r.bytes), r.text);
        EXPECT_EQ(c32::decode(r.text), r.bytes) << r.text;
    }
}

TEST(Crockford32, DecodingTakesAliasesAndDropsLeftoverBits) {
    EXPECT_EQ(c32::decode("O4OO"), (std::vector<std::uint8_t>{0x01, 0x00}));
    EXPECT_EQ(c32::decode("IL"), c32::decode("11"));
    EXPECT_EQ(c32::decode("ZZ"), (std::vector<std::uint8_t>{0xff}));  // last two bits ignored
    // One symbol holds five bits, too few for a byte, so the result is empty but not an error.
    EXPECT_EQ(c32::decode("Z"), std::vector<std::uint8_t>{});
    for (const char* bad : {"U", "a", "0=", "0-0", "\xc3\xa9"}) EXPECT_FALSE(c32::decode(bad).has_value()) << bad;
}

}  // namespace
