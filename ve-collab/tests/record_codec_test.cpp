/*
 * Pins the byte format of the record codec and the way its reader fails. Free functions append
 * values to a Bytes buffer, and a Cursor over such a buffer reads them back in the same order,
 * each read moving it forward and returning either a value or an error. One table covers writing
 * and reading, another the failures, and further tests cover padded varints, lists of a caller's
 * type and the memory reserved for a claimed count. The last test leaves the bytes aside and
 * checks the text form of socket addresses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/counting_allocator.hpp"
#include "ve_collab/record_codec.hpp"

namespace {

using ve_collab::Bytes;
using ve_collab::Cursor;
using ve_collab::EncodingErrorKind;
using ve_collab::SocketAddress;

// One value of the format: `write` appends it to an empty buffer, `expected` holds the exact
// bytes, and read_back must consume exactly those bytes.
struct EncodingRow {
    const char* name;
    std::function<void(Bytes&)> write;
    Bytes expected;
    // Reads the value back and says whether it equals what was written.
    std::function<bool(Cursor&)> read_back;
};

TEST(RecordCodec, EncodesEachKindToItsFixedBytesAndReadsItBack) {
    const SocketAddress local80 = SocketAddress::v4({127, 0, 0, 1}, 80);
    const SocketAddress local8080 = SocketAddress::v4({127, 0, 0, 1}, 8080);
    // Varints carry seven bits a byte, lowest first, with the top bit set while more follow: 300 =
    // 0x2c + 2 * 128 gives ac 02. Signed values are zigzag coded first, so -1 becomes 1, the
    // minimum 2^64 - 1 and the maximum 2^64 - 2. A socket address is a tag (00 for IPv4, 01 for
    // IPv6), the raw address bytes and the port as a varint: 8080 = 16 + 63 * 128 gives 90 3f.
    const std::vector<EncodingRow> rows = {
        {"empty string", [](Bytes& o) { ve_collab::write_string(o, ""); }, {0x00},
         [](Cursor& c) { return c.read_string() == std::string(); }},
        {"absent option", [](Bytes& o) { ve_collab::write_option_tag(o, false); }, {0x00},
         [](Cursor& c) {
             // The outer value says whether the decoding worked, the inner one whether the option
             // was present; an absent option is a success with an empty inner value.
             auto v = c.read_option([](Cursor& x) { return x.read_string(); });
             return v.has_value() && !v->has_value();
         }},
        {"present empty string",
         [](Bytes& o) {
             ve_collab::write_option_tag(o, true);
             ve_collab::write_string(o, "");
         },
         {0x01, 0x00},
         [](Cursor& c) {
             auto v = c.read_option([](Cursor& x) { return x.read_string(); });
             // The tag tells a present but empty string (01 00) from an absent one (00).
             return v.has_value() && v->has_value() && (*v)->empty();
         }},
        {"127", [](Bytes& o) { ve_collab::write_varint(o, 127); }, {0x7f},
         [](Cursor& c) { return c.read_u64() == 127u; }},
        {"128", [](Bytes& o) { ve_collab::write_varint(o, 128); }, {0x80, 0x01},
         [](Cursor& c) { return c.read_u64() == 128u; }},
        {"300", [](Bytes& o) { ve_collab::write_varint(o, 300); }, {0xac, 0x02},
         [](Cursor& c) { return c.read_u64() == 300u; }},
        {"u64 max", [](Bytes& o) { ve_collab::write_varint(o, std::numeric_limits<std::uint64_t>::max()); },
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
         [](Cursor& c) { return c.read_u64() == std::numeric_limits<std::uint64_t>::max(); }},
        {"port 65535", [](Bytes& o) { ve_collab::write_varint(o, 65535); }, {0xff, 0xff, 0x03},
         [](Cursor& c) { return c.read_u16() == std::uint16_t{65535}; }},
        {"u32 max", [](Bytes& o) { ve_collab::write_varint(o, 0xffffffffu); }, {0xff, 0xff, 0xff, 0xff, 0x0f},
         [](Cursor& c) { return c.read_u32() == 0xffffffffu; }},
        {"minus one", [](Bytes& o) { ve_collab::write_i64(o, -1); }, {0x01},
         [](Cursor& c) { return c.read_i64() == -1; }},
        {"i64 minimum", [](Bytes& o) { ve_collab::write_i64(o, std::numeric_limits<std::int64_t>::min()); },
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
         [](Cursor& c) { return c.read_i64() == std::numeric_limits<std::int64_t>::min(); }},
        {"i64 maximum", [](Bytes& o) { ve_collab::write_i64(o, std::numeric_limits<std::int64_t>::max()); },
         {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
         [](Cursor& c) { return c.read_i64() == std::numeric_limits<std::int64_t>::max(); }},
        {"127.0.0.1:80", [&](Bytes& o) { ve_collab::write_socket_addr(o, local80); },
         {0x00, 0x7f, 0x00, 0x00, 0x01, 0x50}, [&](Cursor& c) { return c.read_socket_addr() == local80; }},
        {"127.0.0.1:8080", [&](Bytes& o) { ve_collab::write_socket_addr(o, local8080); },
         {0x00, 0x7f, 0x00, 0x00, 0x01, 0x90, 0x3f}, [&](Cursor& c) { return c.read_socket_addr() == local8080; }},
        {"[::1]:1", [](Bytes& o) { ve_collab::write_socket_addr(o, SocketAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1)); },
         {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01},
         [](Cursor& c) { return c.read_socket_addr() == SocketAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1); }},
        {"text", [](Bytes& o) { ve_collab::write_string(o, "Demo Cut"); },
         {0x08, 'D', 'e', 'm', 'o', ' ', 'C', 'u', 't'}, [](Cursor& c) { return c.read_string() == std::string("Demo Cut"); }},
        {"byte string list",
         [](Bytes& o) {
             // A list is its count followed by the elements, written here by hand; each byte
             // string then brings its own length.
             ve_collab::write_varint(o, 2);
             ve_collab::write_byte_string(o, Bytes{0xff});
             ve_collab::write_byte_string(o, Bytes{});
         },
         {0x02, 0x01, 0xff, 0x00},
         [](Cursor& c) { return c.read_byte_string_list() == std::vector<Bytes>{{0xff}, {}}; }},
        {"fixed array", [](Bytes& o) { ve_collab::write_array(o, Bytes{1, 2, 3}); }, {1, 2, 3},
         [](Cursor& c) { return c.read_array<3>() == std::array<std::uint8_t, 3>{1, 2, 3}; }},
    };
    for (const EncodingRow& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out;
        row.write(out);
        EXPECT_EQ(out, row.expected);
        Bytes padded = out;
        padded.push_back(0xee);  // trailing bytes are never examined
        Cursor c(padded);
        EXPECT_TRUE(row.read_back(c));
        // Just the padding byte is left, so the reader took neither too few nor too many bytes.
        EXPECT_EQ(c.remaining(), 1u);
    }
}

TEST(RecordCodec, AcceptsLongerVarintFormsWithinTheWidth) {
    struct Row {
        Bytes bytes;
        ve_collab::VarintWidth width;
        std::uint64_t value;
    };
    // A varint may be padded with empty groups as long as it stays within the bytes its width
    // allows: three for 16 bits, five for 32 and ten for 64. In the third row ff supplies 127 and
    // the four bytes after it add nothing.
    const Row rows[] = {
        {{0x80, 0x00}, ve_collab::VarintWidth::Bits16, 0},
        {{0x80, 0x80, 0x00}, ve_collab::VarintWidth::Bits16, 0},
        {{0xff, 0x80, 0x80, 0x80, 0x00}, ve_collab::VarintWidth::Bits32, 127},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, ve_collab::VarintWidth::Bits64, 0},
    };
    for (const Row& r : rows) {
        Cursor c(r.bytes);
        auto v = c.read_varint(r.width);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, r.value);
        // The padding belongs to the number, so the cursor must end up behind it.
        EXPECT_EQ(c.remaining(), 0u);
    }
}

TEST(RecordCodec, ReaderFailuresGiveTheirKindAndText) {
    struct Row {
        const char* name;
        Bytes input;
        std::function<EncodingErrorKind(Cursor&)> read;
        EncodingErrorKind kind;
        const char* text;
    };
    auto err = [](auto result) {
        EXPECT_FALSE(result.has_value());
        return result.has_value() ? EncodingErrorKind::InvalidValue : result.error().kind;
    };
    // The last byte of a full-length varint has room for just the top bits: one bit in the tenth
    // byte of a u64 (02 would be bit 64), two in the third of a u16 (04 would be bit 16) and four
    // in the fifth of a u32 (10 would be bit 32). A string's length is checked before its text, so
    // three bad bytes under a length of 5 count as input that ended early, not as invalid UTF-8.
    const std::vector<Row> rows = {
        {"ten-byte u64 ending 02", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02},
         [&](Cursor& c) { return err(c.read_u64()); }, EncodingErrorKind::OverlongVarint,
         "varint does not terminate within its width"},
        {"eleven-byte u64", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         [&](Cursor& c) { return err(c.read_u64()); }, EncodingErrorKind::OverlongVarint,
         "varint does not terminate within its width"},
        {"three-byte u16 ending 04", {0xff, 0xff, 0x04}, [&](Cursor& c) { return err(c.read_u16()); },
         EncodingErrorKind::OverlongVarint, "varint does not terminate within its width"},
        {"five-byte u32 ending 10", {0xff, 0xff, 0xff, 0xff, 0x10}, [&](Cursor& c) { return err(c.read_u32()); },
         EncodingErrorKind::OverlongVarint, "varint does not terminate within its width"},
        {"varint cut off", {0x80}, [&](Cursor& c) { return err(c.read_u64()); }, EncodingErrorKind::UnexpectedEnd,
         "Hit the end of buffer, expected more data"},
        {"option tag 02", {0x02, 0x00},
         [&](Cursor& c) { return err(c.read_option([](Cursor& x) { return x.read_string(); })); },
         EncodingErrorKind::InvalidOptionTag, "Found an Option discriminant that wasn't 0 or 1"},
        {"socket address variant 02", {0x02, 127, 0, 0, 1, 80}, [&](Cursor& c) { return err(c.read_socket_addr()); },
         EncodingErrorKind::InvalidValue, "invalid value while deserializing"},
        {"IPv6 address cut off", {0x01, 0, 0, 0}, [&](Cursor& c) { return err(c.read_socket_addr()); },
         EncodingErrorKind::UnexpectedEnd, "Hit the end of buffer, expected more data"},
        {"length 5 with 3 bytes left", {0x05, 'a', 'b', 'c'}, [&](Cursor& c) { return err(c.read_string()); },
         EncodingErrorKind::UnexpectedEnd, "Hit the end of buffer, expected more data"},
        {"length 5 with 3 bad bytes left", {0x05, 0xff, 0xff, 0xff}, [&](Cursor& c) { return err(c.read_string()); },
         EncodingErrorKind::UnexpectedEnd, "Hit the end of buffer, expected more data"},
        {"five bytes holding ff", {0x05, 'a', 'b', 0xff, 'c', 'd'}, [&](Cursor& c) { return err(c.read_string()); },
         EncodingErrorKind::InvalidUtf8, "Tried to parse invalid utf-8"},
        {"byte string cut off", {0x04, 1, 2}, [&](Cursor& c) { return err(c.read_byte_string()); },
         EncodingErrorKind::UnexpectedEnd, "Hit the end of buffer, expected more data"},
        {"second list element cut off", {0x02, 0x01, 0xaa, 0x03, 0xbb},
         [&](Cursor& c) { return err(c.read_byte_string_list()); }, EncodingErrorKind::UnexpectedEnd,
         "Hit the end of buffer, expected more data"},
        {"array cut off", {1, 2, 3}, [&](Cursor& c) { return err(c.read_array<4>()); },
         EncodingErrorKind::UnexpectedEnd, "Hit the end of buffer, expected more data"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Cursor c(row.input);
        EXPECT_EQ(row.read(c), row.kind);
        // The text depends on the kind alone, so it can be checked on an error built here.
        EXPECT_EQ(ve_collab::EncodingError{row.kind}.text(), row.text);
    }
}

TEST(RecordCodec, HostileCountsReserveNothing) {
    Bytes input;
    // The same number serves as a list count in two readers and as a byte length in the third.
    ve_collab::write_varint(input, 1'000'000'000);
    // Ten zero bytes are valid data for a while: ten empty byte strings, or one IPv4 address of
    // six bytes and part of a second. The input still runs out long before the count is reached.
    input.insert(input.end(), 10, 0x00);
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        // A new watch for each reader, started after the input is built, so that the buffer's own
        // growth is not measured.
        ve_collab_test::AllocationWatch watch;
        Cursor c(input);
        EncodingErrorKind kind{};
        // Asking for the error without a check relies on the read failing, as it must with this
        // input.
        if (which == 0) kind = c.read_byte_string_list().error().kind;
        if (which == 1) kind = c.read_socket_addr_list().error().kind;
        if (which == 2) kind = c.read_byte_string().error().kind;
        EXPECT_EQ(kind, EncodingErrorKind::UnexpectedEnd);
        // 64 KiB leaves room for small allocations, while space for a billion elements of even one
        // byte would go far beyond it.
        EXPECT_LE(watch.largest(), 64u * 1024);
    }
}

TEST(RecordCodec, ReservationFollowsTheOneMebibyteRule) {
    // The arguments are the claimed count, the bytes left and the size of an element in memory. An
    // element takes at least one byte of input, so a count above the bytes left (11 against 10)
    // can't be true and reserves nothing.
    EXPECT_EQ(ve_collab::reservation(1'000'000'000, 10, 1), 0u);
    EXPECT_EQ(ve_collab::reservation(11, 10, 1), 0u);
    EXPECT_EQ(ve_collab::reservation(10, 10, 24), 10u);
    // A plausible count is still held to 1 MiB of memory: 1,048,576 / 1 here, 1,048,576 / 24 =
    // 43,690 for Bytes and 1,048,576 / 32 = 32,768 for addresses. The middle figure holds where
    // sizeof(Bytes) is 24, as is usual on 64-bit platforms.
    EXPECT_EQ(ve_collab::reservation(5'000'000, 5'000'000, 1), 1'048'576u);
    EXPECT_EQ(ve_collab::reservation(5'000'000, 5'000'000, sizeof(Bytes)), 43'690u);
    EXPECT_EQ(ve_collab::reservation(5'000'000, 5'000'000, ve_collab::socket_address_element_size), 32'768u);
}

TEST(RecordCodec, GenericListReaderReadsRecordsOfTheCallersType) {
    struct Entry {
        std::uint64_t size;
        std::string name;
    };
    // The bytes are 02, then ac 02 and 05 "a.mov", then 00 and 00; the second record is as small
    // as this type can get, two bytes.
    Bytes out;
    ve_collab::write_varint(out, 2);
    ve_collab::write_varint(out, 300);
    ve_collab::write_string(out, "a.mov");
    ve_collab::write_varint(out, 0);
    ve_collab::write_string(out, "");
    Cursor c(out);
    // The size passed is that of an element in memory, not in the input. The return type has to be
    // spelled out, because the lambda returns both errors and an Entry and no common type could be
    // deduced.
    auto list = c.read_list(sizeof(Entry), [](Cursor& x) -> ve_collab::Decoded<Entry> {
        auto size = x.read_u64();
        // Stops at the first failed field and passes its error on; reading further would
        // dereference a result that has no value. The fields must be read in the order they were
        // written, as the bytes carry no names.
        if (!size.has_value()) return ve_core::unexpected(size.error());
        auto name = x.read_string();
        if (!name.has_value()) return ve_core::unexpected(name.error());
        return Entry{*size, *name};
    });
    ASSERT_TRUE(list.has_value());
    // Checked with ASSERT because the lines below index both elements.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].size, 300u);
    EXPECT_EQ((*list)[0].name, "a.mov");
    EXPECT_EQ((*list)[1].name, "");
}

TEST(SocketAddressText, ParsesAndPrintsBothFamilies) {
    auto v4 = SocketAddress::parse("127.0.0.1:8080");
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(*v4, SocketAddress::v4({127, 0, 0, 1}, 8080));
    EXPECT_EQ(v4->to_string(), "127.0.0.1:8080");
    auto v6 = SocketAddress::parse("[::1]:443");
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->to_string(), "[::1]:443");
    // Refused are a missing or empty port, a port above 65535, an IPv6 address without its
    // brackets, a port that is not a number, and a host name, which is not looked up.
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "::1:80", "[::1]:x", "host:80"}) {
        EXPECT_FALSE(SocketAddress::parse(bad).has_value()) << bad;
    }
}

}  // namespace
