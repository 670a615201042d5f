#pragma once
// Reading and changing a counter container: a 64-bit float total that peers change by
// increments. Attached, every increment joins the document's pending transaction;
// detached, the handler keeps its own total until it is inserted into a document, and
// from then on reads and writes the counter it was copied into.
//
// Totals are summed in the order a peer applies the increments: integers (and
// multiples of 2^-k) within ±2^53 sum exactly on every peer; other fractions can
// differ in the last bit between delivery orders.
#include <memory>
#include <optional>

#include "vesk/document/handler/attached_handler.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk {

class Handler;

struct DetachedCounterContent {
    double value = 0.0;
};

class CounterHandler {
public:
    using Detached = DetachedState<DetachedCounterContent>;

    explicit CounterHandler(AttachedHandler attached) : attached_(std::move(attached)) {}
    static CounterHandler new_detached_state();

    bool is_attached() const noexcept { return attached_.has_value(); }
    const std::optional<AttachedHandler>& attached() const noexcept { return attached_; }
    ContainerID id() const;
    // Where a detached counter was inserted (none for an attached one or one never inserted).
    std::optional<AttachedHandler> attached_copy() const;

    // A Double: the container's total (0.0 before any increment), or a detached total.
    Result<VeskValue> get_value() const;

    // Adds `delta` (a finite number) to the total; one counter op when attached.
    Result<void> increment(double delta);
    Result<void> decrement(double delta) { return increment(-delta); }
    Result<void> increment_with_txn(Transaction& txn, double delta);
    Result<void> decrement_with_txn(Transaction& txn, double delta) { return increment_with_txn(txn, -delta); }

    // Copies this counter's total into `new_id` as one increment (also of 0.0); a
    // detached source then stands for the new counter.
    Result<CounterHandler> attach(Transaction& txn, const AttachedHandler& parent, const ContainerID& new_id) const;
    Handler to_handler() const;

private:
    explicit CounterHandler(std::shared_ptr<Detached> d) : detached_(std::move(d)) {}

    std::optional<AttachedHandler> attached_;
    std::shared_ptr<Detached> detached_;
};

}  // namespace vesk
