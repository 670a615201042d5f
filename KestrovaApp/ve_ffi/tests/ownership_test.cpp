// Every wrapper lifts its result and keeps buffer ownership: each result freed
// once, no argument buffer freed by the application.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "fake_engine_fixture.hpp"

namespace kestrova::ve_ffi {
namespace {

using test::Bytes;

// Drives the wrappers against the fake engine and follows every buffer through its call log and
// counters. Text and serialised arguments are first copied into engine buffers, the call consumes
// them, and a result buffer is lifted into a value and then released. One test walks the whole
// operation table with generated results; the others pin argument order, empty and optional
// values, text and errors on single operations. The log grows until the fake is reset, so expected
// indexes depend on the calls made earlier in the same test.
template <class R>
Bytes result_bytes(const R& value) {
    // Text returned at top level is the bare UTF-8 bytes with no length in front, unlike text
    // inside a record, so it cannot go through the general writer.
    if constexpr (std::is_same_v<R, Str>) {
        return test::bytes_of(value);
    } else {
        return test::bytes_of_value(value);
    }
}

// Results are compared as written bytes because == on floating-point values treats -0.0 as equal
// to 0.0 and a NaN as different from itself.
template <class R>
Bytes comparable(const R& value) {
    return result_bytes(value);
}

class Ownership : public test::FakeEngineTest {};

TEST_F(Ownership, EveryOperationLiftsItsResultAndFreesEachResultOnce) {
    int operations = 0;
    int failing = 0;
    for_each_operation([&](auto id) {
        using Op = typename decltype(id)::type;
        using R = typename Op::Result;
        SCOPED_TRACE(std::string(Op::name));
        ++operations;
        failing += Op::fails ? 1 : 0;
        fake::reset();
        // The seed follows the operation's position, 7919 for the first and 15838 for the second,
        // so values differ between operations but repeat on each run.
        test::RandomValues random(static_cast<std::uint64_t>(operations) * 7919);
        if constexpr (std::is_void_v<R>) {
            if constexpr (Op::fails) {
                EXPECT_TRUE(test::call_with_empty_arguments<Op>().has_value());
            } else {
                // Neither a value nor an error comes back here, so only the counters and the call
                // log below can show a fault.
                test::call_with_empty_arguments<Op>();
            }
        } else {
            R expected = random.template make<R>();
            fake::script_result(Op::name, result_bytes(expected));
            auto result = test::call_with_empty_arguments<Op>();
            if constexpr (Op::fails) {
                // A failed ASSERT returns from the lambda only: the rest of this operation is
                // skipped and the walk goes on to the next.
                ASSERT_TRUE(result.has_value()) << result.error().description();
                EXPECT_EQ(comparable(*result), comparable(expected));
            } else {
                EXPECT_EQ(comparable(result), comparable(expected));
            }
        }
        auto counters = fake::counters();
        // An operation without a result has no buffer to release; any other result, whatever its
        // type, is expected in exactly one.
        EXPECT_EQ(counters.frees, std::is_void_v<R> ? 0u : 1u);
        EXPECT_EQ(counters.double_frees, 0u);
        EXPECT_EQ(counters.argument_frees, 0u);
        EXPECT_EQ(counters.live, 0u);
        // One argument buffer per text or serialised argument, each consumed by the call.
        std::size_t buffers = 0;
        // Numbers and flags travel by value and add nothing; every other kind adds one. The two
        // texts, number and flag of brain_send give 2.
        std::apply([&](auto... kinds) { ((buffers += std::is_arithmetic_v<decltype(kinds)> ? 0 : 1), ...); },
                   typename Op::Args{});
        EXPECT_EQ(counters.from_bytes, buffers);
        auto calls = fake::calls();
        ASSERT_FALSE(calls.empty());
        // The argument copies are logged first, so with 2 buffers they take indexes 0 and 1 and
        // the call itself is at index 2.
        EXPECT_EQ(calls[buffers].function, "ve_ffi_fn_" + std::string(Op::name));
        EXPECT_EQ(calls[buffers].args.size(), Op::arity);
    });
    // Both totals must be updated when an operation is added or removed or changes whether it can
    // fail.
    EXPECT_EQ(operations, 54);
    EXPECT_EQ(failing, 33);
}

TEST_F(Ownership, ArgumentsReachTheEngineInOrder) {
    (void)brain_send("p", "m", 1.5, true);
    auto calls = fake::calls();
    ASSERT_EQ(calls.size(), 4u);  // two copies, the call, the release of its result
    EXPECT_EQ(calls[3].function, "ve_ffi_bytebuffer_free");
    EXPECT_EQ(calls[0].function, "ve_ffi_bytebuffer_from_bytes");
    EXPECT_EQ(calls[0].args[0].bytes, test::bytes_of("p"));
    EXPECT_EQ(calls[1].args[0].bytes, test::bytes_of("m"));
    const auto& args = calls[2].args;
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0].bytes, test::bytes_of("p"));
    EXPECT_EQ(args[1].bytes, test::bytes_of("m"));
    EXPECT_EQ(args[2].kind, fake::Arg::Kind::number);
    EXPECT_EQ(args[2].number, 1.5);
    EXPECT_EQ(args[3].kind, fake::Arg::Kind::flag);
    EXPECT_EQ(args[3].flag, 1);
}

