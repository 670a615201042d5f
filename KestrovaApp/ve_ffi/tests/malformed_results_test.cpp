// Results and error buffers the bindings cannot read: each gives its error, and
// the buffer is still released exactly once.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "allocation_probe.hpp"
#include "fake_engine_fixture.hpp"
#include "kestrova/ve_ffi/neutral_values.hpp"
#include "ve_core/log.hpp"

namespace kestrova::ve_ffi {
namespace {

using test::be32;
using test::Bytes;
using test::concat;
using test::str;
using Kind = BindingInternalError::Kind;

// Feeds the wrappers replies they must reject and checks the error kind, the buffer counters and,
// for failing operations, the size of the largest allocation. Replies are built from raw bytes,
// scripted into the fake engine under an operation's name and then read by that operation's
// wrapper. Operations that can fail must return the error; collab_info has no error to return, so
// it must give its neutral value, log one error and raise the fault count. The fake is reset
// before each row, so the counters cover a single call.
Bytes project_ref_bytes() {
    return concat({str("Film"), str("/p/Film"), {0, 0, 0, 0, 0x65, 0x4F, 0x1B, 0x20}});
}

// One reply and the kind its wrapper must report. The operation has to be one that call_failing
// knows.
struct MalformedCase {
    const char* name;
    const char* operation;
    fake::Reply reply;
    Kind expected;
};

// Sets only the result bytes and leaves the rest of the reply at its defaults.
fake::Reply result_reply(Bytes bytes) {
    fake::Reply reply;
    reply.result.bytes = std::move(bytes);
    return reply;
}

std::vector<MalformedCase> malformed_cases() {
    // A well-formed result that the first two rows damage by one byte. Without its last byte the
    // final eight-byte field has only seven left, so the read runs out; with one more, a whole
    // value is read and a byte remains.
    Bytes ref = project_ref_bytes();
    fake::Reply null_data;
    null_data.result.bytes = ref;
    // Keeps the bytes, and so the length, but hands out a null pointer: the reader must not trust
    // the length alone.
    null_data.result.null_data = true;
    // Each row is meant to break one rule. In the UTF-8 row the length 2 matches its two bytes and
    // the remaining fields are complete, so only the text check can refuse it. The huge count
    // announces 2000000000 elements with four bytes behind it. Error indexes 0 and 3 lie just
    // outside the accepted range.
    return {
        {"one byte short", "create_project", result_reply(Bytes(ref.begin(), ref.end() - 1)), Kind::bufferOverflow},
        {"one byte extra", "create_project", result_reply(concat({ref, {0x00}})), Kind::incompleteData},
        {"option tag 2", "vc_create_branch", result_reply({0x02}), Kind::unexpectedOptionalTag},
        {"empty list then a byte", "review_comments", result_reply({0, 0, 0, 0, 0x07}), Kind::incompleteData},
        {"error index 0", "create_project", test::status_reply(1, concat({be32(0), str("x")})), Kind::unexpectedEnumCase},
        {"error index 3", "create_project", test::status_reply(1, concat({be32(3), str("x")})), Kind::unexpectedEnumCase},
        {"negative count", "review_comments", result_reply(be32(-1)), Kind::bufferOverflow},
        {"huge count", "review_comments", result_reply(concat({be32(2000000000), {1, 2, 3, 4}})), Kind::bufferOverflow},
        {"name not UTF-8", "create_project",
         result_reply(concat({be32(2), {'a', 0xFF}, str("/p"), Bytes(8, 0)})), Kind::invalidUtf8},
        {"null data with a length", "create_project", null_data, Kind::bufferOverflow},
        {"negative string length", "create_project", result_reply(concat({be32(-5), Bytes(20, 0)})), Kind::bufferOverflow},
    };
}

// Picks the wrapper by name and calls it with fixed arguments. Dropping the value gives operations
// with different result types one common return type, while the error is passed on unchanged.
ve_core::expected<void, CallError> call_failing(std::string_view operation) {
    auto drop = [](auto result) -> ve_core::expected<void, CallError> {
        if (!result) return ve_core::unexpected(result.error());
        return {};
    };
    if (operation == "create_project") return drop(create_project("Film"));
    if (operation == "vc_create_branch") return drop(vc_create_branch("/p", "b", ""));
    if (operation == "review_comments") return drop(review_comments("tok"));
    // A name missing above yields an engine error instead of an internal one, so the null check in
    // the test fails and the row cannot pass by accident.
    return ve_core::unexpected(CallError(FfiError::Io("no such case")));
}

class MalformedResults : public test::FakeEngineTest {};

TEST_F(MalformedResults, EachGivesItsErrorAndReleasesTheBufferOnce) {
    for (const auto& c : malformed_cases()) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::script(c.operation, c.reply);
        // Started after the scripting, so that copying the reply is not measured.
        test::start_allocation_probe();
        auto result = call_failing(c.operation);
        // The replies are a few dozen bytes at most, so 4096 leaves ample room, yet reserving
        // space for the announced 2000000000 elements would exceed it.
        EXPECT_LT(test::largest_allocation_since_start(), 4096u);
        ASSERT_FALSE(result.has_value());
        const auto* internal = result.error().internal_error();
        ASSERT_NE(internal, nullptr) << result.error().description();
        EXPECT_EQ(internal->kind, c.expected) << kind_name(internal->kind);
        auto counters = fake::counters();
        // The one free is that of the result, or of the error buffer in the rows with status 1.
        EXPECT_EQ(counters.frees, 1u);
        EXPECT_EQ(counters.double_frees, 0u);
        EXPECT_EQ(counters.argument_frees, 0u);
        EXPECT_EQ(counters.live, 0u);
    }
}

TEST_F(MalformedResults, DescriptionsAreFixedPerKind) {
    struct Row {
        Kind kind;
        const char* text;
    } rows[] = {
        {Kind::bufferOverflow, "Reading the requested value would read past the end of the buffer"},
        {Kind::incompleteData, "The buffer still has data after lifting its containing value"},
        {Kind::unexpectedOptionalTag, "Unexpected optional tag; should be 0 or 1"},
        {Kind::unexpectedEnumCase, "Raw enum value doesn't match any cases"},
        {Kind::unexpectedCallStatusCode, "The engine returned an unexpected call status code"},
        {Kind::unexpectedCallError, "CALL_ERROR but no errorClass specified"},
        {Kind::invalidUtf8, "The buffer holds text that is not valid UTF-8"},
    };
    // These kinds are built with an empty detail, so the text must come from the kind alone. An
    // engine panic differs: its description is the message the engine sent.
    for (const auto& row : rows) EXPECT_EQ((BindingInternalError{row.kind, {}}.description()), row.text);
    EXPECT_EQ(BindingInternalError::engine_panic("boom").description(), "boom");
}

TEST_F(MalformedResults, NonFailingOperationGivesItsNeutralValueAndLogsOnce) {
    // The same faults on collab_info, an operation that cannot fail.
    Bytes info = concat({{1, 1}, str("active"), str("CODE"), be32(0), Bytes(8, 0)});
    // The status 1 row carries a readable error body, but collab_info declares no error type, so
    // the status itself is the fault.
    struct Row {
        const char* name;
        fake::Reply reply;
        const char* kind;
    } rows[] = {
        {"one byte short", result_reply(Bytes(info.begin(), info.end() - 1)), "bufferOverflow"},
        {"one byte extra", result_reply(concat({info, {0}})), "incompleteData"},
        {"negative count", result_reply(concat({{1, 1}, str("a"), str("b"), be32(-1)})), "bufferOverflow"},
        {"state not UTF-8", result_reply(concat({{1, 1}, be32(1), {0xC3}, str("b"), be32(0), Bytes(8, 0)})),
         "invalidUtf8"},
        {"status 2", test::status_reply(2, test::bytes_of("worker gone")), "enginePanic"},
        {"status 1", test::status_reply(1, concat({be32(1), str("x")})), "unexpectedCallError"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        fake::script("collab_info", row.reply);
        // Compared as a difference, so faults counted in earlier rows or tests do not matter.
        auto faults_before = engine_fault_count();
        ve_core::log::Capture capture;
        FfiCollabInfo info_value = collab_info();
        EXPECT_EQ(info_value, neutral_value<op::collab_info>());
        // Pins the neutral state to a literal; the comparison above would still hold if the
        // neutral value itself changed.
        EXPECT_EQ(info_value.state, "offline");
        EXPECT_EQ(engine_fault_count(), faults_before + 1);
        int errors = 0;
        for (const auto& record : capture.records()) {
            if (record.target == "kestrova::ve_ffi" && record.level == spdlog::level::err) {
                ++errors;
                EXPECT_NE(record.message.find("collab_info"), std::string::npos) << record.message;
                EXPECT_NE(record.message.find(row.kind), std::string::npos) << record.message;
            }
        }
        EXPECT_EQ(errors, 1);
        auto counters = fake::counters();
        EXPECT_EQ(counters.frees, 1u);
        EXPECT_EQ(counters.double_frees, 0u);
        EXPECT_EQ(counters.live, 0u);
    }
}

}  // namespace
}  // namespace kestrova::ve_ffi
