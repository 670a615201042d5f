/*
 * Checks what operations without a real body answer, and the exact bytes of a few fixed results.
 * The list of operations is generated from the same macro table that declares them, so a new
 * operation joins these tests by itself. Those named in has_real_body are skipped; of the rest,
 * the ones that can fail must answer "not available" and the others a neutral value listed here.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "ffi_test_support.hpp"
#include "ve_ffi/neutral_bodies.hpp"
#include "ve_ffi/operations.hpp"

namespace ve_ffi {
namespace {

using test::be32;
using test::Bytes;
using test::concat;
using test::lowered;
using test::Outcome;
using test::wire_string;

struct Entry {
    std::string name;
    // Taken from the operations table: whether the operation is able to fail, not whether this
    // call is expected to.
    bool fails;
    // A plain function pointer suffices because the generated lambdas capture nothing; each calls
    // its operation with empty arguments.
    Outcome (*call)();
};

// Expands the operations table once with a macro that turns a row into an Entry, using the row's
// name both as text and to find the exported function.
std::vector<Entry> every_operation() {
    return {
#define VE_FFI_TEST_ENTRY(op_, result_, fails_, ...)                                                 \
    Entry{#op_, fails_, [] { return test::CallWithEmpty<op::op_, decltype(::ve_ffi_fn_##op_)>::run(&::ve_ffi_fn_##op_); }},
        VE_FFI_OPERATIONS(VE_FFI_TEST_ENTRY)
#undef VE_FFI_TEST_ENTRY
    };
}

// Operations whose real bodies are built; their own tests cover them.
bool has_real_body(const std::string& name) {
    // Calling these with empty arguments would run their real code. An operation that gains a real
    // body must be added here, or the tests below will hold it to the stub's answer.
    static const std::set<std::string> built = {"settings_get",  "settings_set",      "auth_sign_in",
                                                "auth_status",   "auth_sign_out",     "auth_access_token",
                                                "credits_balance", "review_create",   "review_comments",
                                                "transcribe_audio", "tl_index",    "tl_search",
                                                "tl_analyze", "scan_repo", "demo_list_files",
                                                "demo_plan", "demo_synthesize", "demo_synthesize_scene",
                                                "demo_discard", "list_projects", "create_project",
                                                "rename_project", "delete_project", "load_project",
                                                "project_preview_media", "vc_status", "vc_commit",
                                                "vc_history", "vc_branches", "vc_current_branch",
                                                "vc_create_branch", "vc_checkout", "vc_merge",
                                                "vc_pull_requests", "vc_approve_pr", "vc_close_pr",
                                                "vc_merge_pr", "load_timeline", "current_timeline",
                                                "save_timeline", "brain_send", "brain_reset",
                                                "brain_export_conversation", "brain_import_conversation", "collab_start",
                                                "collab_join", "collab_submit_edit"};
    return built.contains(name);
}

TEST(StubBodies, FailingOperationsAnswerNotAvailable) {
    // An error is a 32-bit variant number followed by its text, so the comparison pins the wire
    // form as well as the message.
    Bytes not_available = concat({be32(1), wire_string("not available")});
    int failing = 0;
    for (const auto& e : every_operation()) {
        if (!e.fails || has_real_body(e.name)) continue;
        ++failing;
        Outcome out = e.call();
        EXPECT_EQ(out.code, 1) << e.name;
        EXPECT_EQ(out.error, not_available) << e.name;
        EXPECT_TRUE(out.result_empty) << e.name;
    }
    // Every operation that can fail has its real body now; one added as a stub
    // must answer "not available".
    EXPECT_EQ(failing, 0);
}

TEST(StubBodies, OperationsThatCannotFailAnswerTheirNeutralValue) {
    FfiCollabInfo offline;
    offline.state = "offline";
    const Bytes none = {};
    const Bytes empty_list = be32(0);
    // Keyed by operation name. The two lists answer a count of zero, which is four bytes, whereas
    // the operations without a result answer no bytes.
    const std::map<std::string, Bytes> expected = {
        {"collab_stop", none},
        {"collab_info", lowered(offline)},
        {"collab_presence", empty_list},
        {"collab_set_presence", none},
        {"collab_share_media", none},
    };
    int checked = 0;
    for (const auto& e : every_operation()) {
        // engine_version and sample_sequence return real values and have tests of their own below.
        if (e.fails || e.name == "engine_version" || e.name == "sample_sequence" || has_real_body(e.name)) continue;
        ++checked;
        auto it = expected.find(e.name);
        // A new operation that cannot fail stops the test here until its neutral value is listed.
        ASSERT_NE(it, expected.end()) << e.name;
        Outcome out = e.call();
        EXPECT_EQ(out.code, 0) << e.name;
        EXPECT_TRUE(out.error.empty()) << e.name;
        EXPECT_EQ(out.result, it->second) << e.name;
    }
    // Equals the size of the map. Without this count, an operation that left the table would go
    // unnoticed, because the loop visits just those still in it.
    EXPECT_EQ(checked, 5);
}

TEST(StubBodies, DefaultSettingsRecordIs81Bytes) {
    Bytes bytes = lowered(neutral::default_settings());
    EXPECT_EQ(bytes.size(), 81u);
    // The text "dark" takes eight bytes, a four-byte length and four letters, and the single byte
    // 1 after it makes nine.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9), concat({wire_string("dark"), {1}}));
}

TEST(ProjectBodies, EngineVersionIsRawText) {
    CallStatus status{};
    ByteBuffer result = ve_ffi_fn_engine_version(&status);
    // Five bytes are exactly the letters of "0.2.0": this result has no length in front, unlike a
    // string inside a record.
    EXPECT_EQ(result.len, 5u);
    EXPECT_EQ(test::take_text(result), "0.2.0");
    EXPECT_EQ(status.code, 0);
}

TEST(ProjectBodies, SampleSequenceIsFixed) {
    CallStatus status{};
    Bytes bytes = test::take(ve_ffi_fn_sample_sequence(&status));
    EXPECT_EQ(status.code, 0);
    auto f64 = [](double v) { return lowered(v); };
    // Builds one clip in wire order. With a five-letter kind it takes 33 bytes plus the name's
    // length, so "Intro" is 38.
    auto clip = [&](const char* name, const char* kind, double start, double duration) {
        return concat({wire_string(name), wire_string(kind), be32(0), f64(start), f64(duration)});
    };
    // The value after the name is spelled out byte by byte instead of going through the f64
    // helper. The video clips follow one another, 0 to 3, 3 to 9 and 9 to 13, and the voiceover
    // spans the whole 13.
    Bytes expected = concat({wire_string("Sample Demo"), {0x40, 0x2A, 0, 0, 0, 0, 0, 0}, be32(1), be32(1), be32(4),
                             clip("Intro", "video", 0, 3), clip("Feature", "video", 3, 6), clip("CTA", "video", 9, 4),
                             clip("Voiceover", "audio", 0, 13)});
    // The 35 bytes before the clips plus 38, 40, 36 and 42 for the clips make 191.
    EXPECT_EQ(bytes.size(), 191u);
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace ve_ffi
