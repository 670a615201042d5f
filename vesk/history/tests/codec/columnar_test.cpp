/*
 * Checks the column encodings and the tables built from them, from single bytes up to whole
 * records. Encoders are compared with literal bytes, then with what the matching decoders give
 * back. Damaged, short or oversized input must come back as an error result, and an allocation
 * probe keeps the memory spent on it bounded. The table tests combine column types in a tuple,
 * frame them as a record and read it whole or row by row.
 */
#include <gtest/gtest.h>

#include "vesk_test/alloc_probe.hpp"
#include "ve_core/log.hpp"
#include "vesk/history/codec/columnar/table.hpp"

namespace vesk::columnar {
namespace {

TEST(Columns, FixedEncodings) {
    // A bool column holds alternating run lengths and starts with false, so a column that begins
    // with true needs a leading 0: no false, two true, one false.
    EXPECT_EQ(encode_bool_column({true, true, false}), (ByteVec{0x00, 0x02, 0x01}));
    EXPECT_EQ(encode_bool_column({false, false}), (ByteVec{0x02}));
    EXPECT_EQ(encode_bool_column({true}), (ByteVec{0x00, 0x01}));
    EXPECT_EQ(encode_bool_column({}), ByteVec{});
    auto rle = [](std::vector<std::uint32_t> v) { return encode_rle_column<std::uint32_t>(v); };
    // Headers are zigzag varints: 0x06 is 3, a run of three 5s, and 0x03 is -2, two literal values
    // 7 and 8.
    EXPECT_EQ(rle({5, 5, 5, 7, 8}), (ByteVec{0x06, 0x05, 0x03, 0x07, 0x08}));
    EXPECT_EQ(rle({1, 2, 2}), (ByteVec{0x01, 0x01, 0x04, 0x02}));
    // A lone value is written as a literal of one, header -1, while two equal values already make
    // a run, header 2.
    EXPECT_EQ(rle({9}), (ByteVec{0x01, 0x09}));
    EXPECT_EQ(rle({9, 9}), (ByteVec{0x04, 0x09}));
    EXPECT_EQ(rle({}), ByteVec{});
    std::vector<std::int32_t> rising{10, 11, 12, 13};
    // The first delta is taken from 0, so the column is 10, 1, 1, 1: a literal of one holding
    // zigzag 10 (0x14), then a run of three 1s.
    EXPECT_EQ(encode_delta_rle_column<std::int32_t>(rising), (ByteVec{0x01, 0x14, 0x06, 0x02}));
    EXPECT_EQ(encode_delta_rle_column<std::int32_t>(std::vector<std::int32_t>{}), ByteVec{});
    auto dod = [](std::vector<std::int64_t> v) { return *encode_delta_of_delta_column(v); };
    // 0x01 says a first value follows, C8 01 is zigzag 100, and 0x02 counts the bits used in the
    // last byte. The second differences are 10 and 0: prefix 10 with seven bits for 10 + 63 = 73,
    // then a single 0 bit, ten bits that fill A4 and the top of 80.
    EXPECT_EQ(dod({100, 110, 120}), (ByteVec{0x01, 0xC8, 0x01, 0x02, 0xA4, 0x80}));
    EXPECT_EQ(dod({}), (ByteVec{0x00, 0x00}));
    // A single value needs no bits after it, so the count of used bits is 0.
    EXPECT_EQ(dod({-3}), (ByteVec{0x01, 0x05, 0x00}));
}

// Encodes and decodes in full, so a value lost at the border between a run and a literal shows up
// as a difference.
template <class T>
void round_trip_rle(const std::vector<T>& values) {
    ByteVec bytes = encode_rle_column<T>(values);
    auto back = RleDecoder<T>(bytes).decode_all();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, values);
}

TEST(Columns, RoundTrips) {
    round_trip_rle<std::uint32_t>({1, 1, 2, 3, 3, 3, 4, 5, 5, 6});
    round_trip_rle<std::uint64_t>({UINT64_MAX, UINT64_MAX, 0});
    round_trip_rle<std::uint8_t>({1, 2, 2, 255});
    round_trip_rle<ByteVec>({{1}, {1}, {}, {2, 3}});
    std::vector<bool> bools{false, true, true, false, false, false, true};
    auto b = BoolRleDecoder(encode_bool_column(bools)).decode_all();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, bools);
    // The step from INT64_MIN to INT64_MAX is 2^64 - 1, more than a signed 64-bit delta can hold,
    // and must still come back exactly.
    std::vector<std::int64_t> wide{INT64_MIN, INT64_MAX, 0, -5, 7};
    auto d = DeltaRleDecoder<std::int64_t>(encode_delta_rle_column<std::int64_t>(wide)).decode_all();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, wide);
    std::vector<std::int64_t> stamps{1700000000, 1700000001, 1700000003, 1700000003, 1700001000, -5, INT64_MAX, 0,
                                     INT64_MIN + 1};
    DeltaOfDeltaEncoder enc;
    std::vector<std::int64_t> accepted;
    for (auto v : stamps) {
        // A push can fail, as from -5 to INT64_MAX, where the step is 2^63 + 4. Only accepted
        // values are compared later, so a refused push must leave no trace in the stream and later
        // values must still fit on.
        if (enc.push(v).has_value()) accepted.push_back(v);
    }
    auto bytes = std::move(enc).finish();
    auto dec = DeltaOfDeltaDecoder::create(bytes);
    ASSERT_TRUE(dec.has_value());
    auto all = dec->decode_all();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, accepted);
    EXPECT_LT(accepted.size(), stamps.size());  // the 64-bit overflow was refused
}

