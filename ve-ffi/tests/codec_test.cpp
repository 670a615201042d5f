/*
 * Fixes the byte format of values crossing the language boundary, in both directions. Expected
 * bytes are written out by hand for numbers, strings, optionals, sequences and records, and
 * malformed input is matched to exact error texts. Seeded random records then go through lower and
 * lift and must come back equal, and a stored timeline must read and write back to identical
 * bytes. read takes one value from a cursor and leaves the rest, while lift also demands that
 * nothing is left over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "ffi_test_support.hpp"
#include "ve_core/invariant.hpp"
#include "ve_ffi/codec.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {
namespace {

using test::be32;
using test::Bytes;
using test::concat;
using test::lowered;
using test::wire_string;

// Variant indexes start at 1: four bytes of index, four bytes of message length, then the text,
// here 0x78 for "x".
TEST(Codec, ErrorVariantsCarryTheirIndexAndMessage) {
    EXPECT_EQ(lowered(FfiError::io("x")), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0x78}));
    EXPECT_EQ(lowered(FfiError::parse("x")), (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0x78}));
}

TEST(Codec, FloatsAreTheirBigEndianBitPatterns) {
    EXPECT_EQ(lowered(F64{1.0}), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(lowered(F32{1.0f}), (Bytes{0x3F, 0x80, 0, 0}));
    FfiPeer peer;
    peer.cursor = -1;
    Bytes bytes = lowered(peer);
    // cursor is the last field written, so its eight bytes end the record. For -1.0 the sign bit
    // turns 3F F0 into BF F0.
    Bytes tail(bytes.end() - 8, bytes.end());
    EXPECT_EQ(tail, (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(Codec, IntegersAreBigEndian) {
    EXPECT_EQ(lowered(U32{0x01020304}), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(lowered(I64{-2}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_EQ(lowered(U64{0x0102030405060708ULL}), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Codec, EmptyTimelineIsNameRateSizeAndThreeZeroCounts) {
    FfiTimeline t;
    t.name = "T";
    t.frame_rate = 24.0;
    t.width = 1920;
    t.height = 1080;
    Bytes expected = {0, 0, 0, 1, 0x54, 0x40, 0x38, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x80, 0, 0, 0x04, 0x38};
    // The bytes above come to 21: a 4-byte length and "T", 8 for the rate 24.0, 4 each for 1920
    // and 1080. Three 4-byte counts add 12, giving 33.
    expected.resize(expected.size() + 12, 0);
    EXPECT_EQ(lowered(t), expected);
    EXPECT_EQ(expected.size(), 33u);
}

TEST(Codec, AbsentOptionalsAndEmptySequencesInAClip) {
    FfiSaveClip clip;
    Bytes bytes = lowered(clip);
    // Strings of 4 bytes each, one tag byte per optional string, a 4-byte count
    // for the waveform, the rest fixed-size.
    std::size_t strings = 8 * 4;    // id media_id kind color font align trans_in_kind trans_out_kind
    std::size_t optionals = 4 * 1;  // link_id text bg_color stroke_color
    std::size_t numbers = 4 + 29 * 8;
    std::size_t bools = 3;
    // With 8 empty strings and 4 absent optionals this is 32 + 4 + 236 + 3 + 4 = 279 bytes. A
    // field added to the clip has to be added to these sums.
    EXPECT_EQ(bytes.size(), strings + optionals + numbers + bools + 4);
    // link_id comes right after the ten leading fields, then the waveform count.
    std::size_t at = 3 * 4 + 4 + 6 * 8;
    EXPECT_EQ(bytes[at], 0);
    EXPECT_EQ(Bytes(bytes.begin() + at + 1, bytes.begin() + at + 5), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(bytes[at + 5], 0);  // text absent
}

TEST(Codec, ReplyWithoutAnalysisHasOneZeroByteBetweenItsNeighbours) {
    FfiBrainReply reply;
    reply.subtitles = true;
    reply.extract_highlights = true;
    Bytes bytes = lowered(reply);
    ASSERT_GE(bytes.size(), 3u);
    // Both neighbours are set to true so that the zero tag of the absent analyze_video stands out
    // between two ones.
    EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), (Bytes{1, 0, 1}));
    reply.analyze_video = "what";
    bytes = lowered(reply);
    // Eleven bytes: the subtitles flag, the present tag, a 4-byte length, "what" and the
    // highlights flag.
    EXPECT_EQ(Bytes(bytes.end() - 11, bytes.end()), concat({{1, 1}, wire_string("what"), {1}}));
}

TEST(Codec, NestedRecordStandsInPlaceWithoutALength) {
    FfiDemoPlan plan;
    plan.repo_path = "r";
    plan.brief.name = "B";
    Bytes bytes = lowered(plan);
    Bytes expected = concat({wire_string(""), wire_string(""), wire_string(""), wire_string("r"), lowered(plan.brief),
                             be32(0), be32(0), be32(0), be32(0)});
    EXPECT_EQ(bytes, expected);
}

TEST(Codec, EmptySequenceTakesFourBytesAndAbsentOptionalOne) {
    // The trailing 9 belongs to no value. It must still be in the cursor afterwards, which shows
    // that reading stopped at the right byte.
    Bytes seq = {0, 0, 0, 0, 9};
    ByteCursor in(seq.data(), seq.size());
    Seq<Str> list;
    ASSERT_TRUE(read(in, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(in.remaining(), 1u);

    Bytes opt = {0, 9};
    ByteCursor in2(opt.data(), opt.size());
    // Starts out filled, so the absent tag has to clear an old value and not merely leave the
    // target alone.
    Opt<Str> value = "x";
    ASSERT_TRUE(read(in2, value));
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(in2.remaining(), 1u);
}

struct LiftCase {
    const char* what;
    Bytes bytes;
    std::string failure;
};

TEST(Codec, ReadingFailuresOfAString) {
    // Lengths are signed on the wire, so four FF bytes are negative and fail before any size
    // check. 0xFF can never occur in UTF-8, whereas E2 82 starts a three-byte character that the
    // text cuts off, hence the two different messages.
    const LiftCase cases[] = {
        {"length cut short", {0, 0, 0}, "not enough bytes remaining in buffer (3 < 4)"},
        {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, "out of range integral type conversion attempted"},
        {"length beyond the bytes", {0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'},
         "not enough bytes remaining in buffer (3 < 2147483647)"},
        {"stray byte", {0, 0, 0, 2, 'a', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 1"},
        {"ends inside a character", {0, 0, 0, 3, 'a', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 1"},
        {"junk after", {0, 0, 0, 1, 'a', 0}, "junk data left in buffer after lifting (count: 1)"},
    };
    for (const auto& c : cases) {
        auto value = lift<Str>(c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(value.has_value()) << c.what;
        EXPECT_EQ(value.error().text(), c.failure) << c.what;
    }
}

TEST(Codec, ReadingFailuresOfTagsAndBools) {
    Bytes tag = {2};
    EXPECT_EQ(lift<Opt<Str>>(tag.data(), tag.size()).error().text(), "unexpected tag byte for Option");
    Bytes flag = {2};
    EXPECT_EQ(lift<Bool>(flag.data(), flag.size()).error().text(), "unexpected byte for Boolean");
    Bytes none;
    EXPECT_EQ(lift<Bool>(none.data(), none.size()).error().text(), "not enough bytes remaining in buffer (0 < 1)");
}

// The count alone is no error; reading fails at the first element that has no bytes. The second
// input holds one whole float, so there it is the second element that finds 0 of 4 bytes.
// Reserving by the count would ask for about 4 GB for those floats.
TEST(Codec, HostileCountReservesNoMoreThanTheBytesCouldHold) {
    Bytes bytes = be32(2'000'000'000);
    auto value = lift<Seq<FfiSaveMedia>>(bytes.data(), bytes.size());
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text(), "not enough bytes remaining in buffer (0 < 4)");

    Bytes floats = concat({be32(1'000'000'000), {0x3F, 0x80, 0, 0}});
    auto peaks = lift<Seq<F32>>(floats.data(), floats.size());
    ASSERT_FALSE(peaks.has_value());
    EXPECT_EQ(peaks.error().text(), "not enough bytes remaining in buffer (0 < 4)");
}

// Seeded random values of every kind, including awkward texts and numbers.
class Random {
public:
    explicit Random(std::uint32_t seed) : rng_(seed) {}

    template <class T>
    T value() {
        T out{};
        fill(out);
        return out;
    }

private:
    // Chooses by type and recurses through optionals, sequences and record fields until it reaches
    // plain values. A new wire type needs its own branch, or it lands in the last one, which
    // expects a record with visit.
    template <class T>
    void fill(T& out) {
        if constexpr (std::is_same_v<T, Bool>) {
            out = pick(2) == 1;
        } else if constexpr (std::is_same_v<T, U32>) {
            out = static_cast<U32>(rng_());
        } else if constexpr (std::is_same_v<T, I64> || std::is_same_v<T, U64>) {
            out = static_cast<T>((std::uint64_t(rng_()) << 32) | rng_());
        } else if constexpr (std::is_same_v<T, F32>) {
            static const F32 specials[] = {0.0f, -0.0f, 1.5f, -1e30f, std::numeric_limits<F32>::infinity()};
            // The mask clears the sign and the lowest exponent bit, so the exponent never reaches
            // 255 and no NaN can arise. A NaN is unequal to itself and would break the round-trip
            // comparison.
            out = pick(3) == 0 ? specials[pick(5)] : std::bit_cast<F32>(static_cast<std::uint32_t>(rng_() & 0x7F7FFFFF));
        } else if constexpr (std::is_same_v<T, F64>) {
            static const F64 specials[] = {0.0, -1.0, 24.0, 1e300, -std::numeric_limits<F64>::infinity()};
            out = pick(3) == 0 ? specials[pick(5)] : static_cast<F64>(rng_()) / 7.0;
        } else if constexpr (std::is_same_v<T, Str>) {
            // Whole characters of one to four bytes, so any joined text stays valid UTF-8, which
            // lift insists on.
            static const char* pieces[] = {"", "a", "clip", "é", "片", "🎬", " ", "\"", "\n", "#F97316"};
            std::size_t n = pick(4);
            for (std::size_t i = 0; i < n; ++i) out += pieces[pick(10)];
        } else if constexpr (IsOpt<T>::value) {
            if (pick(2) == 1) out = value<typename T::value_type>();
        } else if constexpr (IsSeq<T>::value) {
            std::size_t n = pick(4);
            for (std::size_t i = 0; i < n; ++i) out.push_back(value<typename T::value_type>());
        } else {
            T::visit(out, [&](const char*, auto& field) {
                fill(field);
                return true;
            });
        }
    }

    // Yields 0 to n - 1; n must not be 0.
    std::size_t pick(std::size_t n) { return rng_() % n; }
    std::mt19937 rng_;
};

template <class T>
class RecordRoundTrip : public ::testing::Test {};

// Expands each record to its name and a comma, which is why FfiError can follow the list directly.
#define VE_FFI_RECORD_TYPE(R) R,
using AllRecords = ::testing::Types<VE_FFI_RECORDS(VE_FFI_RECORD_TYPE) FfiError>;
#undef VE_FFI_RECORD_TYPE
TYPED_TEST_SUITE(RecordRoundTrip, AllRecords);

TYPED_TEST(RecordRoundTrip, RandomValuesReadBackEqualAndConsumeEveryByte) {
    // The fixed seed gives every record type the same values on each run, so a failure can be
    // repeated.
    Random random(20261213);
    for (int i = 0; i < 200; ++i) {
        TypeParam value{};
        if constexpr (std::is_same_v<TypeParam, FfiError>) {
            value = i % 2 ? FfiError::io(random.value<Str>()) : FfiError::parse(random.value<Str>());
        } else {
            value = random.value<TypeParam>();
        }
        auto bytes = lower(value);
        // Only records are read back; an FfiError is just lowered.
        if constexpr (!std::is_same_v<TypeParam, FfiError>) {
            auto back = lift<TypeParam>(bytes.data(), bytes.size());
            ASSERT_TRUE(back.has_value()) << back.error().text();
            EXPECT_EQ(*back, value);
            // One byte fewer never reads.
            auto cut = lift<TypeParam>(bytes.data(), bytes.size() - 1);
            EXPECT_FALSE(cut.has_value());
        }
    }
}

TEST(Codec, RecordCountIs27) {
    std::size_t n = 0;
#define VE_FFI_COUNT_RECORD(R) ++n;
    VE_FFI_RECORDS(VE_FFI_COUNT_RECORD)
#undef VE_FFI_COUNT_RECORD
    EXPECT_EQ(n, 27u);
}

TEST(Codec, WritingAStringTooLongForTheWireIsABrokenInvariant) {
    // The check runs before anything is written, so a huge string is not needed:
    // a view of a fake length would be unsafe, so exercise the length check itself.
    ByteStore out;
    EXPECT_THROW(codec_detail::write_length(out, max_wire_length + 1, "string"), ve_core::InvariantViolation);
    EXPECT_NO_THROW(codec_detail::write_length(out, max_wire_length, "string"));
}

}  // namespace
}  // namespace ve_ffi

namespace ve_ffi {
namespace {

// A timeline written byte by byte outside this code base reads as the values it
// spells and writes back to the same bytes.
TEST(Codec, FixtureTimelineReadsAndWritesBackUnchanged) {
    std::ifstream file(std::string(KESTROVA_TEST_DATA_DIR) + "/timeline_one_clip.bin", std::ios::binary);
    ASSERT_TRUE(file.good());
    // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
    // iterators deliver raw bytes, where formatted reading would skip whitespace.
    test::Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto timeline = lift<FfiTimeline>(bytes.data(), bytes.size());
    ASSERT_TRUE(timeline.has_value()) << timeline.error().text();
    EXPECT_EQ(timeline->name, "Main");
    ASSERT_EQ(timeline->clips.size(), 1u);
    const auto& clip = timeline->clips[0];
    EXPECT_EQ(clip.kind, "text");
    EXPECT_EQ(clip.track, 2u);
    EXPECT_EQ(clip.link_id, Opt<Str>("L1"));
    EXPECT_EQ(clip.waveform, (Seq<F32>{0.1f, 0.5f, 1.0f}));
    EXPECT_EQ(clip.text, Opt<Str>("Hello é"));
    EXPECT_EQ(clip.bg_color, Opt<Str>("#000000"));
    EXPECT_TRUE(clip.bold);
    EXPECT_FALSE(clip.italic);
    EXPECT_EQ(clip.stroke_color, std::nullopt);
    EXPECT_TRUE(clip.shadow);
    EXPECT_EQ(clip.contrast, 1.0);
    EXPECT_EQ(clip.speed, 1.0);
    EXPECT_EQ(clip.trans_in_kind, "fade");
    EXPECT_EQ(clip.trans_out_kind, "none");
    ASSERT_EQ(timeline->markers.size(), 1u);
    EXPECT_EQ(timeline->markers[0].color, "#F97316");
    // Comparing the whole encoding also covers the fields not checked one by one above.
    EXPECT_EQ(test::lowered(*timeline), bytes);
}

}  // namespace
}  // namespace ve_ffi
