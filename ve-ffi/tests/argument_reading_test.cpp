/*
 * Hands damaged byte buffers to the C entry points and checks that reading the arguments stops the
 * call with status 2 and a message naming the argument. The ArgumentReading fixture swaps four
 * operation bodies for ones that raise a shared counter, so a counter still at zero shows that no
 * body was reached. Most cases start from a well-formed record, lowered to bytes, and spoil one
 * part of it, so the expected message follows from that one change. The StringArguments tests
 * stand apart from the fixture and cover text passed directly as an argument, both refused and
 * accepted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ffi_test_support.hpp"
#include "ve_ffi/records.hpp"
#include "ve_ffi/testing/body_override.hpp"

namespace ve_ffi {
namespace {

using test::arg;
using test::be32;
using test::Bytes;
using test::concat;
using test::lowered;
using test::take;
using test::wire_string;

// The bodies are plain functions with no test object to write to, so the count is process-wide and
// has to be cleared between tests.
std::atomic<int> bodies_run{0};

// Bodies that only count that they ran.
ve_core::expected<void, FfiError> counting_save(Str, FfiTimeline) {
    ++bodies_run;
    return {};
}
ve_core::expected<void, FfiError> counting_settings(FfiSettings) {
    ++bodies_run;
    return {};
}
ve_core::expected<FfiBrainReply, FfiError> counting_brain(Str, Str, F64, Bool) {
    ++bodies_run;
    return FfiBrainReply{};
}
ve_core::expected<FfiDemoPlan, FfiError> counting_plan(Str, Seq<Str>, Str, Str, Seq<Str>) {
    ++bodies_run;
    return FfiDemoPlan{};
}

// The overrides are members, so they stay in place from before SetUp until the test object is
// destroyed. A test that calls an operation not listed here would reach whatever body that
// operation has otherwise.
class ArgumentReading : public ::testing::Test {
protected:
    testing::BodyOverride<op::save_timeline> save_{&counting_save};
    testing::BodyOverride<op::settings_set> settings_{&counting_settings};
    testing::BodyOverride<op::brain_send> brain_{&counting_brain};
    testing::BodyOverride<op::demo_plan> plan_{&counting_plan};
    void SetUp() override { bodies_run = 0; }
};

// The values here decide the byte layout that link_tag_offset() adds up: a longer id or kind moves
// the tag, and the sums there must change with it.
FfiSaveClip one_clip() {
    FfiSaveClip clip;
    clip.id = "c1";
    clip.kind = "video";
    return clip;
}

// A timeline of one clip whose bytes a case then damages.
Bytes timeline_with_clip() {
    FfiTimeline t;
    t.name = "T";
    t.clips.push_back(one_clip());
    return lowered(t);
}

// Offset of the clip's link_id tag inside timeline_with_clip().
std::size_t link_tag_offset() {
    // The name takes 4 + 1 bytes, the rate 8, and four 4-byte numbers follow, which makes 29.
    // Inside the clip come "c1" (6), a 4-byte field, "video" (9), another 4-byte field and six
    // 8-byte numbers, which makes 71. The tag is therefore at offset 100.
    std::size_t head = 4 + 1 + 8 + 4 + 4 + 4 + 4;  // name "T", rate, size, media count, clip count
    return head + (4 + 2) + 4 + (4 + 5) + 4 + 6 * 8;
}

// The timeline field holds whichever record the test sends: the settings test below puts settings
// bytes in it.
struct SaveCase {
    const char* what;
    Bytes timeline;
    std::string message;
};

// Each case breaks a different check of the reader, and the counter is read once after the loop,
// so a single body run in any case fails the test.
TEST_F(ArgumentReading, MalformedTimelineStopsBeforeTheBody) {
    Bytes good = timeline_with_clip();
    Bytes junk = good;
    junk.push_back(0);
    Bytes bad_tag = good;
    bad_tag[link_tag_offset()] = 2;
    // The first four bytes are the length of the name. All ones read as a signed number give -1,
    // which is refused before any text is looked at.
    Bytes bad_length = good;
    bad_length[0] = bad_length[1] = bad_length[2] = bad_length[3] = 0xFF;
    // The name "T" replaced by "a" and a stray byte.
    Bytes bad_text = concat({be32(2), {'a', 0xFF}, Bytes(good.begin() + 5, good.end())});

    // In the huge count case the reader fails at the first media item, with 0 bytes left where 4
    // are needed. In the long string case 3 bytes follow a length of 2147483647. Both messages
    // give what is left and then what was asked for.
    const SaveCase cases[] = {
        {"one byte too many", junk, "Failed to convert arg 'timeline': junk data left in buffer after lifting (count: 1)"},
        {"option tag 2", bad_tag, "Failed to convert arg 'timeline': unexpected tag byte for Option"},
        {"negative string length", bad_length,
         "Failed to convert arg 'timeline': out of range integral type conversion attempted"},
        {"huge media count, nothing after",
         concat({wire_string("T"), Bytes(8, 0), be32(1920), be32(1080), be32(2'000'000'000)}),
         "Failed to convert arg 'timeline': not enough bytes remaining in buffer (0 < 4)"},
        {"string longer than the rest", concat({be32(0x7FFFFFFF), {'a', 'b', 'c'}}),
         "Failed to convert arg 'timeline': not enough bytes remaining in buffer (3 < 2147483647)"},
        {"invalid text", bad_text, "Failed to convert arg 'timeline': invalid utf-8 sequence of 1 bytes from index 1"},
    };
    for (const auto& c : cases) {
        CallStatus status{};
        ve_ffi_fn_save_timeline(arg("/p"), arg(c.timeline), &status);
        EXPECT_EQ(status.code, 2) << c.what;
        auto message = test::take_text(status.error_buf);
        EXPECT_EQ(message, c.message) << c.what;
    }
    EXPECT_EQ(bodies_run, 0);

    // The undamaged bytes go through the same call and do reach the body, which shows that the
    // failures above come from the damage and not from the base record.
    CallStatus status{};
    ve_ffi_fn_save_timeline(arg("/p"), arg(good), &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(bodies_run, 1);
}

TEST_F(ArgumentReading, MalformedSettingsNameTheArgument) {
    Bytes settings = lowered(test::default_settings());
    // The size is pinned because the cases below rely on the layout. Cutting 3 bytes leaves 1 of
    // the final 4-byte item, hence "(1 < 4)" in the message.
    ASSERT_EQ(settings.size(), 81u);
    Bytes cut(settings.begin(), settings.end() - 3);
    Bytes bad_bool = settings;
    // "dark" takes 4 bytes of length and 4 of text, so the next field starts at offset 8. A new
    // field in front of auto_save would move it.
    bad_bool[8] = 2;  // auto_save, right after the theme "dark"

    const SaveCase cases[] = {
        {"three bytes short", cut, "Failed to convert arg 'v': not enough bytes remaining in buffer (1 < 4)"},
        {"bool of 2", bad_bool, "Failed to convert arg 'v': unexpected byte for Boolean"},
    };
    for (const auto& c : cases) {
        CallStatus status{};
        ve_ffi_fn_settings_set(arg(c.timeline), &status);
        EXPECT_EQ(status.code, 2) << c.what;
        EXPECT_EQ(test::take_text(status.error_buf), c.message) << c.what;
    }
    EXPECT_EQ(bodies_run, 0);
}

TEST_F(ArgumentReading, BoolArgumentOtherThanZeroOrOneFails) {
    CallStatus status{};
    // The flag crosses the C boundary as a small integer, so a value such as 2 can arrive and has
    // to be refused. A failed call also gives back an all-zero buffer.
    ByteBuffer result = ve_ffi_fn_brain_send(arg("/p"), arg("hi"), 1.0, 2, &status);
    EXPECT_TRUE(test::is_all_zero(result));
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(test::take_text(status.error_buf), "Failed to convert arg 'playing': unexpected byte for Boolean");
    EXPECT_EQ(bodies_run, 0);
}

TEST_F(ArgumentReading, FirstMalformedArgumentInDeclarationOrderIsNamed) {
    CallStatus status{};
    // Two arguments are bad at once: the second has 2 bytes where a 4-byte count belongs, and the
    // last has 1. The message must name the earlier one.
    ByteBuffer result =
        ve_ffi_fn_demo_plan(arg("/r"), arg(Bytes{0, 0}), arg("p"), arg("q"), arg(Bytes{0xFF}), &status);
    EXPECT_TRUE(test::is_all_zero(result));
    EXPECT_EQ(status.code, 2);
    auto message = test::take_text(status.error_buf);
    // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
    // prefix test. The rest of the message is left open.
    EXPECT_EQ(message.rfind("Failed to convert arg 'reference_images': ", 0), 0u) << message;
    EXPECT_EQ(bodies_run, 0);
}

TEST_F(ArgumentReading, MalformedBufferIsNeitherReadNorReleased) {
    // The bytes live on the stack, so an attempt to release this buffer would free memory that was
    // never allocated.
    std::uint8_t storage[4] = {0, 0, 0, 0};
    ByteBuffer broken{2, 4, storage};  // len above capacity
    CallStatus status{};
    ve_ffi_fn_settings_set(broken, &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(test::take_text(status.error_buf), "Failed to convert arg 'v': invalid buffer");

    // A capacity of 8 with a null pointer contradicts itself even though the length is 0, so it is
    // refused, unlike the empty forms accepted in EmptyFormsReadAsEmptyText.
    ByteBuffer null_data{8, 0, nullptr};
    status = CallStatus{};
    ve_ffi_fn_save_timeline(null_data, arg(Bytes{1}), &status);  // the second buffer is released
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(test::take_text(status.error_buf), "Failed to convert arg 'project_path': invalid buffer");
    EXPECT_EQ(bodies_run, 0);
}

// Top-level string arguments are checked as UTF-8 without NUL bytes.
TEST(StringArguments, InvalidTextEndsWithStatus2) {
    struct Case {
        Bytes name;
        std::string message;
    };
    // 0xE2 opens a three-byte character. Followed by 0x82 and 0x41 it breaks off after 2 bytes, so
    // the message counts 2 from index 0. When the text ends after 0x82, the sequence is called
    // incomplete and no count is given.
    const Case cases[] = {
        {{'a', 0xFF}, "Failed to convert arg 'name': invalid utf-8 sequence of 1 bytes from index 1"},
        {{0xE2, 0x82, 0x41}, "Failed to convert arg 'name': invalid utf-8 sequence of 2 bytes from index 0"},
        {{'a', 'b', 0xE2, 0x82}, "Failed to convert arg 'name': incomplete utf-8 byte sequence from index 2"},
        // A name that would end early where it becomes a file name.
        {{'a', 'b', 0x00, 'c'}, "Failed to convert arg 'name': nul byte found in provided data at position: 2"},
        {{0x00}, "Failed to convert arg 'name': nul byte found in provided data at position: 0"},
    };
    for (const auto& c : cases) {
        CallStatus status{};
        ByteBuffer result = ve_ffi_fn_create_project(arg(c.name), &status);
        EXPECT_TRUE(test::is_all_zero(result));
        EXPECT_EQ(status.code, 2);
        EXPECT_EQ(test::take_text(status.error_buf), c.message);
    }
}

// Strings inside records reach the system as C strings too: a NUL anywhere in
// an argument record stops the call before its body, as one in a string does.
TEST_F(ArgumentReading, NulInsideARecordStopsBeforeTheBody) {
    struct Case {
        const char* what;
        std::function<void(FfiTimeline&)> plant;
        std::string message;
    };
    // Each planted string is built with an explicit length, since construction from a bare literal
    // would stop at the NUL and drop it. Positions count from the start of the string, not of the
    // record: "/a/b" fills 0 to 3, so its NUL is at 4.
    const std::vector<Case> cases = {
        {"a media path", [](FfiTimeline& t) { t.media.push_back(FfiSaveMedia{"m1", std::string("/a/b\0c.mov", 10), "b", "video", 1.0}); },
         "Failed to convert arg 'timeline': nul byte found in provided data at position: 4"},
        {"a clip's text", [](FfiTimeline& t) {
             t.clips.push_back(one_clip());
             t.clips.back().text = std::string("\0x", 2);
         },
         "Failed to convert arg 'timeline': nul byte found in provided data at position: 0"},
        {"a marker's name", [](FfiTimeline& t) { t.markers.push_back(FfiMarker{"k", 1.0, std::string("ab\0", 3), "#F97316"}); },
         "Failed to convert arg 'timeline': nul byte found in provided data at position: 2"},
        {"the timeline's name", [](FfiTimeline& t) { t.name = std::string("T\0", 2); },
         "Failed to convert arg 'timeline': nul byte found in provided data at position: 1"},
    };
    for (const auto& c : cases) {
        FfiTimeline t;
        t.name = "T";
        c.plant(t);
        CallStatus status{};
        ve_ffi_fn_save_timeline(arg("/p"), arg(lowered(t)), &status);
        EXPECT_EQ(status.code, 2) << c.what;
        EXPECT_EQ(test::take_text(status.error_buf), c.message) << c.what;
    }
    EXPECT_EQ(bodies_run.load(), 0);
}

// Carries the name out of the replaced body, which has no other way to hand it to the test.
Str seen_name;
ve_core::expected<FfiProjectRef, FfiError> remember_name(Str name) {
    seen_name = name;
    FfiProjectRef ref;
    ref.name = name;
    return ref;
}

TEST(StringArguments, EmptyFormsReadAsEmptyText) {
    testing::BodyOverride<op::create_project> hook(&remember_name);
    static std::uint8_t placeholder = 0;
    // Two ways to pass no text: a null pointer, and a real address with zero capacity and length.
    const ByteBuffer empties[] = {ByteBuffer{}, ByteBuffer{0, 0, &placeholder}};
    for (const auto& empty : empties) {
        // Set to a value that neither buffer can produce, so an empty result proves that the body
        // ran and received empty text.
        seen_name = "unset";
        CallStatus status{};
        ByteBuffer result = ve_ffi_fn_create_project(empty, &status);
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(seen_name, "");
        take(result);
    }
    CallStatus status{};
    ByteBuffer result = ve_ffi_fn_create_project(arg("Mon film é"), &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(seen_name, "Mon film é");
    // The expected bytes come from calling the body directly, so the buffer must hold the lowered
    // record and nothing else. That call writes seen_name again, which is why the name is checked
    // first.
    EXPECT_EQ(take(result), lowered(remember_name("Mon film é").value()));
}

}  // namespace
}  // namespace ve_ffi
