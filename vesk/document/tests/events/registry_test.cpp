/*
 * Checks the two parts that subscriptions rest on. A slot holds an unsubscribe callback that runs
 * at most once: ending the subscription runs it, releasing the slot drops it uncalled, and both
 * leave the slot empty. The registry keeps subscribers by key and calls them with each event
 * delivered to that key; one that answers false is dropped. An event delivered from inside a
 * callback is queued until the running one is done, and one from another thread waits its turn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesk/document/events/registry.hpp"
#include "vesk/document/events/subscription_slot.hpp"

namespace vesk {
namespace {

using Registry = SubscriberRegistry<int, std::string>;

TEST(SubscriptionSlots, ReleasingNeverCallsAndIsIdempotent) {
    int calls = 0;
    auto slot = SubscriptionSlot::make([&] { ++calls; });
    slot->release();
    slot->release();
    EXPECT_TRUE(slot->is_empty());
    EXPECT_FALSE(slot->take().has_value());
    EXPECT_EQ(calls, 0);

    auto empty = SubscriptionSlot::make({});
    empty->release();
    empty->release();
    EXPECT_EQ(calls, 0);
}

TEST(SubscriptionSlots, DroppingASubscriptionUnsubscribesOnce) {
    int calls = 0;
    auto slot = SubscriptionSlot::make([&] { ++calls; });
    {
        Subscription s(slot);
        EXPECT_TRUE(s.is_active());
    }
    EXPECT_EQ(calls, 1);
    // The first handle used up the callback when it went out of scope, so a second handle on the
    // same slot finds nothing to run.
    Subscription again(slot);
    again.unsubscribe();
    EXPECT_EQ(calls, 1);
}

TEST(SubscriptionSlots, ACallbackWhoseDestructorDropsItsOwnSubscriptionDoesNotDeadlock) {
    // slot -> callback -> owner -> subscription -> the same slot
    struct Owner {
        Subscription sub;
    };
    auto owner = std::make_shared<Owner>();
    auto slot = SubscriptionSlot::make([keep = owner] {});
    owner->sub = Subscription(slot);
    owner.reset();
    // After owner.reset() the callback alone keeps the owner alive. Destroying the callback ends
    // the subscription, which enters the same slot again, so the slot must not hold its lock at
    // that moment. The call runs on another thread so that the wait can time out.
    auto done = std::async(std::launch::async, [&] { slot->release(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(slot->is_empty());

    // The same through a registry dropping a subscriber that asked to leave.
    auto registry = Registry::make();
    auto holder = std::make_shared<Owner>();
    holder->sub = registry->subscribe(
        0, [](const std::string&) { return false; }, [keep = holder] {});
    std::weak_ptr<Owner> watch = holder;
    holder.reset();
    // Answering false makes the registry drop the subscriber together with the callable that holds
    // the owner, so the owner's own subscription is destroyed as part of the delivery. The expired
    // pointer below shows that the cycle is broken.
    auto delivered = std::async(std::launch::async, [&] { registry->deliver(0, "x"); });
    ASSERT_EQ(delivered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(registry->is_empty());
    EXPECT_TRUE(watch.expired());
}

TEST(Registry, SubscribersAreCalledInOrderAndThoseAnsweringFalseLeave) {
    auto registry = Registry::make();
    std::vector<std::string> log;
    Subscription a = registry->subscribe(0, [&](const std::string& e) {
        log.push_back("a" + e);
        return true;
    });
    Subscription b = registry->subscribe(0, [&](const std::string& e) {
        log.push_back("b" + e);
        return false;
    });
    EXPECT_FALSE(registry->is_empty());
    registry->deliver(0, "1");
    registry->deliver(0, "2");
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2"}));
    // b left by its answer, so its handle reads inactive although nobody called unsubscribe.
    EXPECT_FALSE(b.is_active());
    EXPECT_FALSE(registry->is_empty());  // a stays
    a.unsubscribe();
    EXPECT_TRUE(registry->is_empty());
}

TEST(Registry, EventsQueuedDuringADeliveryFollowInTheOrderQueued) {
    auto registry = Registry::make();
    std::vector<std::string> log;
    Subscription a = registry->subscribe(0, [&](const std::string& e) {
        log.push_back(e);
        if (e == "outer") {
            // Delivering to a key from inside its own callback queues the event and returns, so
            // "outer done" is logged before "first".
            registry->deliver(0, "first");
            registry->deliver(0, "second");
            log.push_back("outer done");
        }
        return true;
    });
    registry->deliver(0, "outer");
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "outer done", "first", "second"}));
}

TEST(Registry, SubscribingAndUnsubscribingDuringADelivery) {
    auto registry = Registry::make();
    std::vector<std::string> log;
    // a's callback holds late and b by reference and fills or ends them later, so both are
    // declared before a and outlive its subscription.
    Subscription late;
    Subscription b;
    Subscription a = registry->subscribe(0, [&](const std::string& e) {
        log.push_back("a" + e);
        if (e == "1") {
            late = registry->subscribe(0, [&](const std::string& x) {
                log.push_back("late" + x);
                return true;
            });
            b.unsubscribe();
        }
        return true;
    });
    b = registry->subscribe(0, [&](const std::string& e) {
        log.push_back("b" + e);
        return true;
    });
    registry->deliver(0, "1");
    registry->deliver(0, "2");
    // There is no "b1" because a removed b before its turn in the same delivery. late joined
    // during "1" and hears events from "2" on.
    EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "late2"}));
}

TEST(Registry, ADeliveryOnAnotherThreadStartsAfterTheRunningOneEnds) {
    auto registry = Registry::make();
    std::mutex mu;
    std::vector<std::string> log;
    std::promise<void> running;
    Subscription a = registry->subscribe(0, [&](const std::string& e) {
        {
            std::lock_guard lk(mu);
            log.push_back(e + " begins");
        }
        if (e == "first") {
            running.set_value();
            // Leaves time for the second thread to reach deliver, so that an overlap would show in
            // the log.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::lock_guard lk(mu);
        log.push_back(e + " ends");
        return true;
    });
    std::thread t1([&] { registry->deliver(0, "first"); });
    running.get_future().wait();
    std::thread t2([&] { registry->deliver(0, "second"); });
    t1.join();
    t2.join();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins", "first ends", "second begins", "second ends"}));
}

TEST(Registry, ConcurrentSubscribersAndDeliveries) {
    auto registry = Registry::make();
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                Subscription s = registry->subscribe(0, [&](const std::string&) {
                    ++calls;
                    return true;
                });
                registry->deliver(0, "e");
            }
        });
    }
    for (auto& t : threads) t.join();
    // Each of the 4 times 500 deliveries reaches at least the subscriber its own thread has just
    // added, hence 2000. Subscribers of other threads can add to that, so there is no exact count.
    EXPECT_GE(calls.load(), 2000);
    EXPECT_TRUE(registry->is_empty());
}

TEST(Registry, AThrowingSubscriberLeavesTheKeyUsable) {
    auto registry = Registry::make();
    int calls = 0;
    Subscription a = registry->subscribe(0, [&](const std::string& e) {
        ++calls;
        if (e == "bad") throw std::runtime_error("bad");
        return true;
    });
    // The exception reaches the caller of deliver. The next delivery shows that the throw neither
    // dropped the subscriber nor left the key marked as busy.
    EXPECT_THROW(registry->deliver(0, "bad"), std::runtime_error);
    registry->deliver(0, "good");
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vesk