TEST_F(Ownership, SerialisedArgumentsCarryTheirValues) {
    FfiDemoScene scene{3, "screen", "Search", std::nullopt, "sub", std::nullopt, {"click", "type"}, 4.5};
    (void)demo_synthesize_scene("plan", scene, "director");
    auto calls = fake::calls();
    // Three copies, the call at index 3 and the release of its result.
    ASSERT_EQ(calls.size(), 5u);
    const auto& args = calls[3].args;
    ASSERT_EQ(args.size(), 3u);
    // Read back with the application's own reader, which shows that writer and reader agree, not
    // that the real engine accepts the format.
    auto back = lift_bytes<FfiDemoScene>(args[1].bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, scene);
    (void)demo_plan("/repo", {"a.png"}, "p", "r", {});
    calls = fake::calls();
    // The log continues from the 5 entries above: demo_plan adds five copies at 5 to 9, the call
    // at 10 and the release at 11.
    ASSERT_EQ(calls.size(), 12u);
    EXPECT_EQ(calls[10].function, "ve_ffi_fn_demo_plan");
    auto refs = lift_bytes<Seq<Str>>(calls[10].args[1].bytes);
    ASSERT_TRUE(refs.has_value());
    EXPECT_EQ(*refs, (Seq<Str>{"a.png"}));
}

// A default string_view has a null data() while "" does not; both must reach the engine as a
// non-null pointer with no bytes.
TEST_F(Ownership, EmptyTextArgumentIsSentWithAValidPointer) {
    (void)delete_project("");
    (void)delete_project(std::string_view{});
    auto calls = fake::calls();
    ASSERT_EQ(calls.size(), 4u);
    // Each delete_project logs one copy and one call, with no result to release, so the copies are
    // at 0 and 2.
    for (int i : {0, 2}) {
        EXPECT_EQ(calls[i].function, "ve_ffi_bytebuffer_from_bytes");
        EXPECT_FALSE(calls[i].args[0].null_data);
        EXPECT_TRUE(calls[i].args[0].bytes.empty());
    }
}

TEST_F(Ownership, TopLevelTextResults) {
    struct Row {
        const char* name;
        Bytes bytes;
        // Null with length zero is read as empty text; only null with a length is an error.
        bool null_data;
        std::string expected;
    } rows[] = {
        {"empty", {}, false, ""},
        {"null data", {}, true, ""},
        {"accented and non-Latin", test::bytes_of("Ünïcödé 日本"), false, "Ünïcödé 日本"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        fake::Reply reply;
        reply.result.bytes = row.bytes;
        reply.result.null_data = row.null_data;
        fake::script("collab_start", reply);
        auto code = collab_start("/p");
        ASSERT_TRUE(code.has_value()) << code.error().description();
        EXPECT_EQ(*code, row.expected);
        EXPECT_EQ(fake::counters().frees, 1u);
        EXPECT_EQ(fake::counters().live, 0u);
    }
}

TEST_F(Ownership, TopLevelTextResultThatIsNotUtf8IsRefused) {
    // The byte 0xC0 cannot occur in UTF-8. The readable letters before it must not come back as a
    // partial answer.
    fake::script_result("tl_analyze", {'o', 'k', 0xC0});
    auto answer = tl_analyze("v", "q", 1.0);
    ASSERT_FALSE(answer.has_value());
    ASSERT_NE(answer.error().internal_error(), nullptr);
    EXPECT_EQ(answer.error().internal_error()->kind, BindingInternalError::Kind::invalidUtf8);
    EXPECT_EQ(fake::counters().frees, 1u);
}

TEST_F(Ownership, OptionalResults) {
    fake::script_result("project_preview_media", {0x00});
    EXPECT_EQ(project_preview_media("/p"), std::nullopt);
    // Tag 1 followed by a zero length is text that is present but empty, which must stay distinct
    // from the absent value of tag 0.
    fake::script_result("project_preview_media", {0x01, 0, 0, 0, 0});
    EXPECT_EQ(project_preview_media("/p"), Opt<Str>(""));

    fake::script_result("vc_create_branch", {0x00});
    auto none = vc_create_branch("/p", "b", "");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);
    FfiTimeline timeline{"Cut", 25.0, 1920, 1080, {}, {}, {FfiMarker{"m", 2.0, "Beat", "#FFFFFF"}}};
    fake::script_result("vc_create_branch", test::bytes_of_value(Opt<FfiTimeline>(timeline)));
    auto some = vc_create_branch("/p", "b", "main");
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(*some, Opt<FfiTimeline>(timeline));
}

TEST_F(Ownership, FailingOperationReturnsTheEnginesMessageUnchanged) {
    // Status 1 marks the operation's own error: an index, then the message with its length. The
    // curly quotes show that text outside ASCII survives.
    fake::script("vc_create_branch",
                 test::status_reply(1, test::concat({test::be32(1), test::str("branch exists: ‘b’")})));
    auto result = vc_create_branch("/p", "b", "");
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is_ffi_error());
    EXPECT_EQ(result.error().ffi_error()->message, "branch exists: ‘b’");
    EXPECT_EQ(fake::counters().live, 0u);
}

}  // namespace
}  // namespace kestrova::ve_ffi
