// What each call status code becomes, and who releases the error buffer.
#include <gtest/gtest.h>

#include "fake_engine_fixture.hpp"
#include "ve_core/log.hpp"

namespace kestrova::ve_ffi {
namespace {

using test::be32;
using test::Bytes;
using test::concat;
using Kind = BindingInternalError::Kind;

class CallStatusHandling : public test::FakeEngineTest {};

TEST_F(CallStatusHandling, StatusOneIsTheEnginesErrorWithItsTwoTexts) {
    // The error bytes are variant 1 (Io), then length 0x0B, which is the 11 bytes of the text with
    // its two quotes.
    fake::script("rename_project",
                 test::status_reply(1, concat({{0, 0, 0, 1, 0, 0, 0, 0x0B}, test::bytes_of("disk \"full\"")})));
    auto result = rename_project("/p", "New");
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is_ffi_error());
    EXPECT_EQ(*result.error().ffi_error(), FfiError::Io("disk \"full\""));
    // The three texts differ on purpose: description quotes and escapes the message, the localized
    // one adds the type's name before that, and message is the bare text.
    EXPECT_EQ(result.error().description(), R"(Io("disk \"full\""))");
    EXPECT_EQ(result.error().localized_description(), R"(KestrovaApp.FfiError.Io("disk \"full\""))");
    EXPECT_EQ(result.error().message(), "disk \"full\"");
    auto counters = fake::counters();
    // The wrapper owns the error buffer once the status is non-zero, so it has to release it
    // exactly once after reading it.
    EXPECT_EQ(counters.frees, 1u);
    EXPECT_EQ(counters.live, 0u);
}

TEST_F(CallStatusHandling, FfiErrorTextsEscapeBackslashesAndControlCharacters) {
    EXPECT_EQ(FfiError::Parse("a\\b\nc\td").description(), R"(Parse("a\\b\nc\td"))");
    // Bytes beyond ASCII pass through unescaped.
    EXPECT_EQ(FfiError::Io("é").localized_description(), "KestrovaApp.FfiError.Io(\"é\")");
}

TEST_F(CallStatusHandling, StatusTwoIsAnEnginePanicCarryingTheMessage) {
    // An absent text and an empty one both get the fallback sentence. In the last row the byte FF
    // cannot occur in UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so the rest of the
    // message survives.
    struct Row {
        const char* name;
        Bytes message;
        bool null_data;
        std::string expected;
    } rows[] = {
        {"message", test::bytes_of("boom é"), false, "boom é"},
        {"empty", {}, false, "The engine failed without a message"},
        {"null data", {}, true, "The engine failed without a message"},
        {"not UTF-8", {'b', 0xFF, 'm'}, false, "b\xEF\xBF\xBDm"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts the counters at zero for each row, so that the exact count of one release below
        // holds.
        fake::reset();
        auto reply = test::status_reply(2, row.message);
        // The fake counts a buffer with a null pointer as alive too, so the wrapper must hand it
        // back like the others.
        reply.error.null_data = row.null_data;
        fake::script("load_timeline", reply);
        auto result = load_timeline("/p");
        ASSERT_FALSE(result.has_value());
        const auto* internal = result.error().internal_error();
        ASSERT_NE(internal, nullptr);
        EXPECT_EQ(internal->kind, Kind::enginePanic);
        EXPECT_EQ(result.error().description(), row.expected);
        EXPECT_EQ(result.error().message(), row.expected);
        auto counters = fake::counters();
        EXPECT_EQ(counters.frees, 1u);
        EXPECT_EQ(counters.double_frees, 0u);
        EXPECT_EQ(counters.live, 0u);
    }
}

TEST_F(CallStatusHandling, StatusOneOnAnOperationWithoutErrorsIsLoggedAndAnswersEmpty) {
    // vc_status returns a plain sequence and has no way to report an error, so the failure shows
    // only in the log. The error buffer must still be released.
    fake::script("vc_status", test::status_reply(1, concat({be32(1), test::str("x")})));
    // Has to exist before the call, or the record would not be captured.
    ve_core::log::Capture capture;
    auto changes = vc_status("/p");
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(capture.contains("kestrova::ve_ffi", spdlog::level::err,
                                 "vc_status failed (unexpectedCallError): CALL_ERROR but no errorClass specified"));
    auto counters = fake::counters();
    EXPECT_EQ(counters.frees, 1u);
    EXPECT_EQ(counters.live, 0u);
}

TEST_F(CallStatusHandling, UndefinedCodesLeaveTheErrorBufferAlone) {
    // One code above and one below the defined range of 0 to 3.
    for (std::int8_t code : {std::int8_t{4}, std::int8_t{-1}}) {
        SCOPED_TRACE(code);
        fake::reset();
        fake::script("create_project", test::status_reply(code, test::bytes_of("do not read")));
        auto result = create_project("Film");
        ASSERT_FALSE(result.has_value());
        const auto* internal = result.error().internal_error();
        ASSERT_NE(internal, nullptr);
        EXPECT_EQ(internal->kind, Kind::unexpectedCallStatusCode);
        // With an unknown code nothing says that the error buffer is valid, so it is neither read
        // nor freed. The fake's next reset frees the memory.
        auto counters = fake::counters();
        EXPECT_EQ(counters.frees, 0u);
        EXPECT_EQ(counters.live, 1u);  // the error buffer, which nobody may release
    }
}

TEST_F(CallStatusHandling, StatusThreeStopsTheApplication) {
    // The threadsafe style runs the test binary afresh for the child process, fixture included, so
    // the interface check has passed there before the scripted call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fake::reset();
            fake::script("engine_version", test::status_reply(3, {}));
            (void)engine_version();
        },
        ::testing::ExitedWithCode(70), "Cancellation not supported yet");
}

}  // namespace
}  // namespace kestrova::ve_ffi