TEST(Columns, DecodeErrors) {
    // text is the full message expected, including the leading space in the two size errors.
    struct Case {
        const char* name;
        ByteVec bytes;
        std::string text;
    };
    ByteVec too_large;
    // One above the largest count allowed. The negative twin below claims as many literals and is
    // reported by its magnitude, without the sign.
    compact::write_i64(too_large, 1'000'000'001);
    too_large.push_back(1);
    ByteVec too_large_neg;
    compact::write_i64(too_large_neg, -1'000'000'001);
    ByteVec limit;
    // Exactly 1,000,000,000 is still accepted, which fixes the bound as inclusive.
    compact::write_i64(limit, 1'000'000'000);
    limit.push_back(7);
    const Case cases[] = {
        {"run header 0", {0x00, 0x01}, "Invalid count"},
        {"too large", too_large, " decode Rle count is too large : 1000000001"},
        {"too large literal", too_large_neg, " decode Rle count is too large : 1000000001"},
    };
    for (const auto& c : cases) {
        // try_next reads just the first element, so a limit can be tested without expanding a run
        // of a billion.
        auto r = RleDecoder<std::uint32_t>(c.bytes).try_next();
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), ColumnarError::rle_decode(c.text)) << c.name;
    }
    EXPECT_EQ(ColumnarError::rle_decode(cases[1].text).display(),
              "` decode Rle count is too large : 1000000001` during rle decoding");
    ByteVec bool_too_large;
    compact::write_u64(bool_too_large, 1'000'000'001);
    auto b = BoolRleDecoder(bool_too_large).try_next();
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error(), ColumnarError::rle_decode(" decode Rle count is too large : 1000000001"));
    auto ok = RleDecoder<std::uint32_t>(limit).try_next();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(**ok, 7u);

    // A total that leaves the field's type.
    std::vector<std::int64_t> big{std::int64_t{1} << 40};
    // Written as 64-bit and read as 32-bit: 2^40 is a valid sum of deltas but does not fit
    // std::int32_t, so the conversion must fail and not truncate.
    auto conv = DeltaRleDecoder<std::int32_t>(encode_delta_rle_column<std::int64_t>(big)).decode_all();
    ASSERT_FALSE(conv.has_value());
    EXPECT_EQ(conv.error(), ColumnarError::rle_decode("1099511627776 cannot be safely converted from i128"));

    // Strict reads report a malformed header varint; plain reads end the column.
    ByteVec bad_varint(11, 0x80);
    EXPECT_FALSE(RleDecoder<std::uint32_t>(bad_varint).try_next().has_value());
    EXPECT_FALSE(RleDecoder<std::uint32_t>(bad_varint).next().has_value());
    EXPECT_FALSE(BoolRleDecoder(bad_varint).try_next().has_value());

    auto no_input = DeltaOfDeltaDecoder::create(ByteSpan());
    ASSERT_FALSE(no_input.has_value());
    EXPECT_EQ(no_input.error().kind(), ColumnarError::Kind::SerializeError);
    // The bytes give a first value, zigzag 1, but end before the count of used bits. That is
    // another error than no input at all.
    auto no_valid = DeltaOfDeltaDecoder::create(ByteVec{0x01, 0x02});
    ASSERT_FALSE(no_valid.has_value());
    EXPECT_EQ(no_valid.error(), ColumnarError::rle_decode("Invalid DeltaOfDelta input"));
}

TEST(Columns, TakeNFinalize) {
    // A run of five 9s, then other bytes.
    ByteVec bytes{0x0A, 0x09, 0xEE, 0xFF};
    RleDecoder<std::uint32_t> dec(bytes);
    // Taking three of the five 9s drops the other two. rest begins after the whole run, so the
    // bytes of the next section are not read as part of this column.
    auto t = dec.take_n_finalize(3);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->values, (std::vector<std::uint32_t>{9, 9, 9}));
    EXPECT_EQ(ByteVec(t->rest.begin(), t->rest.end()), (ByteVec{0xEE, 0xFF}));

    ByteVec short_run{0x04, 0x09};
    auto few = RleDecoder<std::uint32_t>(short_run).take_n_finalize(3);
    ASSERT_FALSE(few.has_value());
    EXPECT_EQ(few.error(), ColumnarError::rle_decode("The elements of decoder is less than n(3)"));
    // 0x02 is a run of two false values, one fewer than asked for.
    ByteVec two_bools{0x02};
    auto few_b = BoolRleDecoder(two_bools).take_n_finalize(3);
    ASSERT_FALSE(few_b.has_value());
    EXPECT_EQ(few_b.error(), ColumnarError::rle_decode("The elements of decoder is less than n(3)"));

    ByteVec stream{0x01, 0xC8, 0x01, 0x02, 0xA4, 0x80, 0x77};
    auto d = DeltaOfDeltaDecoder::create(stream);
    ASSERT_TRUE(d.has_value());
    // The ten bits are rounded up to two whole bytes, so rest starts at 0x77. The values are also
    // narrowed to the requested type on the way out.
    auto taken = d->take_n_finalize<std::uint32_t>(3);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->values, (std::vector<std::uint32_t>{100, 110, 120}));
    EXPECT_EQ(ByteVec(taken->rest.begin(), taken->rest.end()), (ByteVec{0x77}));
    ByteVec one{0x01, 0xC8, 0x01, 0x00};
    auto d1 = DeltaOfDeltaDecoder::create(one);
    auto over = d1->take_n_finalize<std::int64_t>(2);
    ASSERT_FALSE(over.has_value());
    // This text has a space before the bracket, unlike the run-length decoders' message, and the
    // comparison is exact.
    EXPECT_EQ(over.error(), ColumnarError::rle_decode("The elements of decoder is less than n (2)"));
}

