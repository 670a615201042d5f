/*
 * Feeds finished-operation responses in many JSON shapes to `extract_video` and checks the bytes,
 * the storage address or the error that comes out. Diagnostics are part of what is tested, so a
 * log capture is opened before each call and searched after it. No server or client is involved;
 * the input is parsed JSON, or nothing at all.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/executor_harness.hpp"
#include "ve_brain/providers/veo/video_extraction.hpp"
#include "ve_core/log.hpp"

namespace {

using namespace ve_brain_test;
namespace veo = ve_brain::providers::veo;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Fixes the log target to the Veo module, so callers name only level and text.
bool logged(const ve_core::log::Capture& capture, spdlog::level::level_enum level, std::string_view message) {
    return capture.contains("ve_brain::providers::veo", level, message);
}

TEST(VeoExtraction, EveryShapeOfAFinishedOperation) {
    // An empty `error` means extraction must succeed, with `video` and `uri` compared exactly,
    // including their absence. `error_record` is independent of that: a row may succeed and still
    // log an error.
    struct Case {
        std::optional<std::string> response;
        std::optional<Bytes> video;
        std::optional<std::string> uri;
        std::optional<std::string> error;
        std::optional<std::string> error_record;
    };
    const std::string none = "Operation completed but no video data found";
    // The rows also fix precedence. An empty `videos` array or a non-string `bytesBase64Encoded`
    // falls through to `predictions`. Inside `videos`, bytes win and the address is dropped, while
    // a prediction keeps both. A prediction with neither field still counts as success, and an
    // empty base64 string gives an empty video, not a missing one.
    const std::vector<Case> cases = {
        {std::nullopt, {}, {}, none, {}},
        {R"({"bytesBase64Encoded":"YWJj"})", bytes("abc"), {}, {}, {}},
        {R"({"videos":[{"gcsUri":"gs://b/v"}]})", {}, "gs://b/v", {}, {}},
        {R"({"videos":[{"bytesBase64Encoded":"YWJj","gcsUri":"gs://x"}]})", bytes("abc"), {}, {}, {}},
        {R"({"videos":[]})", {}, {}, none, "[Veo] Videos array is empty"},
        {R"({"videos":[{"other":1}]})", {}, {}, none, "[Veo] Video object has no bytesBase64Encoded or gcsUri"},
        {R"({"videos":{"bytesBase64Encoded":"YWJj"}})", bytes("abc"), {}, {},
         "[Veo] Videos is not an array, trying as direct object"},
        {R"({"predictions":[{}]})", {}, {}, {}, {}},
        {R"({"bytesBase64Encoded":5,"predictions":[{"bytesBase64Encoded":"YWJj","gcsUri":"g"}]})", bytes("abc"), "g",
         {}, {}},
        {R"({"videos":[],"predictions":[{"gcsUri":"g"}]})", {}, "g", {}, "[Veo] Videos array is empty"},
        {R"({"bytesBase64Encoded":""})", Bytes{}, {}, {}, {}},
        {R"({"bytesBase64Encoded":"YWJ"})", {}, {}, "Failed to decode video: invalid padding", {}},
        {R"({"predictions":[{"bytesBase64Encoded":"Y W="}]})", {}, {},
         "Failed to decode video: invalid character at offset 1", {}},
        {R"({"other":1})", {}, {}, none, R"([Veo] Unknown response format: {"other":1})"},
        {R"([1])", {}, {}, none, "[Veo] Unknown response format: [1]"},
        {R"({"predictions":[]})", {}, {}, none, R"([Veo] Unknown response format: {"predictions":[]})"},
    };
    for (const auto& c : cases) {
        const std::string label = c.response.value_or("<absent>");
        // Opened anew for each row, so a message logged for an earlier shape cannot satisfy a
        // later check.
        ve_core::log::Capture capture;
        std::optional<ve_core::json::Value> response;
        if (c.response) response = parsed(*c.response);
        const auto out = veo::extract_video(response);
        if (c.error) {
            ASSERT_FALSE(out.has_value()) << label;
            EXPECT_EQ(out.error(), *c.error) << label;
        } else {
            ASSERT_TRUE(out.has_value()) << label << ": " << out.error();
            EXPECT_EQ(out->video, c.video) << label;
            EXPECT_EQ(out->gcs_uri, c.uri) << label;
        }
        // Only expected records are checked; a row without one does not assert that the log stayed
        // quiet.
        if (c.error_record) {
            EXPECT_TRUE(logged(capture, spdlog::level::err, *c.error_record)) << label;
        }
    }
}

TEST(VeoExtraction, TheInfoTrailNamesTheShapeThatMatched) {
    ve_core::log::Capture capture;
    const auto out = veo::extract_video(parsed(R"({"videos":[{"bytesBase64Encoded":"YWJj"}]})"));
    ASSERT_TRUE(out.has_value());
    using spdlog::level::info;
    EXPECT_TRUE(logged(capture, info, "[Veo] Response keys: [videos]"));
    EXPECT_TRUE(logged(capture, info, "[Veo] Videos value is_array=true is_object=false is_string=false"));
    EXPECT_TRUE(logged(capture, info, "[Veo] Videos array length: 1"));
    EXPECT_TRUE(logged(capture, info, "[Veo] First video is_object=true keys: [bytesBase64Encoded]"));
    // The length here counts base64 characters, 4, while the next message counts the 3 decoded
    // bytes.
    EXPECT_TRUE(logged(capture, info, "[Veo] Found bytesBase64Encoded in video object, length: 4"));
    EXPECT_TRUE(logged(capture, info, "[Veo] Decoded video: 3 bytes"));
}

TEST(VeoExtraction, AnUnknownShapeIsQuotedInAtMostFiveHundredCharacters) {
    ve_core::log::Capture capture;
    const std::string big = R"({"other":")" + std::string(2000, 'x') + "\"}";
    const auto out = veo::extract_video(parsed(big));
    ASSERT_FALSE(out.has_value());
    // The quoted key, colon and opening characters take 10 bytes, the filler 2000 and the closing
    // quote and brace 2, giving 2012. The log keeps the first 500 and then states the full size.
    const std::string expected = "[Veo] Unknown response format: " + big.substr(0, 500) + " \u2026 (2012 bytes)";
    EXPECT_TRUE(logged(capture, spdlog::level::err, expected));
}

}  // namespace
