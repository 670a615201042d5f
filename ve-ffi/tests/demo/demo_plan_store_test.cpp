/*
 * Checks the plan store by itself, with no calls across the FFI and no network. Plans leave at
 * 7,200 seconds of age, or earliest created first once there are too many. Tests of age step a
 * manual clock or pass the time straight to evict_expired_plans, so none of them has to wait.
 * Plans are held by shared pointers, so one that was handed out stays usable after the store drops
 * it.
 */
#include "ve_ffi/demo/demo_plan_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace ve_ffi::demo {
namespace {

using std::chrono::seconds;

// The creation time is set by hand, which lets a test give a plan any age. The path serves as a
// mark to tell two plans apart.
PlanRef plan_at(std::chrono::steady_clock::time_point created, std::string repo = "/r") {
    auto p = std::make_shared<StoredPlan>();
    p->created = created;
    p->repo_path = std::move(repo);
    return p;
}

TEST(DemoPlanStore, PlansExpireAtTheirLifetime) {
    ve_core::ManualSteadyClock clock;
    DemoPlanStore store(clock);
    store.add("a", plan_at(clock.now()));
    clock.advance(seconds(7'199));
    EXPECT_NE(store.find("a"), nullptr);
    clock.advance(seconds(1));
    EXPECT_EQ(store.find("a"), nullptr);
    EXPECT_EQ(store.size(), 0u);
}

// Adding first trims the others to eleven, so the new plan makes twelve. A lookup trims only to
// twelve; with the stricter limit, finding p1 in a full store would drop it.
TEST(DemoPlanStore, AddingKeepsElevenOthersAndLookingUpKeepsTwelve) {
    ve_core::ManualSteadyClock clock;
    DemoPlanStore store(clock);
    // Plans made in the same instant leave in the order they came.
    for (int i = 1; i <= 12; ++i) store.add("p" + std::to_string(i), plan_at(clock.now()));
    EXPECT_EQ(store.size(), 12u);
    EXPECT_NE(store.find("p1"), nullptr);
    store.add("p13", plan_at(clock.now()));
    EXPECT_EQ(store.size(), 12u);
    EXPECT_EQ(store.find("p1"), nullptr);
    EXPECT_NE(store.find("p2"), nullptr);
    EXPECT_NE(store.find("p13"), nullptr);
}

TEST(EvictExpiredPlans, DropsTheEarliestCreatedFirst) {
    const std::chrono::steady_clock::time_point t0{};
    PlanMap plans;
    // Map order (by id) differs from age order.
    plans["a"] = PlanEntry{plan_at(t0 + seconds(30)), 0};
    plans["b"] = PlanEntry{plan_at(t0 + seconds(10)), 1};
    plans["c"] = PlanEntry{plan_at(t0 + seconds(20)), 2};
    for (int i = 0; i < 10; ++i) plans["z" + std::to_string(i)] = PlanEntry{plan_at(t0 + seconds(40 + i)), 3u + i};
    // Thirteen plans against a limit of twelve: only b, created at 10 s, goes. The next call
    // passes true to make room for one more, so the limit is eleven and c, at 20 s, follows.
    evict_expired_plans(plans, t0 + seconds(100), false);
    EXPECT_EQ(plans.size(), 12u);
    EXPECT_FALSE(plans.contains("b"));
    evict_expired_plans(plans, t0 + seconds(100), true);
    EXPECT_EQ(plans.size(), 11u);
    EXPECT_FALSE(plans.contains("c"));
    // The plan a, created at 30 s, expires too, so four of the eleven go and seven are left.
    evict_expired_plans(plans, t0 + seconds(7'200 + 42), false);
    // z0..z2 were created at 40..42 s: 7,200 s old or older.
    EXPECT_EQ(plans.size(), 7u);
    EXPECT_FALSE(plans.contains("z2"));
    EXPECT_TRUE(plans.contains("z3"));
}

TEST(DemoPlanStore, ReplacingNeverBringsADroppedPlanBack) {
    ve_core::ManualSteadyClock clock;
    DemoPlanStore store(clock);
    store.add("a", plan_at(clock.now(), "/old"));
    EXPECT_TRUE(store.replace_if_present("a", plan_at(clock.now(), "/new")));
    EXPECT_EQ(store.find("a")->repo_path, "/new");
    store.remove("a");
    store.remove("unknown");
    // A replacement for a missing id returns false and inserts nothing.
    EXPECT_FALSE(store.replace_if_present("a", plan_at(clock.now())));
    EXPECT_EQ(store.find("a"), nullptr);
}

TEST(DemoPlanStore, AHandedOutPlanOutlivesItsRemoval) {
    DemoPlanStore store;
    store.add("a", plan_at(store.now(), "/kept"));
    PlanRef held = store.find("a");
    store.remove("a");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->repo_path, "/kept");
}

TEST(DemoPlanStore, ConcurrentUseKeepsTheLimits) {
    DemoPlanStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                // The thread number keeps ids unique, so no thread removes another's plan.
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                store.add(id, plan_at(store.now()));
                (void)store.find(id);
                if (i % 3 == 0) store.remove(id);
            }
        });
    }
    for (auto& th : threads) th.join();
    // Removals can leave fewer than twelve, so only the upper bound is certain.
    EXPECT_LE(store.size(), 12u);
}

TEST(NextPlanId, ProcessIdThenConsecutiveCounter) {
    const std::string prefix = "demo-" + std::to_string(::getpid()) + "-";
    const std::string a = next_plan_id();
    const std::string b = next_plan_id();
    ASSERT_TRUE(a.starts_with(prefix));
    ASSERT_TRUE(b.starts_with(prefix));
    // The counter's start depends on earlier calls in the process, so only the step is checked.
    EXPECT_EQ(std::stoull(b.substr(prefix.size())), std::stoull(a.substr(prefix.size())) + 1);
}

}  // namespace
}  // namespace ve_ffi::demo
