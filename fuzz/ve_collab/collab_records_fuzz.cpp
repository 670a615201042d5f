// Peer bytes into every record reader: the first byte picks the reader, the rest
// is its input. Nothing crashes, and every value read writes back to bytes that
// read the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_collab/record_codec.hpp"
#include "ve_core/invariant.hpp"

namespace {

// Reads one value, writes it to a fresh buffer and reads that back. Values are compared, not
// bytes, so an input that spells the same value differently or has bytes left over still passes.
template <typename Read, typename Write>
void round_trip(std::span<const std::uint8_t> input, Read read, Write write) {
    ve_collab::Cursor in(input);
    auto value = read(in);
    if (!value.has_value()) return;
    VE_INVARIANT(in.position() <= input.size(), "a reader ran past its input");
    ve_collab::Bytes out;
    write(out, *value);
    ve_collab::Cursor back(out);
    auto again = read(back);
    // The second read must use up its whole buffer, unlike the first: bytes left here mean the
    // writer put out more than the reader takes.
    VE_INVARIANT(again.has_value() && *again == *value && back.remaining() == 0, "record bytes do not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no byte to pick a reader, and size - 1 below would wrap to a huge length.
    if (size == 0) return 0;
    std::span<const std::uint8_t> input(data + 1, size - 1);
    using ve_collab::Bytes;
    using ve_collab::Cursor;
    // The remainder maps any first byte to a case: 23 gives 3, the signed reader. A new case needs
    // a larger divisor too, which changes the reader that existing inputs pick.
    switch (data[0] % 10) {
        case 0:
            // The three unsigned widths share write_varint, so they differ just in the read call.
            round_trip(input, [](Cursor& c) { return c.read_u16(); }, [](Bytes& o, std::uint16_t v) { ve_collab::write_varint(o, v); });
            break;
        case 1:
            round_trip(input, [](Cursor& c) { return c.read_u32(); }, [](Bytes& o, std::uint32_t v) { ve_collab::write_varint(o, v); });
            break;
        case 2:
            round_trip(input, [](Cursor& c) { return c.read_u64(); }, [](Bytes& o, std::uint64_t v) { ve_collab::write_varint(o, v); });
            break;
        case 3:
            round_trip(input, [](Cursor& c) { return c.read_i64(); }, [](Bytes& o, std::int64_t v) { ve_collab::write_i64(o, v); });
            break;
        case 4:
            round_trip(input, [](Cursor& c) { return c.read_string(); }, [](Bytes& o, const std::string& v) { ve_collab::write_string(o, v); });
            break;
        case 5:
            round_trip(input, [](Cursor& c) { return c.read_byte_string(); }, [](Bytes& o, const Bytes& v) { ve_collab::write_byte_string(o, v); });
            break;
        case 6:
            round_trip(input, [](Cursor& c) { return c.read_byte_string_list(); },
                       [](Bytes& o, const std::vector<Bytes>& v) {
                           // The count goes first, then the items in order, since the list reader
                           // must find them so.
                           ve_collab::write_varint(o, v.size());
                           for (const Bytes& b : v) ve_collab::write_byte_string(o, b);
                       });
            break;
        case 7:
            round_trip(input, [](Cursor& c) { return c.read_option([](Cursor& x) { return x.read_string(); }); },
                       [](Bytes& o, const std::optional<std::string>& v) {
                           // The tag is written even for an empty option; the string follows just
                           // when there is one.
                           ve_collab::write_option_tag(o, v.has_value());
                           if (v) ve_collab::write_string(o, *v);
                       });
            break;
        case 8:
            round_trip(input, [](Cursor& c) { return c.read_socket_addr_list(); },
                       [](Bytes& o, const std::vector<ve_collab::SocketAddress>& v) {
                           // Same layout as the byte string list: count, then each address.
                           ve_collab::write_varint(o, v.size());
                           for (const auto& a : v) ve_collab::write_socket_addr(o, a);
                       });
            break;
        case 9:
            round_trip(input, [](Cursor& c) { return c.read_array<32>(); },
                       [](Bytes& o, const std::array<std::uint8_t, 32>& v) { ve_collab::write_array(o, v); });
            break;
    }
    return 0;
}
