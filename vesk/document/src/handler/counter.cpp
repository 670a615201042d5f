/*
 * Implements a counter handler that works in two forms. An attached one records increments as ops
 * in a transaction and reads its total from the document state. A detached one keeps a running
 * total of its own until attach copies it into a document; from then on the old handle forwards to
 * that copy.
 */
#include "vesk/document/handler/counter.hpp"

#include <cmath>
#include <utility>

#include "vesk/document/handler/handler.hpp"

namespace vesk {

namespace {

// Run before any change, so a NaN or an infinity reaches neither the detached total nor an op.
Result<void> check_finite(double delta) {
    if (!std::isfinite(delta)) return fail(VeskError::arg_err("Counter increment must be a finite number"));
    return {};
}

Result<void> record_increment(Transaction& txn, const AttachedHandler& h, double delta) {
    return handler_detail::record_op(txn, h, RawOpContent(OpContent(CounterAdd{delta})),
                                     OpHint(OpHint::CounterAdd{delta}));
}

}  // namespace

CounterHandler CounterHandler::new_detached_state() { return CounterHandler(std::make_shared<Detached>()); }

ContainerID CounterHandler::id() const {
    if (attached_) return attached_->id;
    return handler_detail::detached_id(ContainerType::Counter);
}

// Gives nothing in two cases: the handler is attached itself and has no detached state, or its
// detached state has not been inserted yet.
std::optional<AttachedHandler> CounterHandler::attached_copy() const {
    if (!detached_) return std::nullopt;
    auto d = detached_->lock();
    return d->attached;
}

Handler CounterHandler::to_handler() const { return Handler(*this); }

Result<VeskValue> CounterHandler::get_value() const {
    if (attached_) return handler_detail::attached_value(*attached_);
    std::optional<AttachedHandler> target;
    {
        auto d = detached_->lock();
        if (!d->attached) return VeskValue(d->content.value);
        // The target is copied so that the detached lock can end with this block, before the
        // document is read.
        target = d->attached;
    }
    return handler_detail::attached_value(*target);
}

Result<void> CounterHandler::increment(double delta) {
    auto finite = check_finite(delta);
    if (!finite.has_value()) return finite;
    std::optional<AttachedHandler> target = attached_;
    if (!target) {
        auto d = detached_->lock();
        if (!d->attached) {
            // No op is recorded here; attach later writes the whole total as one.
            d->content.value += delta;
            return {};
        }
        target = d->attached;
    }
    return handler_detail::with_txn(target->inner(),
                                    [&](Transaction& txn) { return record_increment(txn, *target, delta); });
}

Result<void> CounterHandler::increment_with_txn(Transaction& txn, double delta) {
    auto finite = check_finite(delta);
    if (!finite.has_value()) return finite;
    if (attached_) return record_increment(txn, *attached_, delta);
    std::optional<AttachedHandler> target = attached_copy();
    if (!target) return fail(VeskError::misuse_detached_container("inner_state"));
    return record_increment(txn, *target, delta);
}

// Writes the source's current total into the new container as a single increment: a detached
// counter raised by 1.5 and then 2 arrives as one op of 3.5.
Result<CounterHandler> CounterHandler::attach(Transaction& txn, const AttachedHandler& parent,
                                              const ContainerID& new_id) const {
    if (new_id.get_type() != ContainerType::Counter) {
        fatal("called `Result::unwrap()` on an `Err` value: UnexpectedContainerType");
    }
    // The copy lives where `new_id` was created, which may be another document.
    auto target = AttachedHandler::make(new_id, parent.doc);
    if (!target.has_value()) return fail(target.error());
    CounterHandler h(std::move(*target));
    // An attached source is only read; it stays bound to its own container, and later increments
    // to it do not reach the copy.
    if (attached_) {
        auto value = get_value();
        if (!value.has_value()) return fail(value.error());
        const double* v = value->as_double();
        if (v == nullptr) fatal("called `Option::unwrap()` on a `None` value: a counter whose value is no Double");
        auto r = record_increment(txn, *h.attached_, *v);
        if (!r.has_value()) return fail(r.error());
        return h;
    }
    // Held to the end: a reader sees the detached total or the attached form, never half.
    auto d = detached_->lock();
    double value = d->content.value;
    if (d->attached) {
        // Inserted before: it stands for that counter, whose total is the one to copy.
        auto current = handler_detail::attached_value(*d->attached);
        if (!current.has_value()) return fail(current.error());
        if (const double* v = current->as_double()) value = *v;
    }
    auto r = record_increment(txn, *h.attached_, value);
    if (!r.has_value()) return fail(r.error());
    // Set only after the op was recorded, so a failed attach leaves the handle as it was. A second
    // insertion points the handle at the newest copy.
    d->attached = *h.attached_;
    return h;
}

}  // namespace vesk
