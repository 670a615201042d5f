/*
 * Holds the base64 code to exact results: known pairs in both directions, round trips of random
 * buffers, refused texts with their messages, and appending to a string that already has content.
 */
#include "ve_core/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using ve_core::base64::Base64ErrorKind;
namespace b64 = ve_core::base64;

std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64, KnownVectorsDecodeAndEncodeBack) {
    // The last pair covers the two symbols that are not letters or digits: FF EF splits into the
    // values 63, 62 and 60.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"/+8=", "\xff\xef"}};
    for (const auto& [text, bytes] : cases) {
        auto decoded = b64::decode(text);
        // An assertion, because the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << text;
        EXPECT_EQ(as_text(*decoded), bytes) << text;
        EXPECT_EQ(b64::encode(std::string_view(bytes)), text);
    }
}

TEST(Base64, RandomBuffersRoundTrip) {
    // The fixed seed makes each run test the same bytes.
    std::mt19937 rng(7);
    // Sizes go one by one up to 64, then by 61. As 61 leaves 1 when divided by 3, the larger sizes
    // still cycle through the three padding cases.
    for (std::size_t size = 0; size <= 4096; size += (size < 64 ? 1 : 61)) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        std::string text = b64::encode(bytes);
        EXPECT_EQ(text.size(), b64::encoded_size(size));
        auto back = b64::decode(text);
        ASSERT_TRUE(back.has_value()) << size;
        EXPECT_EQ(*back, bytes) << size;
    }
}

TEST(Base64, NonCanonicalTextIsRefusedWithItsReason) {
    struct Case {
        std::string text;
        std::string message;
    };
    // In "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte, so they must
    // be zero; "Zg==" with 32 passes. "Zm9v\n" also has a bad length, yet the character is what
    // gets reported.
    const Case cases[] = {
        {"Zg", "invalid padding"},
        {"Zg=", "invalid padding"},
        {"Zm9v\n", "invalid character at offset 4"},
        {"Zm 9v", "invalid character at offset 2"},
        {"Zh==", "non-zero trailing bits"},
        {"Zm9=", "non-zero trailing bits"},
        {"Zg==Zg==", "invalid padding"},
        {"Zm9v=", "invalid padding"},
        {"Z!==", "invalid character at offset 1"},
        {"Z===", "invalid padding"},
        {"Zg=a", "invalid padding"},
        {"====", "invalid padding"},
    };
    for (const auto& c : cases) {
        auto r = b64::decode(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().text(), c.message) << c.text;
    }
}

}  // namespace

TEST(Base64, AppendingWritesAfterWhatIsThereWithinAnExactReservation) {
    // Lengths 0 to 4 cover no input, both paddings, a full group and one byte beyond it.
    for (const std::string_view bytes : {"", "a", "ab", "abc", "abcd"}) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        std::string out = "x=";
        out.reserve(2 + ve_core::base64::encoded_size(bytes.size()));
        const std::size_t capacity = out.capacity();
        ve_core::base64::encode_append(out, std::span<const std::uint8_t>(data, bytes.size()));
        EXPECT_EQ(out, "x=" + ve_core::base64::encode(bytes));
        // An unchanged capacity shows that the append did not have to grow the string.
        EXPECT_EQ(out.capacity(), capacity);
    }
}
