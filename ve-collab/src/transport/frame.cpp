/*
 * Turns a byte stream into protocol frames and frames back into bytes. A parse begins at the
 * frame's type byte and keeps nothing between calls, so after an incomplete result the caller
 * passes the same bytes again with more behind them. The outcome is a frame with the number of
 * bytes it used, a request for more, or a violation that further bytes cannot mend. The writers
 * append to the caller's buffer, with the fields in the order the parser reads them.
 */
#include "ve_collab/transport/frame.hpp"

#include <fmt/format.h>

#include "ve_core/utf8.hpp"

namespace ve_collab::transport {
namespace {

// A reader failure is either "wait for more bytes" or a broken frame.
template <typename Parse = FrameParse>
Parse failure(const EncodingError& e) {
    // Running out of input is the one error that more bytes can cure; other kinds condemn the
    // bytes already here.
    if (e.kind == EncodingErrorKind::UnexpectedEnd) return FrameIncomplete{};
    return FrameViolation{"malformed frame field"};
}

}  // namespace

// Succeeds as soon as the head is readable, even with no payload behind it, and leaves the payload
// check to the caller. The resulting head_size is the payload's offset from the type byte.
DataHeadParse parse_data_head(std::span<const std::uint8_t> input) {
    Cursor in(input);
    auto type_byte = in.read_byte();
    if (!type_byte.has_value()) return FrameIncomplete{};
    if (*type_byte != static_cast<std::uint8_t>(FrameType::Data)) return FrameViolation{"not a DATA frame"};
    DataHead head;
    auto id = in.read_u64();
    if (!id.has_value()) return failure<DataHeadParse>(id.error());
    auto length = in.read_u64();
    if (!length.has_value()) return failure<DataHeadParse>(length.error());
    // Tested on the 64-bit value before narrowing, so a huge length is refused at once instead of
    // being truncated or waited for.
    if (*length == 0 || *length > max_data_length) return FrameViolation{fmt::format("DATA length {}", *length)};
    head.id = *id;
    head.length = static_cast<std::size_t>(*length);
    head.head_size = in.position();
    return head;
}

FrameParse parse_frame(std::span<const std::uint8_t> input) {
    Cursor in(input);
    auto type_byte = in.read_byte();
    if (!type_byte.has_value()) return FrameIncomplete{};
    Frame f;
    f.type = static_cast<FrameType>(*type_byte);
    // Empty means the field was stored and parsing goes on; a value is the finished result that
    // parse_frame must return.
    auto read = [&](std::uint64_t& target) -> std::optional<FrameParse> {
        auto v = in.read_u64();
        if (!v.has_value()) return failure(v.error());
        target = *v;
        return std::nullopt;
    };
    switch (f.type) {
        case FrameType::OpenUni:
        case FrameType::OpenBi:
        case FrameType::Fin:
        case FrameType::FinAck:
            if (auto r = read(f.id)) return *r;
            break;
        case FrameType::Reset:
        case FrameType::Stop:
        case FrameType::Window:
            if (auto r = read(f.id)) return *r;
            if (auto r = read(f.value)) return *r;
            break;
        case FrameType::MaxStreams:
            if (auto r = read(f.id)) return *r;
            // Here the id field holds the stream kind, 0 for unidirectional and 1 for
            // bidirectional, matching write_max_streams.
            if (f.id > 1) return FrameViolation{"unknown stream kind"};
            if (auto r = read(f.value)) return *r;
            break;
        case FrameType::Data: {
            // Passes the whole input, not the cursor's remainder, because the head parser reads
            // the type byte itself.
            auto head = parse_data_head(input);
            if (auto* h = std::get_if<DataHead>(&head)) {
                // The subtraction cannot wrap, since the head was read from this input. With a
                // 3-byte head and length 100, 50 bytes leave 47 and the frame is incomplete; at
                // 103 it is complete and uses all 103.
                if (input.size() - h->head_size < h->length) return FrameIncomplete{};
                f.id = h->id;
                f.data = input.subspan(h->head_size, h->length);
                return ParsedFrame{std::move(f), h->head_size + h->length};
            }
            if (auto* v = std::get_if<FrameViolation>(&head)) return std::move(*v);
            return FrameIncomplete{};
        }
        case FrameType::Ping:
        case FrameType::Pong: {
            auto bytes = in.read_array<8>();
            if (!bytes.has_value()) return FrameIncomplete{};
            f.ping = *bytes;
            break;
        }
        case FrameType::Close: {
            if (auto r = read(f.value)) return *r;
            std::uint64_t length = 0;
            if (auto r = read(length)) return *r;
            // Checked before the reason's bytes are needed, so an oversized reason fails on its
            // length alone.
            if (length > max_close_reason) return FrameViolation{"close reason too long"};
            auto bytes = in.read_raw(static_cast<std::size_t>(length));
            if (!bytes.has_value()) return FrameIncomplete{};
            f.reason = ve_core::utf8::lossy({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
            break;
        }
        default:
            return FrameViolation{fmt::format("unknown frame type {:02x}", *type_byte)};
    }
    return ParsedFrame{std::move(f), in.position()};
}

void write_open(Bytes& out, bool bidi, std::uint64_t id) {
    write_id_frame(out, bidi ? FrameType::OpenBi : FrameType::OpenUni, id);
}

// Writes no payload: the caller must follow with exactly `length` bytes. The length is not checked
// here, though parse_data_head refuses zero and anything above max_data_length.
void write_data_head(Bytes& out, std::uint64_t id, std::size_t length) {
    out.push_back(static_cast<std::uint8_t>(FrameType::Data));
    write_varint(out, id);
    write_varint(out, length);
}

void write_id_frame(Bytes& out, FrameType type, std::uint64_t id) {
    out.push_back(static_cast<std::uint8_t>(type));
    write_varint(out, id);
}

void write_id_value_frame(Bytes& out, FrameType type, std::uint64_t id, std::uint64_t value) {
    write_id_frame(out, type, id);
    write_varint(out, value);
}

void write_max_streams(Bytes& out, bool bidi, std::uint64_t total) {
    write_id_value_frame(out, FrameType::MaxStreams, bidi ? 1 : 0, total);
}

void write_ping(Bytes& out, FrameType type, const std::array<std::uint8_t, 8>& payload) {
    out.push_back(static_cast<std::uint8_t>(type));
    write_array(out, payload);
}

void write_close(Bytes& out, std::uint64_t code, std::string_view reason) {
    // Shortened before encoding, because parse_frame treats a longer reason as a violation.
    reason = ve_core::utf8_prefix(reason, max_close_reason);
    out.push_back(static_cast<std::uint8_t>(FrameType::Close));
    write_varint(out, code);
    write_string(out, reason);
}

}  // namespace ve_collab::transport
