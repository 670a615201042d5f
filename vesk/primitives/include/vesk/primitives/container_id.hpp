#pragma once
// The identity of a container: a root container named at the top of the document, or
// a normal container named by the operation that created it. Its byte form keys each
// container's stored state.
//   Normal: kind code (bit 7 clear), peer u64 little-endian, counter i32 little-endian (13 bytes)
//   Root:   0x80 + kind code, unsigned LEB128 name length, the UTF-8 name
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ve_core/expected.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_type.hpp"
#include "vesk/primitives/format.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

class VeskError;

class ContainerID {
public:
    static ContainerID root(InternalString name, ContainerType type) {
        return ContainerID(true, std::move(name), 0, 0, type);
    }
    static ContainerID normal(PeerID peer, Counter counter, ContainerType type) {
        return ContainerID(false, InternalString(), peer, counter, type);
    }
    static ContainerID normal(ID id, ContainerType type) { return normal(id.peer, id.counter, type); }

    bool is_root() const noexcept { return root_; }
    bool is_normal() const noexcept { return !root_; }
    // The root's name (empty for a normal id).
    const InternalString& name() const noexcept { return name_; }
    // The creating operation of a normal id (zero for a root).
    PeerID peer() const noexcept { return peer_; }
    Counter counter() const noexcept { return counter_; }
    ID id() const noexcept { return ID{peer_, counter_}; }
    ContainerType get_type() const noexcept { return type_; }

    friend bool operator==(const ContainerID&, const ContainerID&) = default;

private:
    ContainerID(bool root, InternalString name, PeerID peer, Counter counter, ContainerType type)
        : root_(root), type_(type), counter_(counter), peer_(peer), name_(std::move(name)) {}

    bool root_;
    ContainerType type_;
    Counter counter_;
    PeerID peer_;
    InternalString name_;
};

// The byte form above; room for 13 bytes up front, more for long root names.
ByteVec container_id_to_bytes(const ContainerID& id);
void write_container_id_bytes(ByteVec& out, const ContainerID& id);
// Never reads past its input. Empty input, a normal id shorter than 13 bytes, a bad or
// over-long name length, a length beyond the remaining bytes and a name that is not
// UTF-8 give DecodeError("Invalid container id bytes"). Bytes after a complete id are
// ignored.
ve_core::expected<ContainerID, VeskError> container_id_from_bytes(ByteSpan bytes);

// cid:root-project:Map, cid:7@12:List
std::string to_string(const ContainerID& id);
// Root("project" Map), Normal(List 7@12)
std::string debug_string(const ContainerID& id);
// [Normal(Map 0@1), Normal(Map 3@1)]
std::string debug_string(const std::vector<ContainerID>& ids);

}  // namespace vesk

VESK_FORMATTER(vesk::ContainerID);

template <>
struct std::hash<vesk::ContainerID> {
    std::size_t operator()(const vesk::ContainerID& id) const noexcept {
        std::size_t t = std::hash<vesk::ContainerType>{}(id.get_type());
        if (id.is_root()) return vesk::hash_mix(id.name().hash(), t);
        return vesk::hash_mix(id.peer(), (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.counter())) << 16) ^ t);
    }
};
