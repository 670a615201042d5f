#pragma once
// The live value of one counter container: a running total changed only by increments.
#include <cstddef>

#include "vesk/history/change/op.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class CounterState {
public:
    explicit CounterState(ContainerIdx idx, double value = 0.0) : idx_(idx), value_(value) {}

    ContainerIdx idx() const noexcept { return idx_; }
    double value() const noexcept { return value_; }
    VeskValue get_value() const { return VeskValue(value_); }
    bool is_state_empty() const noexcept { return false; }
    bool contains_child(const ContainerID&) const noexcept { return false; }

    // A local increment; any other content is a fatal stop.
    void apply_local_op(const RawOpContent& content);
    // A counter diff: the amount to add.
    void apply_diff(double increment) noexcept { value_ += increment; }
    // The whole value as the increment from zero.
    double to_diff() const noexcept { return value_; }

    // The value part: 8 bytes, little-endian IEEE double. There is no state part.
    void encode(ByteVec& out) const;
    // DecodeError("Decode counter value failed") when fewer than 8 bytes are given.
    static Result<double> decode_value(ByteSpan value_part);
    static Result<CounterState> decode(ContainerIdx idx, ByteSpan value_part);

private:
    ContainerIdx idx_;
    double value_;
};

}  // namespace vesk
