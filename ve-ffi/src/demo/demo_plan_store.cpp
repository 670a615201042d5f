/*
 * Holds demo plans in memory by string id, in one process-wide store whose methods share a mutex.
 * Adding and finding first drop plans that are too old or over the cap; the other methods don't,
 * so size() may still count expired plans.
 */
#include "ve_ffi/demo/demo_plan_store.hpp"

#include <unistd.h>

#include <atomic>
#include <utility>

#include <fmt/format.h>

namespace ve_ffi::demo {

void evict_expired_plans(PlanMap& plans, std::chrono::steady_clock::time_point now, bool adding) {
    std::erase_if(plans, [&](const auto& item) {
        // The cast drops the fraction: an age of 59.9 s counts as 59 s.
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - item.second.plan->created);
        return age >= plan_lifetime;
    });
    // add() evicts before it inserts, so the map can end up one above this cap.
    const std::size_t cap = adding ? plans_kept_when_adding : plans_kept;
    while (plans.size() > cap) {
        auto oldest = plans.begin();
        for (auto it = plans.begin(); it != plans.end(); ++it) {
            const auto& a = it->second;
            const auto& b = oldest->second;
            // Plans created at the same instant go in the order they were added, lowest order
            // first.
            if (a.plan->created < b.plan->created || (a.plan->created == b.plan->created && a.order < b.order))
                oldest = it;
        }
        plans.erase(oldest);
    }
}

std::chrono::steady_clock::time_point DemoPlanStore::now() const {
    std::lock_guard lock(mutex_);
    return clock_->now();
}

void DemoPlanStore::add(std::string id, PlanRef plan) {
    std::lock_guard lock(mutex_);
    evict_expired_plans(plans_, clock_->now(), true);
    plans_.insert_or_assign(std::move(id), PlanEntry{std::move(plan), next_order_++});
}

PlanRef DemoPlanStore::find(std::string_view id) {
    std::lock_guard lock(mutex_);
    evict_expired_plans(plans_, clock_->now(), false);
    auto it = plans_.find(id);
    return it == plans_.end() ? nullptr : it->second.plan;
}

bool DemoPlanStore::replace_if_present(std::string_view id, PlanRef plan) {
    PlanRef previous;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = plans_.find(id);
    if (it == plans_.end()) return false;
    // The entry keeps its order number, and nothing is evicted here, so an expired plan not yet
    // dropped is still replaced.
    previous = std::exchange(it->second.plan, std::move(plan));
    return true;
}

void DemoPlanStore::remove(std::string_view id) {
    PlanRef previous;
    std::lock_guard lock(mutex_);
    auto it = plans_.find(id);
    if (it == plans_.end()) return;
    previous = std::move(it->second.plan);
    plans_.erase(it);
}

std::size_t DemoPlanStore::size() const {
    std::lock_guard lock(mutex_);
    return plans_.size();
}

void DemoPlanStore::clear() {
    // Locals are destroyed in reverse order, so the swapped-out plans are released after the mutex
    // is unlocked.
    PlanMap dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(plans_);
}

void DemoPlanStore::set_clock(const ve_core::SteadyClock& clock) {
    std::lock_guard lock(mutex_);
    // Only the address is kept: the clock must outlive its use here.
    clock_ = &clock;
}

DemoPlanStore& demo_plan_store() {
    static DemoPlanStore store;
    return store;
}

std::string next_plan_id() {
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough, as only distinct numbers matter; process 41 starts with
    // "demo-41-1".
    return fmt::format("demo-{}-{}", ::getpid(), counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

}  // namespace ve_ffi::demo