TEST(Columns, HostileInputsStayBounded) {
    constexpr std::size_t kLimit = 16u << 20;
    {
        // Read as pairs of header and value, these bytes spell at most twenty elements, while 2^40
        // are asked for. The requested count must not decide how much is reserved.
        ByteVec ten{0x14, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
        testing::AllocProbe probe;
        auto r = RleDecoder<std::uint32_t>(ten).take_n_finalize(std::uint64_t{1} << 40);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ColumnarError::Kind::RleDecodeError);
        EXPECT_LT(probe.peak_bytes(), kLimit);
    }
    {
        // No false, then a billion true, and one more than that is requested. Even at one bit each
        // the values would need 125 MB, so the shortage must be found without storing them.
        ByteVec run;
        compact::write_u64(run, 0);
        compact::write_u64(run, 1'000'000'000);
        testing::AllocProbe probe;
        auto r = BoolRleDecoder(run).take_n_finalize(1'000'000'001);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ColumnarError::Kind::RleDecodeError);
        EXPECT_LT(probe.peak_bytes(), kLimit);
    }
    {
        ByteVec literal;
        // The claimed count equals the requested one, so only the missing bytes can stop the read:
        // three follow where a billion are promised. That is why the kind is SerializeError here.
        compact::write_i64(literal, -1'000'000'000);
        literal.insert(literal.end(), {1, 2, 3});
        testing::AllocProbe probe;
        auto r = RleDecoder<std::uint32_t>(literal).take_n_finalize(1'000'000'000);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ColumnarError::Kind::SerializeError);
        auto all = RleDecoder<std::uint32_t>(literal).decode_all();
        ASSERT_FALSE(all.has_value());
        EXPECT_LT(probe.peak_bytes(), kLimit);
    }
    // A stream cut inside a prefix (11 of 11110) and inside a 7-bit payload.
    for (ByteVec cut : {ByteVec{0x01, 0x00, 0x02, 0xC0}, ByteVec{0x01, 0x00, 0x04, 0x90}}) {
        testing::AllocProbe probe;
        // create accepts both streams, since the header is whole; the cut is noticed only when the
        // values are read.
        auto d = DeltaOfDeltaDecoder::create(cut);
        ASSERT_TRUE(d.has_value());
        auto r = d->take_n_finalize<std::int64_t>(1'000'000);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ColumnarError::Kind::RleDecodeError);
        EXPECT_LT(probe.peak_bytes(), kLimit);
    }
}

using Row = std::tuple<std::uint32_t, bool, std::int64_t>;
using ThreeColumns = std::tuple<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn>;

// The first byte is the number of fields in the record and the second the number of columns.
TEST(ColumnTables, RecordFramingAndRoundTrip) {
    std::vector<Row> rows{{1, true, 100}, {1, false, 110}, {2, false, 120}};
    auto bytes = encode_table_record<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn>(rows);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ((*bytes)[0], 0x01);
    EXPECT_EQ((*bytes)[1], 0x03);
    auto back = decode_table_record<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn>(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, rows);

    // The lazy reader starts at the table itself, so the record's leading byte is skipped first.
    compact::Reader r(ByteSpan(*bytes).subspan(1));
    auto lazy = decode_table_lazily<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn>(r);
    ASSERT_TRUE(lazy.has_value());
    std::vector<Row> seen;
    while (true) {
        // Two layers are unpacked: an error in the outer result fails the test, while an empty
        // optional inside it marks the normal end of the rows.
        auto row = lazy->next_row();
        ASSERT_TRUE(row.has_value());
        if (!row->has_value()) break;
        seen.push_back(**row);
    }
    EXPECT_EQ(seen, rows);

    // More columns than the reader knows: the known ones are read.
    auto two = decode_table_record<RleColumn<std::uint32_t>, BoolRleColumn>(*bytes);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->size(), 3u);
    // Fewer than it knows, or no fields at all: refused.
    auto four = decode_table_record<RleColumn<std::uint32_t>, BoolRleColumn, DeltaOfDeltaColumn, PlainColumn<ByteVec>>(*bytes);
    EXPECT_FALSE(four.has_value());
    ByteVec no_fields{0x00, 0x03};
    EXPECT_FALSE((decode_table_record<RleColumn<std::uint32_t>>(no_fields).has_value()));
}

TEST(ColumnTables, FailingColumnIsToldAtDebugLevelOnly) {
    // After the two counts, 0x02 is the column's length in bytes and 0x00 the bad run header.
    ByteVec bytes{0x01, 0x01, 0x02, 0x00, 0x05};  // one column: a run header 0
    ve_core::log::set_levels("debug");
    ve_core::log::Capture capture;
    auto r = decode_table_record<RleColumn<std::uint32_t>>(bytes);
    // Called before the first ASSERT, which returns from the test when it fails, so this line runs
    // whatever the outcome.
    ve_core::log::set_levels("");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), CompactError::Kind::Custom);
    // Malformed input is common (a fuzz run, a damaged file): the refused import
    // warns once, each column failure is told only to whoever debugs.
    EXPECT_TRUE(capture.contains("vesk::history", spdlog::level::debug,
                                 "Column Deserialize Error: RleDecodeError(\"Invalid count\")"));
    for (const auto& rec : capture.records()) EXPECT_LT(rec.level, spdlog::level::warn) << rec.message;
}

// Plain columns do no run coding; the empty string in the middle row checks that lengths keep the
// rows in step with the delta column beside them.
TEST(ColumnTables, PlainColumnOfByteStrings) {
    std::vector<std::tuple<ByteVec, std::int32_t>> rows;
    rows.emplace_back(ByteVec{1, 2}, -1);
    rows.emplace_back(ByteVec{}, 5);
    rows.emplace_back(ByteVec{9}, 6);
    auto bytes = encode_table_record<PlainColumn<ByteVec>, DeltaRleColumn<std::int32_t>>(rows);
    ASSERT_TRUE(bytes.has_value());
    auto back = decode_table_record<PlainColumn<ByteVec>, DeltaRleColumn<std::int32_t>>(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, rows);
}

}  // namespace
}  // namespace vesk::columnar
