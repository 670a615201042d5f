/*
 * Pins the behaviour of a growing byte buffer, of the slices cut from it, of string slices that
 * either view such a slice or own their text, and of the conversions from byte and UTF-16 offsets
 * to scalar counts. Broken preconditions stop with a FatalError whose message is compared exactly,
 * while an append that would grow too far returns an error value. Many checks compare start and
 * end instead of text, because those numbers show whether a split or join still points into the
 * shared buffer.
 */
#include "vesk/primitives/bytes.hpp"

#include <gtest/gtest.h>

#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

// A call that returns normally yields "no stop", which equals none of the expected messages, so a
// missing check fails the comparison. Other exception types pass through.
template <class F>
std::string fatal_text(F&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "no stop";
}

TEST(AppendBuffer, GrowsByDoublingAndOldSlicesKeepTheirBytes) {
    AppendBuffer b;
    ASSERT_TRUE(b.append("hello").has_value());
    EXPECT_EQ(b.capacity(), 32u);
    BytesSlice early = b.slice(0, 5);
    // 5 + 30 = 35 bytes do not fit in 32, so the capacity doubles once to 64. The slice taken
    // before the growth must still read its old bytes.
    ASSERT_TRUE(b.append(std::string(30, 'x')).has_value());
    EXPECT_EQ(b.capacity(), 64u);
    EXPECT_EQ(early.text(), "hello");
    // The range 3 to 7 straddles both appends: "lo" from the first, "xx" from the second.
    EXPECT_EQ(b.slice(3, 7).text(), "loxx");

    AppendBuffer big;
    // One large append keeps doubling until the bytes fit: 32, 64, 128.
    ASSERT_TRUE(big.append(std::string(100, 'y')).has_value());
    EXPECT_EQ(big.capacity(), 128u);

    EXPECT_EQ(fatal_text([&] { (void)b.slice(4, 3); }), "assertion failed: start <= end");
    // The limit is the length of 35, not the capacity of 64, so 36 is refused.
    EXPECT_EQ(fatal_text([&] { (void)b.slice(0, 36); }), "assertion failed: end <= max_len");
}

TEST(AppendBuffer, RefusesToPassFourGibibytesBeforeChangingAnything) {
    AppendBuffer b;
    ASSERT_TRUE(b.append("abc").has_value());
    const BufferBlock* block = b.block_for_test();
    // Faking the length at 9 below the 32-bit maximum lets a 16-byte append cross it without
    // allocating gigabytes.
    b.set_len_for_test(0xFFFFFFFFull - 9);
    auto r = b.append(std::string(16, 'z'));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::Unknown);
    EXPECT_EQ(b.len(), 0xFFFFFFFFull - 9);
    EXPECT_EQ(b.block_for_test(), block);
}

TEST(TextPositions, Utf8AndUtf16OffsetsToScalarCounts) {
    const std::string text = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600, b
    EXPECT_EQ(utf16_offset_to_unicode_index(text, 1), 1u);
    // The emoji takes UTF-16 units 1 and 2, so offset 2 falls inside it and rounds down to 1.
    // Offset 9 lies past the four units and clamps to 3.
    EXPECT_EQ(utf16_offset_to_unicode_index(text, 2), 1u);
    EXPECT_EQ(utf16_offset_to_unicode_index(text, 3), 2u);
    EXPECT_EQ(utf16_offset_to_unicode_index(text, 9), 3u);
    EXPECT_EQ(utf16_offset_to_unicode_index(text, 0), 0u);
    const std::string e_acute = "\xC3\xA9";
    EXPECT_EQ(utf8_offset_to_unicode_index(e_acute, 1), 0u);
    EXPECT_EQ(utf8_offset_to_unicode_index(e_acute, 2), 1u);
    EXPECT_EQ(utf8_offset_to_unicode_index(e_acute, 0), 0u);
    EXPECT_EQ(utf8_offset_to_unicode_index(text, 50), 3u);
}

TEST(BytesSlice, SlicingJoiningAndDebugForm) {
    AppendBuffer b;
    ASSERT_TRUE(b.append(std::string(20, 'q')).has_value());
    BytesSlice s = b.slice(10, 20);
    // Offsets count from the slice, not the buffer: 10 + 2 = 12 and 10 + 5 = 15.
    BytesSlice sub = s.slice(2, 5);
    EXPECT_EQ(sub.start(), 12u);
    EXPECT_EQ(sub.end(), 15u);
    BytesSlice empty = s.slice(5, 5);
    EXPECT_EQ(empty.start(), 15u);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(fatal_text([&] { (void)s.slice(0, 11); }), "assertion failed: end <= max_len");

    BytesSlice left = b.slice(4, 6);
    left.join(b.slice(6, 9));
    EXPECT_EQ(left.start(), 4u);
    EXPECT_EQ(left.end(), 9u);
    // The slice now ends at 9, so one starting at 10 leaves a gap and cannot be joined.
    EXPECT_EQ(fatal_text([&] { left.join(b.slice(10, 12)); }), "MergeFailed");
    EXPECT_EQ(fatal_text([&] { left.join(BytesSlice::from_bytes(ByteVec{1})); }), "MergeFailed");
    EXPECT_EQ(debug_string(BytesSlice::from_bytes(ByteVec{1, 2})), "BytesSlice { data: [1, 2], start: 0, end: 2 }");
}

