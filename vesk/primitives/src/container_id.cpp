/*
 * Encodes container ids as bytes, decodes them with checks, and prints them. The top bit of the
 * first byte picks the form: clear for a normal id of fixed size, set for a root id with its name.
 * The low seven bits hold the type code in both, and the writer and reader must agree on this
 * layout.
 */
#include "vesk/primitives/container_id.hpp"

#include <string_view>

#include <fmt/format.h>

#include "ve_core/debug_string.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {

void write_container_id_bytes(ByteVec& out, const ContainerID& id) {
    if (id.is_normal()) {
        // The layout is one type byte, eight of peer and four of counter, lowest byte first, 13 in
        // all; peer 0x0102 is written as 02 01 and six zeros.
        out.push_back(static_cast<std::uint8_t>(id.get_type().to_code() & 0x7F));
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(id.peer() >> (8 * i)));
        // The unsigned cast makes a negative counter shift out as its two's-complement bytes.
        auto c = static_cast<std::uint32_t>(id.counter());
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
        return;
    }
    std::string_view name = id.name().as_str();
    out.push_back(static_cast<std::uint8_t>(0x80u | id.get_type().to_code()));
    write_uleb128(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
}

ByteVec container_id_to_bytes(const ContainerID& id) {
    ByteVec out;
    out.reserve(13);
    write_container_id_bytes(out, id);
    return out;
}

ve_core::expected<ContainerID, VeskError> container_id_from_bytes(ByteSpan bytes) {
    auto bad = [] { return fail(VeskError::decode_error("Invalid container id bytes")); };
    if (bytes.empty()) return bad();
    std::uint8_t t = bytes[0];
    ContainerType type = ContainerType::from_code(static_cast<std::uint8_t>(t & 0x7F));
    if ((t & 0x80) == 0) {
        // Longer input passes, as only the first 13 bytes are read.
        if (bytes.size() < 13) return bad();
        std::uint64_t peer = 0;
        // Reading from the highest byte down undoes the writer's order.
        for (int i = 7; i >= 0; --i) peer = (peer << 8) | bytes[static_cast<std::size_t>(1 + i)];
        std::uint32_t c = 0;
        for (int i = 3; i >= 0; --i) c = (c << 8) | bytes[static_cast<std::size_t>(9 + i)];
        return ContainerID::normal(peer, static_cast<Counter>(c), type);
    }
    ByteSpan rest = bytes.subspan(1);
    auto len = read_uleb128(rest);
    // The code counts on read_uleb128 having moved rest past the length, so the name must fit in
    // what is left.
    if (!len || *len > rest.size()) return bad();
    std::string_view name(reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(*len));
    if (!ve_core::utf8::is_valid(name)) return bad();
    return ContainerID::root(InternalString(name), type);
}

std::string to_string(const ContainerID& id) {
    if (id.is_root()) {
        return fmt::format("cid:root-{}:{}", id.name().as_str(), to_string(id.get_type()));
    }
    return fmt::format("cid:{}:{}", to_string(id.id()), to_string(id.get_type()));
}

std::string debug_string(const ContainerID& id) {
    if (id.is_root()) {
        return fmt::format("Root({} {})", ve_core::debug_quote(id.name().as_str()), debug_string(id.get_type()));
    }
    return fmt::format("Normal({} {}@{})", debug_string(id.get_type()), id.counter(), id.peer());
}

std::string debug_string(const std::vector<ContainerID>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_string(ids[i]);
    }
    out += "]";
    return out;
}

}  // namespace vesk
