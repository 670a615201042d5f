/*
 * Calls the exported C functions and checks what they leave in the caller's CallStatus and in the
 * returned buffer. Code 0 is success, 1 an FfiError the body returned, 2 an exception that escaped
 * it. To force a given failure, a BodyOverride swaps the body of load_timeline for a small
 * function before the exported function is called, so the conversion into code and error bytes is
 * what gets tested.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ffi_test_support.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"
#include "ve_ffi/testing/body_override.hpp"

namespace ve_ffi {
namespace {

using test::arg;
using test::Bytes;
using test::take;

TEST(CallStatus, SuccessLeavesTheStatusAsTheCallerSetIt) {
    std::uint8_t marker = 7;
    CallStatus status{};
    // The pointer is non-null while both sizes are 0, so a success path that cleared or rewrote
    // the buffer would show up as a changed pointer.
    status.error_buf = ByteBuffer{0, 0, &marker};
    ByteBuffer result = ve_ffi_fn_engine_version(&status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.error_buf.capacity, 0u);
    EXPECT_EQ(status.error_buf.len, 0u);
    EXPECT_EQ(status.error_buf.data, &marker);
    take(result);
}

ve_core::expected<FfiTimeline, FfiError> parse_failure(Str) { return ve_core::unexpected(FfiError::parse("bad")); }
ve_core::expected<FfiTimeline, FfiError> throws_runtime_error(Str) { throw std::runtime_error("boom"); }
ve_core::expected<FfiTimeline, FfiError> breaks_invariant(Str) { ve_core::invariant_failed("clip index 9 out of range"); }
ve_core::expected<FfiTimeline, FfiError> throws_integer(Str) { throw 42; }
ve_core::expected<FfiTimeline, FfiError> throws_empty_text(Str) { throw std::runtime_error(""); }

struct Failure {
    const char* what;
    Body<op::load_timeline>* body;
    int code;
    Bytes error;
};

TEST(CallStatus, FailuresOfTheBodyReachTheStatus) {
    // Code 2 carries the bare message: "boom" is 4 bytes with no length. Code 1 carries an encoded
    // FfiError: variant 2, length 3, then "bad".
    auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const Failure cases[] = {
        {"FfiError", &parse_failure, 1, {0, 0, 0, 2, 0, 0, 0, 3, 'b', 'a', 'd'}},
        {"std exception", &throws_runtime_error, 2, text("boom")},
        {"broken invariant", &breaks_invariant, 2, text("clip index 9 out of range")},
        {"non-standard exception", &throws_integer, 2, text("Unknown panic!")},
        {"exception without text", &throws_empty_text, 2, {}},
    };
    for (const auto& c : cases) {
        testing::BodyOverride<op::load_timeline> hook(c.body);
        CallStatus status{};
        ByteBuffer result = ve_ffi_fn_load_timeline(arg("/p"), &status);
        EXPECT_TRUE(test::is_all_zero(result)) << c.what;
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_EQ(take(status.error_buf), c.error) << c.what;
    }
}

TEST(CallStatus, UnexpectedFailureIsLoggedAsAnErrorQuotingItsText) {
    ve_core::log::Capture capture;
    testing::BodyOverride<op::load_timeline> hook(&throws_runtime_error);
    CallStatus status{};
    ve_ffi_fn_load_timeline(arg("/p"), &status);
    take(status.error_buf);
    int errors = 0;
    for (const auto& r : capture.records()) {
        if (r.target == "ve_ffi" && r.level == spdlog::level::err) {
            ++errors;
            // The search includes the double quotes, so an unquoted boom in the log fails.
            EXPECT_NE(r.message.find("\"boom\""), std::string::npos) << r.message;
        }
    }
    EXPECT_EQ(errors, 1);
}

TEST(CallStatus, VoidOperationFailureLeavesNoResult) {
    CallStatus status{};
    ve_ffi_fn_vc_commit(arg("/p"), arg("message"), &status);
    EXPECT_EQ(status.code, 1);
    take(status.error_buf);
}

}  // namespace
}  // namespace ve_ffi
