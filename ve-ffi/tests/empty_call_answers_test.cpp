/*
 * Checks the exact bytes that operations of the C interface answer with. The operation list macro
 * is expanded once into a table of calls with empty arguments and once into a check that each
 * operation has a body behind it. From the table, the operations named in a map of neutral answers
 * are called and compared. The remaining tests pin the encoded default settings, the engine
 * version and the sample sequence.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "ffi_test_support.hpp"
#include "ve_ffi/body_table.hpp"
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
    bool fails;
    Outcome (*call)();
};

// The macro is expanded for each operation in the list, so a new operation appears here without an
// edit. The lambda captures nothing and therefore converts to the plain function pointer in Entry;
// the argument types come from the operation's own type.
std::vector<Entry> every_operation() {
    return {
#define VE_FFI_TEST_ENTRY(op_, result_, fails_, ...)                                                 \
    Entry{#op_, fails_, [] { return test::CallWithEmpty<op::op_, decltype(::ve_ffi_fn_##op_)>::run(&::ve_ffi_fn_##op_); }},
        VE_FFI_OPERATIONS(VE_FFI_TEST_ENTRY)
#undef VE_FFI_TEST_ENTRY
    };
}

// An operation added to the interface without a body would be a null slot that
// the entry point calls.
TEST(BodyTable, EveryOperationHasABody) {
// EXPECT rather than ASSERT, so that one run names all the empty slots.
#define VE_FFI_TEST_SLOT(op_, ...) EXPECT_NE(body_table.op_.load(), nullptr) << #op_;
    VE_FFI_OPERATIONS(VE_FFI_TEST_SLOT)
#undef VE_FFI_TEST_SLOT
}

TEST(EmptyCallAnswers, OperationsThatCannotFailAnswerTheirNeutralValue) {
    FfiCollabInfo offline;
    offline.state = "offline";
    const Bytes none = {};
    // A list without items is still encoded, as a count of four zero bytes, whereas an operation
    // without a result gives no bytes at all.
    const Bytes empty_list = be32(0);
    const std::map<std::string, Bytes> expected = {
        {"collab_stop", none},
        {"collab_info", lowered(offline)},
        {"collab_presence", empty_list},
        {"collab_set_presence", none},
        {"collab_share_media", none},
    };
    // Counts the names that were found. Without it, an expected operation that was renamed or
    // dropped from the list would be skipped silently.
    int checked = 0;
    for (const auto& e : every_operation()) {
        if (!expected.contains(e.name)) continue;
        ++checked;
        auto it = expected.find(e.name);
        Outcome out = e.call();
        EXPECT_EQ(out.code, 0) << e.name;
        EXPECT_TRUE(out.error.empty()) << e.name;
        EXPECT_EQ(out.result, it->second) << e.name;
    }
    EXPECT_EQ(checked, 5);
}

TEST(EmptyCallAnswers, DefaultSettingsRecordIs81Bytes) {
    Bytes bytes = lowered(test::default_settings());
    EXPECT_EQ(bytes.size(), 81u);
    // The first 9 bytes are the theme-like text "dark" as a 4-byte length and 4 characters, then a
    // single byte 1.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9), concat({wire_string("dark"), {1}}));
}

// The version is written once, in the top-level build file; the engine, the
// application's footer, the update check and the release entry all take it there.
std::string project_version_of_the_build_file() {
    std::ifstream in(std::filesystem::path(KESTROVA_SOURCE_DIR) / "CMakeLists.txt");
    const std::regex line(R"(^project\(Kestrova VERSION ([0-9]+\.[0-9]+\.[0-9]+)[ )])");
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) return m[1];
    }
    return "";
}

TEST(ProjectBodies, EngineVersionIsTheProjectVersionAsRawText) {
    const std::string version = project_version_of_the_build_file();
    // The literal has to move with the version in the build file. It also catches the empty string
    // returned when no line matched.
    ASSERT_EQ(version, "0.2.0");
    CallStatus status{};
    ByteBuffer result = ve_ffi_fn_engine_version(&status);
    // The length is read before take_text, which frees the buffer. It equals the bare text's size,
    // 5 for "0.2.0", so there is no 4-byte length in front as in an encoded string.
    EXPECT_EQ(result.len, version.size());
    EXPECT_EQ(test::take_text(result), version);
    EXPECT_EQ(status.code, 0);
}

TEST(ProjectBodies, SampleSequenceIsFixed) {
    CallStatus status{};
    Bytes bytes = test::take(ve_ffi_fn_sample_sequence(&status));
    EXPECT_EQ(status.code, 0);
    auto f64 = [](double v) { return lowered(v); };
    auto clip = [&](const char* name, const char* kind, double start, double duration) {
        return concat({wire_string(name), wire_string(kind), be32(0), f64(start), f64(duration)});
    };
    // The eight raw bytes are the double 13.0, highest byte first: the last video clip ends at 9 +
    // 4 and the voiceover lasts 13. They are spelled out so that the byte order is checked without
    // relying on lowered().
    Bytes expected = concat({wire_string("Sample Demo"), {0x40, 0x2A, 0, 0, 0, 0, 0, 0}, be32(1), be32(1), be32(4),
                             clip("Intro", "video", 0, 3), clip("Feature", "video", 3, 6), clip("CTA", "video", 9, 4),
                             clip("Voiceover", "audio", 0, 13)});
    // 15 for the title, 8 for the double and 12 for three integers make 35. Each clip takes 33
    // bytes plus its name, so 4 * 33 + 24 = 156, and together 191.
    EXPECT_EQ(bytes.size(), 191u);
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace ve_ffi
