// The byte forms written and read by the application, against the engine's writer.
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "kestrova/ve_ffi/value_codec.hpp"
#include "ve_ffi/codec.hpp"
#include "ve_ffi/records.hpp"

namespace kestrova::ve_ffi {
namespace {

using test::Bytes;

// The engine's record of the same name.
template <class R>
struct EngineTwin;
// Gives each record in the table its engine counterpart. The bare name finds the application's
// record in this namespace, while the leading :: reaches the engine's. EngineTwin itself is only
// declared, so a record without a specialisation stops the build instead of going untested.
#define KESTROVA_ENGINE_TWIN(N)      \
    template <>                      \
    struct EngineTwin<N> {           \
        using type = ::ve_ffi::N;    \
    };
VE_FFI_RECORDS(KESTROVA_ENGINE_TWIN)
#undef KESTROVA_ENGINE_TWIN

TEST(ByteForms, MarkerExampleWritesTwentySevenBytesAndReadsBack) {
    FfiMarker marker{"", 1.5, "", "#F97316"};
    // An empty string is four zero bytes of length, 1.5 is the big-endian double 3F F8 and six
    // zeros, the second empty string is four zeros again, and the last text is its length 7 and
    // seven characters: 4 + 8 + 4 + 4 + 7 = 27.
    Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x3F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x23, 0x46, 0x39, 0x37, 0x33, 0x31, 0x36};
    EXPECT_EQ(test::bytes_of_value(marker), expected);
    auto back = lift_bytes<FfiMarker>(expected);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, marker);
}

TEST(ByteForms, OptionalsAndEmptySequences) {
    EXPECT_EQ(test::bytes_of_value(Opt<Str>{}), (Bytes{0x00}));
    // A present value is a byte 1 and then the value, here an empty string's zero length. An
    // absent one is a single 0, so the two stay distinct on the wire.
    EXPECT_EQ(test::bytes_of_value(Opt<Str>{""}), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(test::bytes_of_value(Seq<FfiChange>{}), (Bytes{0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(test::bytes_of_value(Seq<Str>{}), (Bytes{0x00, 0x00, 0x00, 0x00}));
}

TEST(ByteForms, EveryRecordWritesTheEngineBytesAndReadsBackBitForBit) {
    int records = 0;
    for_each_record([&](auto id) {
        using R = typename decltype(id)::type;
        using EngineR = typename EngineTwin<R>::type;
        ++records;
        for (std::uint64_t seed = 1; seed <= 40; ++seed) {
            // Two generators with one seed yield matching values only while both record types ask
            // for their fields in the same order and with the same types.
            test::RandomValues app_values(seed);
            test::RandomValues engine_values(seed);
            R app = app_values.make<R>();
            EngineR engine = engine_values.make<EngineR>();
            auto engine_store = ::ve_ffi::lower(engine);
            Bytes engine_bytes(engine_store.data(), engine_store.data() + engine_store.size());
            Bytes app_bytes = test::bytes_of_value(app);
            // A failed ASSERT returns from the lambda only, so it ends this record's seeds and the
            // remaining records are still tested.
            ASSERT_EQ(app_bytes, engine_bytes) << R::record_name << " seed " << seed;
            auto back = lift_bytes<R>(app_bytes);
            ASSERT_TRUE(back.has_value()) << R::record_name << " seed " << seed;
            // Bit for bit: NaN payloads and -0 survive, so the bytes do too.
            EXPECT_EQ(test::bytes_of_value(*back), app_bytes) << R::record_name << " seed " << seed;
        }
    });
    // Without a fixed count, a record dropped from the table would leave the loop passing.
    EXPECT_EQ(records, 27);
}

TEST(ByteForms, AnyNonZeroBooleanByteReadsTrueAndWritesBackAsOne) {
    // The leading 2 is the boolean signed_in, followed by three strings. Only that first byte may
    // change on the way back, from 2 to 1.
    Bytes wire = test::concat({{0x02}, test::str("a@b.c"), test::str("A"), test::str("pro")});
    auto status = lift_bytes<FfiAuthStatus>(wire);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->signed_in);
    Bytes written = test::bytes_of_value(*status);
    EXPECT_EQ(written[0], 0x01);
    EXPECT_EQ(Bytes(written.begin() + 1, written.end()), Bytes(wire.begin() + 1, wire.end()));
}

TEST(ByteForms, FfiErrorReadsItsVariantAndMessage) {
    // The variant is a four-byte big-endian number, 1 for Io and 2 for Parse, followed by the
    // message with its own length.
    auto io = lift_bytes<FfiError>(test::concat({test::be32(1), test::str("disk")}));
    ASSERT_TRUE(io.has_value());
    EXPECT_EQ(*io, FfiError::Io("disk"));
    auto parse = lift_bytes<FfiError>(test::concat({test::be32(2), test::str("x")}));
    ASSERT_TRUE(parse.has_value());
    EXPECT_EQ(*parse, FfiError::Parse("x"));
    EXPECT_EQ(test::bytes_of_value(FfiError::Parse("x")), test::concat({test::be32(2), test::str("x")}));
}

}  // namespace
}  // namespace kestrova::ve_ffi
