/*
 * Pins the fixed texts and defaults used when a provider value is absent, cannot be decoded or is
 * not known. Failures come back as error values or empty optionals, not as exceptions. The tests
 * share no state and need no server.
 */
#include "ve_brain/providers/fallbacks.hpp"

#include <gtest/gtest.h>

#include "ve_brain/providers/aspect_ratio.hpp"
#include "ve_brain/providers/content_block.hpp"
#include "ve_brain/providers/credentials.hpp"

namespace {

using namespace ve_brain::providers;

TEST(Fallbacks, MissingValuesGiveTheirFixedTextOrTheValue) {
    auto missing = fallback::required<std::string>(std::nullopt, fallback::no_operation_name);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No operation name returned");
    auto present = fallback::required<std::string>(std::string("operations/1"), fallback::no_operation_name);
    EXPECT_EQ(present.value(), "operations/1");
    EXPECT_EQ(fallback::default_audio_mime, "audio/wav");
    EXPECT_EQ(fallback::default_image_mime, "image/png");
}

TEST(Fallbacks, DecodeFailuresNameTheMediaAndTheDecoderMessage) {
    // Zg== is the letter f. In Zh== the h stands for 100001, whose last four bits should be unused
    // zeros but end in 1, so strict decoding refuses it. Zg and Zg= lack padding. The inline form
    // names no medium in its message.
    EXPECT_EQ(fallback::decode_video("Zg==").value(), std::vector<std::uint8_t>{'f'});
    EXPECT_EQ(fallback::decode_video("Z!==").error(), "Failed to decode video: invalid character at offset 1");
    EXPECT_EQ(fallback::decode_mask("Zh==").error(), "Failed to decode mask: non-zero trailing bits");
    EXPECT_EQ(fallback::decode_audio("Zg").error(), "Failed to decode audio: invalid padding");
    EXPECT_EQ(fallback::decode_inline("Zg=").error(), "Failed to decode: invalid padding");
}

TEST(AspectRatioText, EachValueInOrderAndNoneForAbsentOrUnknown) {
    const std::pair<AspectRatio, std::string_view> cases[] = {
        {AspectRatio::Ratio16x9, "16:9"}, {AspectRatio::Ratio9x16, "9:16"}, {AspectRatio::Ratio1x1, "1:1"},
        {AspectRatio::Ratio4x3, "4:3"},   {AspectRatio::Ratio3x4, "3:4"},   {AspectRatio::Ratio21x9, "21:9"},
    };
    for (const auto& [ratio, text] : cases) EXPECT_EQ(aspect_ratio_text(ratio), text);
    EXPECT_FALSE(aspect_ratio_text(std::nullopt).has_value());
    // A number outside the known ratios must give no text, just like an absent value.
    EXPECT_FALSE(aspect_ratio_text(static_cast<AspectRatio>(6)).has_value());
}

TEST(DemoModelReplies, TextBlocksAndFirstOfAList) {
    // A block counts if its type is exactly "text", in lower case, and it has a text value, so
    // just a and b remain, in their original order.
    std::vector<ContentBlock> blocks = {
        {"text", "a"}, {"tool_use", "skip"}, {"text", std::nullopt}, {"Text", "case matters"}, {"text", "b"}};
    EXPECT_EQ(text_of_blocks(blocks), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(text_of_blocks({{"image", std::nullopt}}).empty());
    EXPECT_EQ(first_text(std::vector<std::string>{"x", "y"}), "x");
    EXPECT_FALSE(first_text(std::vector<std::string>{}).has_value());
    EXPECT_FALSE(first_text(std::nullopt).has_value());
}

TEST(Credentials, ServiceAccountCredentialsAreNotAvailable) {
    auto token = service_account_token();
    // Asserted first, since the error text may be read only when there is no token.
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(),
              "Failed to create auth provider: service-account credentials are not available on this platform");
}

}  // namespace
