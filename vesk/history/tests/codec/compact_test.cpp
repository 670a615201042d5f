/*
 * Checks the compact binary form of values, container ids and lists of doubles, along with the
 * intern table and the checksum. Values go through write and read, are compared with literal
 * bytes, and are written again to see that the bytes do not change. Skipping a value must agree
 * with reading it, on good input and on bad. Other tests feed in false counts, deep nesting and
 * cut streams, which must end in an error without large allocations.
 */
#include "vesk/history/codec/compact.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "vesk_test/alloc_probe.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/codec/intern_table.hpp"

namespace vesk {
namespace {

using compact::Reader;

ByteVec write(const VeskValue& v) {
    ByteVec out;
    compact::write_value(out, v);
    return out;
}

// Reads one value from the front and does not ask whether the reader reached the end, so bytes
// left over go unnoticed here; tests that care use their own Reader.
Result<VeskValue> read(const ByteVec& bytes) {
    Reader r(bytes);
    return compact::read_value(r);
}

TEST(CompactValue, FixedBytes) {
    EXPECT_EQ(write(VeskValue(true)), (ByteVec{0x01, 0x01}));
    // Integers are zigzag coded after the tag, so -1 is the single byte 0x01.
    EXPECT_EQ(write(VeskValue(std::int64_t{-1})), (ByteVec{0x03, 0x01}));
    EXPECT_EQ(write(VeskValue()), (ByteVec{0x00}));
    ByteVec root;
    compact::write_container_id(root, ContainerID::root("doc", ContainerType::Map));
    // Variant 0 for a root, the length 3, the letters of the name, then the type. Map is 1 in this
    // form but 0 from to_code, so the two numberings must not be mixed.
    EXPECT_EQ(root, (ByteVec{0x00, 0x03, 0x64, 0x6F, 0x63, 0x01}));
    EXPECT_EQ(ContainerType::Map.to_code(), 0);
    ByteVec id;
    compact::write_id(id, ID{1, -1});
    EXPECT_EQ(id, (ByteVec{0x01, 0x01}));
}

TEST(CompactValue, ReaderStrictness) {
    struct Case {
        const char* name;
        ByteVec bytes;
        bool ok;
    };
    // The two overlong cases would set bit 32 and bit 64. They must be refused, because dropping
    // the extra bits would give two spellings to one number. Container ids know variants 0 and 1
    // only.
    const Case cases[] = {
        {"null", {0x00}, true},
        {"bad bool", {0x01, 0x02}, false},
        {"double cut short", {0x02, 1, 2, 3, 4, 5, 6, 7}, false},
        {"i64 -1", {0x03, 0x01}, true},
        {"empty list", {0x05, 0x00}, true},
        {"empty map", {0x06, 0x00}, true},
        {"unknown variant", {0x09}, false},
        {"string not utf8", {0x04, 0x01, 0xFF}, false},
        {"32-bit tag fifth byte above 15", {0x80, 0x80, 0x80, 0x80, 0x10}, false},
        {"64-bit tenth byte above 1", {0x03, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, false},
        {"container variant 2", {0x07, 0x02}, false},
    };
    for (const auto& c : cases) {
        auto r = read(c.bytes);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r.has_value()) {
            EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeError) << c.name;
        }
    }
    EXPECT_EQ(*read(ByteVec{0x03, 0x01}), VeskValue(std::int64_t{-1}));
}

// Lists of doubles as a program writes them: samples of six decimals, mixed kinds,
// and doubles no short decimal spells.
std::vector<VeskValueList> double_lists() {
    // The seed is fixed and the remainder is taken by hand, so the samples are the same on every
    // platform; library distributions give no such promise.
    std::mt19937_64 rng(42);
    VeskValueList samples;
    for (int i = 0; i < 500; ++i) samples.emplace_back(static_cast<double>(rng() % 1'000'000) / 1'000'000.0);
    const double inf = std::numeric_limits<double>::infinity();
    // Holds values that break a simple decimal coding: both zeros, NaN, the infinities, the
    // smallest subnormal, and integers on both sides of 2^53 - 1, where doubles stop holding every
    // integer.
    VeskValueList odd{VeskValue(0.1 + 0.2), VeskValue(1.0 / 3.0), VeskValue(-0.0), VeskValue(0.0),
                      VeskValue(std::numeric_limits<double>::quiet_NaN()), VeskValue(inf), VeskValue(-inf),
                      VeskValue(5e-324), VeskValue(1e300), VeskValue(9007199254740991.0), VeskValue(-9007199254740991.0),
                      VeskValue(9007199254740992.0), VeskValue(123456.789), VeskValue(-2.5), VeskValue(1e22),
                      VeskValue(1e-22), VeskValue(0.30000000000000004)};
    // Other kinds between the doubles force a run to stop and start again, and the inner list must
    // keep its own runs.
    VeskValueList mixed{VeskValue(0.5), VeskValue::string("a"), VeskValue(1.25), VeskValue(2.5),
                        VeskValue(ContainerID::normal(3, 4, ContainerType::Map)), VeskValue(std::int64_t{7}),
                        VeskValue(3.0), VeskValue(-4.0), VeskValue(0.001), VeskValue::list({VeskValue(0.5), VeskValue(0.75)})};
    // Values that need more digits late in a run, and a run raised early.
    VeskValueList widening{VeskValue(0.5), VeskValue(0.25), VeskValue(0.125), VeskValue(0.0625), VeskValue(0.03125),
                           VeskValue(1.5), VeskValue(1234.5678)};
    return {samples, odd, mixed, widening, VeskValueList{VeskValue(0.5)}, VeskValueList(40, VeskValue(0.0))};
}

// Plain == would not do: NaN differs from itself, and -0.0 equals 0.0. Lists are walked element by
// element; other kinds, maps included, fall back to ==, so a double inside a map is not compared
// by its bits.
bool same_bits(const VeskValue& a, const VeskValue& b) {
    if (const double* x = a.as_double()) {
        const double* y = b.as_double();
        return y != nullptr && std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(*y);
    }
    if (const VeskListValue* l = a.as_list()) {
        const VeskListValue* m = b.as_list();
        if (m == nullptr || l->data->size() != m->data->size()) return false;
        for (std::size_t i = 0; i < l->data->size(); ++i) {
            if (!same_bits((*l->data)[i], (*m->data)[i])) return false;
        }
        return true;
    }
    return a == b;
}

TEST(CompactDecimalRun, ListsOfDoublesRoundTripBitForBit) {
    for (const VeskValueList& items : double_lists()) {
        const VeskValue list = VeskValue::list(items);
        const ByteVec bytes = write(list);
        auto back = read(bytes);
        ASSERT_TRUE(back.has_value()) << debug_string(list);
        EXPECT_TRUE(same_bits(list, *back)) << debug_string(list) << " read back as " << debug_string(*back);
        // Writing what was read must give the same bytes, so the choice of runs depends on the
        // values alone.
        EXPECT_EQ(write(*back), bytes);
        Reader r(bytes);
        EXPECT_TRUE(compact::skip_value(r).has_value());
        EXPECT_TRUE(r.at_end());
        // Never larger than a tag and eight bytes for every element.
        std::size_t plain = 2;
        // Starts from 2 for the list tag and a one-byte count. A double costs 9, its tag and eight
        // bytes, and other kinds cost what they cost on their own, so a run may never make a list
        // larger.
        for (const VeskValue& v : items) plain += v.as_double() != nullptr ? 9 : write(v).size();
        EXPECT_LE(bytes.size(), plain) << debug_string(list);
    }
    // Six-decimal samples: about 20 bits each instead of 72.
    EXPECT_LT(write(VeskValue::list(double_lists()[0])).size(), 500u * 3);
}

TEST(CompactDecimalRun, FixedBytes) {
    // [0.5, 0.25, 0.75]: run of 3 at 10^2, base 25, width 6, offsets 25, 0, 50.
    const ByteVec run{0x05, 0x03, 0x09, 0x03, 0x02, 0x32, 0x06, 0x19, 0x20, 0x03};
    // The base is zigzag, so 25 is 0x32. Offsets are packed from the low bits up: 25 + 0 * 2^6 +
    // 50 * 2^12 is 0x32019, stored as 19 20 03.
    EXPECT_EQ(write(VeskValue::list({VeskValue(0.5), VeskValue(0.25), VeskValue(0.75)})), run);
    EXPECT_TRUE(same_bits(*read(run), VeskValue::list({VeskValue(0.5), VeskValue(0.25), VeskValue(0.75)})));
    // Today's spelling, one tagged little-endian double per element, still reads.
    const ByteVec plain{0x05, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F, 0x02, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F};
    EXPECT_TRUE(same_bits(*read(plain), VeskValue::list({VeskValue(0.5), VeskValue(0.25)})));
}

TEST(CompactDecimalRun, DamagedRunsAreRefused) {
    struct Case {
        const char* name;
        ByteVec bytes;
    };
    // Each case breaks one rule of a run. Exponent 0x17 is 23, and 10^22 is the last power of ten
    // a double holds exactly. The base case decodes to 2^53 itself, so that value is already out
    // of range. The offset case has 54 one bits, 2^54 - 1. The last case claims 2^28 elements of
    // one bit each and carries none of the 32 MiB they need.
    const Case cases[] = {
        {"run outside a list", {0x09, 0x01, 0x00, 0x00, 0x01, 0x00}},
        {"empty run", {0x05, 0x01, 0x09, 0x00, 0x00, 0x00, 0x01}},
        {"run longer than its list", {0x05, 0x01, 0x09, 0x02, 0x00, 0x00, 0x01, 0x00}},
        {"exponent above 22", {0x05, 0x01, 0x09, 0x01, 0x17, 0x00, 0x01, 0x00}},
        {"width 0", {0x05, 0x01, 0x09, 0x01, 0x00, 0x00, 0x00}},
        {"width 55", {0x05, 0x01, 0x09, 0x01, 0x00, 0x00, 0x37, 0, 0, 0, 0, 0, 0, 0}},
        {"base beyond 2^53", {0x05, 0x01, 0x09, 0x01, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 0x01, 0x00}},
        {"offset past 2^53", {0x05, 0x01, 0x09, 0x01, 0x00, 0x00, 0x36, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}},
        {"packed bits cut short", {0x05, 0x03, 0x09, 0x03, 0x02, 0x32, 0x06, 0x19, 0x20}},
        {"count far beyond the bytes", {0x05, 0x80, 0x80, 0x80, 0x80, 0x01, 0x09, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        auto r = read(c.bytes);
        EXPECT_FALSE(r.has_value()) << c.name;
        // Skipping builds no values but must apply the same checks, or a damaged run could be
        // stepped over and the reader would go on from a wrong place.
        Reader skip(c.bytes);
        EXPECT_FALSE(compact::skip_value(skip).has_value()) << c.name;
    }
}

TEST(CompactValue, RepeatedMapKeyKeepsTheLaterValue) {
    ByteVec bytes{0x06, 0x02, 0x01, 'a', 0x03, 0x02, 0x01, 'a', 0x03, 0x04};
    auto v = read(bytes);
    ASSERT_TRUE(v.has_value());
    const auto& map = *v->as_map()->data;
    // The count in the bytes is 2 but the map ends with one entry, so the claimed count must not
    // be taken for the final size. The values are zigzag: 0x02 is 1 and 0x04 is 2.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("a"), VeskValue(std::int64_t{2}));
}

TEST(CompactValue, UnknownAndRefusedContainerTypes) {
    auto v = read(ByteVec{0x07, 0x01, 0x05, 0x02, 0x09});
    ASSERT_TRUE(v.has_value());
    // Type 9 is not known but stays readable and keeps its number, so it can be written back.
    EXPECT_EQ(v->as_container()->get_type(), ContainerType::unknown(9));
    // A type byte with bit 7 set is refused as corruption, a different kind from the general
    // decode error, and the same holds when a container id is read directly.
    auto bad = read(ByteVec{0x07, 0x01, 0x05, 0x02, 0x85});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    ByteVec root{0x00, 0x01, 'x', 0x85};
    Reader r(root);
    auto cid = compact::read_container_id(r);
    ASSERT_FALSE(cid.has_value());
    EXPECT_EQ(cid.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
}

TEST(CompactValue, HugeClaimedCountFailsWithoutReserving) {
    ByteVec bytes{0x05};
    compact::write_u64(bytes, 4'000'000'000ull);
    bytes.insert(bytes.end(), {0x00, 0x00});
    // The probe starts after the input is built, so it measures the read alone. Two elements
    // follow a claim of four billion; the peak must stay under 4 KiB.
    testing::AllocProbe probe;
    auto r = read(bytes);
    EXPECT_FALSE(r.has_value());
    EXPECT_LT(probe.peak_bytes(), 4096u);
}

TEST(CompactValue, DeepNestingIsRefused) {
    ByteVec bytes;
    // Each pair opens a list of one element, 100,000 deep. Recursion without a limit could use up
    // the stack before the input ends, so the reader must stop with an error.
    for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), {0x05, 0x01});
    bytes.push_back(0x00);
    auto r = read(bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), VeskError::decode_error("nesting too deep"));

    // 512 levels still read.
    ByteVec ok;
    for (int i = 0; i < 512; ++i) ok.insert(ok.end(), {0x05, 0x01});
    ok.push_back(0x00);
    EXPECT_TRUE(read(ok).has_value());
}

TEST(CompactValue, EveryKindRoundTripsToIdenticalBytes) {
    VeskValueMap inner;
    inner.emplace("zeta", VeskValue(1.5));
    inner.emplace("alpha", VeskValue::string("héllo"));
    inner.emplace("mid", VeskValue(ContainerID::normal(7, -3, ContainerType::MovableList)));
    // Compared through their bytes, so that -0.0 turning into 0.0 would be seen. The extremes of
    // peer and counter and an unknown root type are included.
    const VeskValue values[] = {
        VeskValue(),
        VeskValue(false),
        VeskValue(-0.0),
        VeskValue(std::int64_t{INT64_MIN}),
        VeskValue::string(""),
        VeskValue::binary(ByteVec{0, 1, 255}),
        VeskValue::list({VeskValue(1), VeskValue::list({}), VeskValue::map(inner)}),
        VeskValue::map(inner),
        VeskValue(ContainerID::root("r", ContainerType::unknown(42))),
        VeskValue(ContainerID::normal(UINT64_MAX, INT32_MAX, ContainerType::Counter)),
    };
    for (const auto& v : values) {
        ByteVec once = write(v);
        auto back = read(once);
        ASSERT_TRUE(back.has_value()) << debug_string(v);
        EXPECT_EQ(write(*back), once) << debug_string(v);
    }
    // Map entries are written in key byte order.
    ByteVec m = write(VeskValue::map(inner));
    EXPECT_EQ(m[2], 5);  // "alpha" first
    EXPECT_EQ(m[3], 'a');
}

// Stepping over a value reads exactly what reading it reads: the same bytes when it
// succeeds, the same error when it fails, also for every cut of a valid value.
TEST(CompactValue, SkippingAgreesWithReading) {
    VeskValueMap m;
    m.insert_or_assign("k", VeskValue::list({VeskValue(1), VeskValue::string("é")}));
    // The last group holds peers that differ only at the tenth byte, where a 64-bit varint must
    // end and may hold at most 1.
    std::vector<ByteVec> inputs{
        write(VeskValue(ContainerID::normal(0x1234567890ABCDEFull, -5, ContainerType::Map))),
        write(VeskValue(ContainerID::normal(~0ull, INT32_MIN, ContainerType::Text))),
        write(VeskValue(ContainerID::root("clips", ContainerType::MovableList))),
        write(VeskValue::map(std::move(m))),
        write(VeskValue(2.5)),
        write(VeskValue::binary({1, 2, 3})),
        // A child id with overlong varints, a 10-byte peer, a 5-byte counter, a type
        // with bit 7, a counter whose fifth byte is too large.
        ByteVec{7, 1, 0x81, 0x80, 0x00, 0x02, 0x01},
        ByteVec{7, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x01},
        ByteVec{7, 1, 0x05, 0x80, 0x80, 0x80, 0x80, 0x0F, 0x01},
        ByteVec{7, 1, 0x05, 0x02, 0x81},
        ByteVec{7, 1, 0x05, 0x80, 0x80, 0x80, 0x80, 0x10, 0x01},
        ByteVec{7, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x02, 0x01},
        // Ten-byte peers ending in 0, in a continued byte, and running on.
        ByteVec{7, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x02, 0x01},
        ByteVec{7, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x02, 0x01},
        ByteVec{7, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x01},
        write(VeskValue(ContainerID::normal(0x8000000000000000ull, 123, ContainerType::Map))),
    };
    for (const ByteVec& whole : inputs) {
        // The cuts run from nothing at all to the whole value. In a shorter cut the added 0xAA may
        // be read as part of the value; with bit 7 set, it looks like a varint byte that
        // continues.
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            ByteVec bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            bytes.push_back(0xAA);  // a byte after the value stays unread
            Reader a(bytes);
            Reader b(bytes);
            auto read_v = compact::read_value(a);
            auto skipped = compact::skip_value(b);
            // whole refers to an element of inputs, so the difference of the addresses is its
            // index.
            SCOPED_TRACE(::testing::Message() << "input " << &whole - inputs.data() << ", cut " << cut);
            ASSERT_EQ(read_v.has_value(), skipped.has_value());
            if (read_v.has_value()) {
                EXPECT_EQ(a.remaining(), b.remaining());
            } else {
                // The text is compared as well as the kind, so both paths must fail on the same
                // check, not just both fail.
                EXPECT_EQ(read_v.error().display(), skipped.error().display());
                EXPECT_EQ(read_v.error().kind(), skipped.error().kind());
            }
        }
    }
}

TEST(CompactValue, ContainerTableEntries) {
    std::vector<PeerID> peers{10, 20};
    std::vector<InternalString> keys{"doc"};
    std::vector<compact::ContainerTableEntry> entries{
        {0, 0, 0, true}, {1, 5, 2, false}, {0, 9, 7, false}};
    // For a root entry the second number is an index into keys; otherwise the first is an index
    // into peers and the second the counter. Thus {1, 5, 2, false} is counter 5 of peer 20, and
    // code 2 is Text.
    auto ids = compact::container_ids_from_table(entries, peers, keys);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ((*ids)[0], ContainerID::root("doc", ContainerType::Map));
    EXPECT_EQ((*ids)[1], ContainerID::normal(20, 5, ContainerType::Text));
    EXPECT_EQ((*ids)[2].get_type(), ContainerType::unknown(7));

    const compact::ContainerTableEntry bad[] = {
        {0, -1, 0, true}, {2, 0, 0, false}, {0, 1, 0, true}, {0, 0, 0x80, false}};
    // In turn: a negative key index, a peer index past the two peers, a key index past the single
    // key, and a type code with bit 7 set. All are corruption, not an out-of-range access.
    for (const auto& e : bad) {
        auto r = compact::container_ids_from_table(std::span(&e, 1), peers, keys);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    }
}

TEST(CompactValue, ReserveBounded) {
    // The expected results match the least of the count, the third argument divided by the second,
    // and 1 MiB divided by the second: 1 / 16 gives 0, 100 / 16 gives 6 so the 5 stands, and
    // 1048576 / 40 gives 26214.
    EXPECT_EQ(compact::reserve_bounded(5, 16, 1), 0u);
    EXPECT_EQ(compact::reserve_bounded(5, 16, 100), 5u);
    EXPECT_EQ(compact::reserve_bounded(1u << 30, 16, 1u << 30), 65536u);
    EXPECT_EQ(compact::reserve_bounded(1u << 30, 40, 1u << 30), 26214u);
    EXPECT_EQ(compact::reserve_bounded(1u << 30, 1, 1u << 30), 1048576u);
}

TEST(InternTable, FirstRegistrationKeepsItsIndex) {
    InternTable<PeerID> peers;
    EXPECT_EQ(peers.register_value(9), 0u);
    EXPECT_EQ(peers.register_value(4), 1u);
    // Registering 9 again returns its old index and adds nothing. Indices already written out stay
    // valid because entries are neither moved nor repeated.
    EXPECT_EQ(peers.register_value(9), 0u);
    EXPECT_EQ(peers.list(), (std::vector<PeerID>{9, 4}));

    InternTable<InternalString> keys;
    keys.register_value("a");
    EXPECT_EQ(keys.register_value(InternalString(std::string("a"))), 0u);

    InternTable<ByteVec, ByteVecHash> positions;
    ByteVec a{0x80, 0x01};
    ByteVec b{0x80, 0x01};
    // Two separate vectors with equal content share one index, so hash and comparison must go by
    // the bytes, not by the object.
    EXPECT_EQ(positions.register_value(a), positions.register_value(b));
    EXPECT_EQ(positions.size(), 1u);
}

TEST(Checksum, SeededXxhash32) {
    EXPECT_EQ(kXxhashSeed, 0x4B534556u);  // "VESK" little-endian
    // Even without content the length counts: no bytes and one zero byte must not give the same
    // sum.
    EXPECT_NE(xxhash32(ByteSpan()), xxhash32(ByteVec{0}));
    EXPECT_EQ(xxhash32(ByteVec{1, 2, 3}), xxhash32(ByteVec{1, 2, 3}));
}

}  // namespace
}  // namespace vesk
