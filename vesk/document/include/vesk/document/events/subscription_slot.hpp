#pragma once
// The link between a subscription and the entry a registry keeps for it. The slot
// holds the subscription's way out (a callback that removes the entry); whoever drops
// first empties the slot, so the other side then finds nothing to do. Dropping a
// Subscription unsubscribes; the registry releases the slot when it drops the entry
// itself (a subscriber that asked to leave, a registry going away).
#include <functional>
#include <memory>
#include <optional>

#include "vesk/document/sync/plain_lock.hpp"

namespace vesk {

class SubscriptionSlot {
public:
    using Callback = std::function<void()>;

    static std::shared_ptr<SubscriptionSlot> make(Callback callback);

    // Empties the slot without calling the callback. The callback is destroyed after
    // the slot's lock is released, so a destructor that comes back to this slot (or
    // to the subscription that shares it) cannot deadlock.
    void release();
    // Takes the callback out (none once released or taken).
    std::optional<Callback> take();
    bool is_empty();

private:
    explicit SubscriptionSlot(Callback callback) : callback_(std::optional<Callback>(std::move(callback))) {}
    PlainMutex<std::optional<Callback>> callback_;
};

// Dropping it ends the subscription. Movable, not copyable.
class Subscription {
public:
    Subscription() noexcept = default;
    explicit Subscription(std::shared_ptr<SubscriptionSlot> slot) noexcept : slot_(std::move(slot)) {}
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { unsubscribe(); }

    // Ends the subscription now (later calls do nothing).
    void unsubscribe() noexcept;
    // Keeps the subscription for as long as its registry lives; this object no longer
    // controls it.
    void detach() noexcept { slot_.reset(); }
    // Still linked to a subscriber entry.
    bool is_active() const;

private:
    std::shared_ptr<SubscriptionSlot> slot_;
};

}  // namespace vesk
