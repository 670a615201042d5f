/*
 * Keeps a running sum as a double and stores it as eight bytes, lowest first. Local increments add
 * to the sum; decoding rebuilds it from the bytes and passes a failure on to the caller.
 */
#include "vesk/containers/map/counter_state.hpp"

#include <bit>
#include <cstdint>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

void CounterState::apply_local_op(const RawOpContent& content) {
    // Each step yields null on a mismatch, so the single check below catches every other kind of
    // content.
    const auto* stored = std::get_if<OpContent>(&content.v);
    const FutureContent* future = stored != nullptr ? stored->as_future() : nullptr;
    const CounterAdd* add = future != nullptr ? std::get_if<CounterAdd>(&future->v) : nullptr;
    if (add == nullptr) fatal("internal error: entered unreachable code: a counter state takes increments only");
    value_ += add->value;
}

void CounterState::encode(ByteVec& out) const {
    // Shifting the bit pattern gives the same bytes on any host: 1.0 ends in F0 3F.
    const auto bits = std::bit_cast<std::uint64_t>(value_);
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
}

Result<double> CounterState::decode_value(ByteSpan value_part) {
    // Bytes after the eighth are ignored.
    if (value_part.size() < 8) return ve_core::unexpected(VeskError::decode_error("Decode counter value failed"));
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) bits |= static_cast<std::uint64_t>(value_part[static_cast<std::size_t>(b)]) << (8 * b);
    return std::bit_cast<double>(bits);
}

Result<CounterState> CounterState::decode(ContainerIdx idx, ByteSpan value_part) {
    auto v = decode_value(value_part);
    if (!v.has_value()) return ve_core::unexpected(v.error());
    return CounterState(idx, *v);
}

}  // namespace vesk
