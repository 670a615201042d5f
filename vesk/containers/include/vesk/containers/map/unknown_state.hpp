#pragma once
// A container of a kind this build does not know. It is carried, never changed: the
// bytes that followed its record header are kept and written back as they were, so a
// newer peer's container survives a round trip through this build.
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class UnknownState {
public:
    explicit UnknownState(ContainerIdx idx) : idx_(idx) {}
    // Keeps the record's bytes after its header.
    static UnknownState decode(ContainerIdx idx, ByteSpan payload) {
        UnknownState s(idx);
        s.payload_.assign(payload.begin(), payload.end());
        return s;
    }

    ContainerIdx idx() const noexcept { return idx_; }
    const ByteVec& payload() const noexcept { return payload_; }
    VeskValue get_value() const { return VeskValue(); }
    bool is_state_empty() const noexcept { return false; }
    bool contains_child(const ContainerID&) const noexcept { return false; }

    // Nothing here can be edited: the error names why.
    Result<void> apply_local_op() const {
        return ve_core::unexpected(VeskError::unknown("cannot edit a container of unknown kind"));
    }
    // The only diff an unknown container receives carries nothing.
    void apply_diff() const noexcept {}

    // Writes back the bytes it was read from (nothing for a new one).
    void encode(ByteVec& out) const { out.insert(out.end(), payload_.begin(), payload_.end()); }

private:
    ContainerIdx idx_;
    ByteVec payload_;
};

}  // namespace vesk
