/*
 * Holds the callback that ends a subscription and makes sure it is handed out at most once.
 * Subscription runs it on unsubscribe, while release drops it unrun; both go through take, which
 * empties the slot under its lock.
 */
#include "vesk/document/events/subscription_slot.hpp"

#include <utility>

#include "ve_core/log.hpp"

namespace vesk {

std::shared_ptr<SubscriptionSlot> SubscriptionSlot::make(Callback callback) {
    return std::shared_ptr<SubscriptionSlot>(new SubscriptionSlot(std::move(callback)));
}

void SubscriptionSlot::release() {
    std::optional<Callback> taken = take();
    // `taken` is destroyed here, with the slot unlocked.
}

std::optional<SubscriptionSlot::Callback> SubscriptionSlot::take() {
    auto guard = callback_.lock();
    std::optional<Callback> out = std::move(*guard);
    // A moved-from optional still counts as filled, so without the reset a second take would hand
    // out a hollow callback.
    guard->reset();
    return out;
}

bool SubscriptionSlot::is_empty() { return !callback_.lock()->has_value(); }

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Assigning over an active subscription ends it first.
        unsubscribe();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

void Subscription::unsubscribe() noexcept {
    std::shared_ptr<SubscriptionSlot> slot = std::move(slot_);
    slot_.reset();
    if (!slot) return;
    try {
        std::optional<SubscriptionSlot::Callback> callback = slot->take();
        if (callback.has_value() && *callback) (*callback)();
    } catch (const std::exception& e) {
        // Runs from destructors: a broken invariant is reported, never thrown on.
        ve_core::log::logger("vesk::document").error("unsubscribing failed: {}", e.what());
    }
}

bool Subscription::is_active() const { return slot_ && !slot_->is_empty(); }

}  // namespace vesk
