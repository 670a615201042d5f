#pragma once
// The plans kept between planning and synthesis, in memory for the life of the
// process. Each plan is an immutable shared value, so handing one out under the
// lock costs a reference count, never a copy of its sources.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/demo/component_sources.hpp"
#include "ve_brain/demo/director.hpp"
#include "ve_brain/demo/product_brief.hpp"
#include "ve_core/steady_clock.hpp"

namespace ve_ffi::demo {

struct StoredPlan {
    // As sent to the director: the caller's request and the reference lines merged in.
    ve_brain::demo::ProductBrief brief;
    std::vector<ve_brain::demo::Scene> scenes;
    std::vector<ve_brain::demo::ComponentFile> components;
    std::string repo_path;                      // canonical
    std::vector<std::string> reference_images;  // canonical, in the caller's order
    // Carried over by every copy; never refreshed.
    std::chrono::steady_clock::time_point created;
};

using PlanRef = std::shared_ptr<const StoredPlan>;

inline constexpr std::chrono::seconds plan_lifetime{7'200};
inline constexpr std::size_t plans_kept_when_adding = 11;
inline constexpr std::size_t plans_kept = 12;

struct PlanEntry {
    PlanRef plan;
    std::uint64_t order = 0;  // insertion order: the older of two plans stored in the same instant
};
using PlanMap = std::map<std::string, PlanEntry, std::less<>>;

// Drops plans 7,200 whole seconds old or older, then the oldest until at most 11
// (adding) or 12 remain. The caller holds the store's lock.
void evict_expired_plans(PlanMap& plans, std::chrono::steady_clock::time_point now, bool adding);

class DemoPlanStore {
public:
    explicit DemoPlanStore(const ve_core::SteadyClock& clock = ve_core::system_steady_clock()) : clock_(&clock) {}

    std::chrono::steady_clock::time_point now() const;

    // Evicts (adding), then stores `plan` under `id`.
    void add(std::string id, PlanRef plan);
    // Evicts, then looks `id` up; null when the store does not hold it.
    PlanRef find(std::string_view id);
    // Puts `plan` in place of the one stored under `id` when there still is one: a
    // plan dropped or evicted meanwhile stays dropped. No eviction.
    bool replace_if_present(std::string_view id, PlanRef plan);
    // No eviction; an unknown id is no error.
    void remove(std::string_view id);

    std::size_t size() const;
    void clear();
    // Tests step time through a clock of their own; it must outlive its use.
    void set_clock(const ve_core::SteadyClock& clock);

private:
    mutable std::mutex mutex_;
    const ve_core::SteadyClock* clock_;
    PlanMap plans_;
    std::uint64_t next_order_ = 0;
};

// The one store of the process, created on first use.
DemoPlanStore& demo_plan_store();

// "demo-{pid}-{n}", n from a process-wide counter starting at 1.
std::string next_plan_id();

}  // namespace ve_ffi::demo