TEST(StringSlice, SplitInsertAndJoin) {
    const std::string four = "a\xC3\xA9\xE2\x82\xAC" "b";  // a é € b
    StringSlice s = StringSlice::owned(four);
    EXPECT_EQ(s.unicode_len(), 4u);
    // Three scalars take 1 + 2 + 3 = 6 bytes, which stay on the left.
    StringSlice rest = s.split_at_unicode(3);
    EXPECT_EQ(s.byte_len(), 6u);
    EXPECT_EQ(rest.bytes(), "b");
    StringSlice t = StringSlice::owned(four);
    EXPECT_EQ(t.split_at_unicode(4).bytes(), "");
    StringSlice u = StringSlice::owned(four);
    EXPECT_EQ(u.split_at_unicode(0).bytes(), four);
    EXPECT_EQ(u.bytes(), "");

    AppendBuffer buf;
    ASSERT_TRUE(buf.append(std::string(10, '-')).has_value());
    ASSERT_TRUE(buf.append("a\xC3\xA9\xE2\x82\xAC").has_value());
    StringSlice shared(buf.slice(10, 16));
    StringSlice tail = shared.split_at_unicode(2);
    EXPECT_EQ(shared.as_slice()->start(), 10u);
    EXPECT_EQ(shared.as_slice()->end(), 13u);
    EXPECT_EQ(tail.as_slice()->start(), 13u);
    EXPECT_EQ(tail.as_slice()->end(), 16u);

    // The second argument is room in bytes: 2 + 2 fits in 4 but not in 3. Success returns nothing;
    // a refusal hands the text back and leaves the target unchanged.
    StringSlice roomy = StringSlice::owned("ab", 4);
    EXPECT_FALSE(roomy.insert_if_room(1, StringSlice::owned("xy")).has_value());
    EXPECT_EQ(roomy.bytes(), "axyb");
    StringSlice tight = StringSlice::owned("ab", 3);
    auto back = tight.insert_if_room(1, StringSlice::owned("xy"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->bytes(), "xy");
    EXPECT_EQ(tight.bytes(), "ab");
    EXPECT_TRUE(shared.insert_if_room(0, StringSlice::owned("z")).has_value());

    StringSlice right = StringSlice::owned("cd");
    right.join_front(StringSlice::owned("ab"));
    EXPECT_EQ(right.bytes(), "abcd");
    StringSlice r2(buf.slice(6, 9));
    r2.join_front(StringSlice(buf.slice(4, 6)));
    EXPECT_EQ(r2.as_slice()->start(), 4u);
    EXPECT_EQ(r2.as_slice()->end(), 9u);
    StringSlice r3(buf.slice(6, 9));
    r3.join_front(StringSlice::owned("zz"));
    EXPECT_EQ(r3.as_slice()->start(), 6u);
    EXPECT_EQ(debug_string(StringSlice::owned("a\"")), "StringSlice { bytes: \"a\\\"\" }");
}

TEST(SmallBuilders, SpansCounterKeysAndStringValues) {
    IdSpan a{1, {0, 5}};
    id_span_extend(a, IdSpan{1, {5, 8}});
    EXPECT_EQ(a, (IdSpan{1, {0, 8}}));
    // Spans join only with the same first field and touching ranges; the next case leaves a gap
    // between 8 and 9.
    EXPECT_EQ(fatal_text([&] { id_span_extend(a, IdSpan{2, {8, 9}}); }), "MergeFailed");
    EXPECT_EQ(fatal_text([&] { id_span_extend(a, IdSpan{1, {9, 10}}); }), "MergeFailed");
    EXPECT_EQ(reversed_counter_key(7, -1), (ReversedCounterKey{7, 1, -1}));
    EXPECT_EQ(reversed_counter_key(7, 5), (ReversedCounterKey{7, 0, ~5}));
    EXPECT_EQ(string_value("t"), VeskValue::string("t"));
}

}  // namespace
}  // namespace vesk
