/*
 * Checks who hears of a committed batch, and in what order. Most tests edit and commit through a
 * VeskDoc; two hand a batch built by batch_of straight to an EventObserver, which needs no
 * document. Subscribers of a container, who also hear of its children, are called before those of
 * the whole document. A commit made inside a callback queues its batch behind the running one,
 * while a delivery from another thread waits for the running callbacks of the same key.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../txn/txn_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// The container names of an event, in order.
std::string names(const SubscriberEvent& e) {
    std::string out;
    for (const ContainerEvent* c : e.events) {
        if (!out.empty()) out += ",";
        // The name is read from root containers alone; all others appear as "child", so a map and
        // its list give "m,child".
        out += c->id.is_root() ? std::string(c->id.name().as_str()) : "child";
    }
    return out;
}

TEST(Observer, AParentHearsOfItsChildInOneEvent) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    const ContainerID child = ContainerID::normal(doc.peer_id(), 0, ContainerType::List);
    ASSERT_TRUE(map_set(doc, m, "c", VeskValue(child)).has_value());
    doc.commit();
    // The index can be looked up once the insert has made the child known to the arena. This setup
    // is committed before the subscriptions begin, so the callbacks hear just the edits below.
    const ContainerIdx c = *doc.inner().arena->find_idx(child);

    std::vector<std::string> parent_calls;
    std::vector<std::string> root_calls;
    Subscription p = doc.subscribe(ContainerID::root(InternalString("m"), ContainerType::Map), [&](const SubscriberEvent& e) {
        ASSERT_TRUE(e.current_target.has_value());
        EXPECT_TRUE(e.current_target->is_root());
        parent_calls.push_back(names(e));
    });
    Subscription r = doc.subscribe_root([&](const SubscriberEvent& e) {
        EXPECT_FALSE(e.current_target.has_value());
        root_calls.push_back(names(e));
    });
    ASSERT_TRUE(map_set(doc, m, "x", VeskValue(1)).has_value());
    ASSERT_TRUE(list_insert(doc, c, 0, {VeskValue(1)}).has_value());
    doc.commit();
    // Two edits in one commit make one event: the parent hears of itself and its child together,
    // not once for each.
    EXPECT_EQ(parent_calls, std::vector<std::string>{"m,child"});
    EXPECT_EQ(root_calls, std::vector<std::string>{"m,child"});
}

DocEvent batch_of(DocArena& arena, std::initializer_list<ContainerIdx> idxs) {
    DocEvent e;
    for (ContainerIdx idx : idxs) e.containers.push_back(ContainerEvent{*arena.idx_to_id(idx), idx, EventDiff::counter(1), {}, false});
    return e;
}

TEST(Observer, WithoutSubscribersNothingIsCalled) {
    auto arena = std::make_shared<DocArena>();
    const ContainerIdx a = *arena->id_to_idx(ContainerID::root(InternalString("a"), ContainerType::Counter));
    EventObserver observer(arena);
    int calls = 0;
    {
        Subscription s = observer.subscribe(SubscriptionKey::of(a), [&](const SubscriberEvent&) { ++calls; });
    }
    EXPECT_TRUE(observer.is_empty());
    observer.emit(batch_of(*arena, {a}));
    EXPECT_EQ(calls, 0);
}

// Each committed batch as the root subscriber sees it; the first delivery of `a`
// commits `extra` more batches into `b`.
struct Nested {
    // The callbacks hold this, so a Nested must stay where it was built. The subscriptions are
    // declared after doc and seen and are therefore destroyed before them, which keeps a callback
    // from writing to a vector that is gone.
    VeskDoc doc = VeskDoc::make();
    ContainerIdx a = ContainerIdx::from_raw(0);
    ContainerIdx b = ContainerIdx::from_raw(0);
    std::vector<std::string> seen;  // "root:<names>" and "a:<names>"
    Subscription sa, sr;
    int extra;

    explicit Nested(int extra_commits, bool subscribe_a = true) : extra(extra_commits) {
        doc.start_auto_commit();
        a = root_of(doc, "a", ContainerType::Map);
        b = root_of(doc, "b", ContainerType::Map);
        if (subscribe_a) {
            sa = doc.subscribe(ContainerID::root(InternalString("a"), ContainerType::Map), [this](const SubscriberEvent& e) {
                seen.push_back("a:" + names(e));
                for (int i = 0; i < extra; ++i) {
                    ASSERT_TRUE(map_set(doc, b, "k", VeskValue(i)).has_value());
                    doc.commit();
                }
                // Cleared so that just the first delivery of a commits extra batches. The loop
                // gets here before those batches go out, because each nested commit queues its
                // batch and returns.
                extra = 0;
            });
        }
        sr = doc.subscribe_root([this](const SubscriberEvent& e) { seen.push_back("root:" + names(e)); });
    }
};

TEST(Observer, ACommitInsideACallbackIsDeliveredAfterTheRunningBatch) {
    Nested n(1);
    ASSERT_TRUE(map_set(n.doc, n.a, "k", VeskValue(1)).has_value());
    n.doc.commit();
    // The commit into b returns inside the callback with its batch queued. The whole-document
    // subscriber first hears of a, then the queued batch goes out; b has no subscriber of its own,
    // so it adds one line, not two.
    EXPECT_EQ(n.seen, (std::vector<std::string>{"a:a", "root:a", "root:b"}));
}

TEST(Observer, BatchesQueuedInOneDeliveryGoOutInOrder) {
    Nested n(2);
    ASSERT_TRUE(map_set(n.doc, n.a, "k", VeskValue(1)).has_value());
    n.doc.commit();
    // The two commits into b stay two batches and are not merged into one.
    EXPECT_EQ(n.seen, (std::vector<std::string>{"a:a", "root:a", "root:b", "root:b"}));
    // The queue is empty afterwards: the next commit is delivered at once.
    n.seen.clear();
    ASSERT_TRUE(map_set(n.doc, n.b, "k", VeskValue(9)).has_value());
    n.doc.commit();
    EXPECT_EQ(n.seen, (std::vector<std::string>{"root:b"}));
}

TEST(Observer, ANestedBatchOfUnsubscribedContainersWaitsForTheOuterOne) {
    // `b` has no container subscriber: the whole-document subscribers must still hear
    // of `a`'s batch first.
    Nested n(1);
    ASSERT_TRUE(map_set(n.doc, n.a, "k", VeskValue(1)).has_value());
    n.doc.commit();
    ASSERT_EQ(n.seen.size(), 3u);
    EXPECT_EQ(n.seen[1], "root:a");
    EXPECT_EQ(n.seen[2], "root:b");
}

TEST(Observer, AnotherThreadWaitsForTheRunningCallbacksOfAKey) {
    auto arena = std::make_shared<DocArena>();
    const ContainerIdx a = *arena->id_to_idx(ContainerID::root(InternalString("a"), ContainerType::Counter));
    EventObserver observer(arena);
    std::mutex mu;
    std::vector<std::string> log;
    std::promise<void> first_running;
    std::atomic<bool> first = true;
    Subscription s = observer.subscribe(SubscriptionKey::of(a), [&](const SubscriberEvent&) {
        // The exchange gives true to one call alone, which matters because setting the promise a
        // second time would throw.
        const bool is_first = first.exchange(false);
        {
            std::lock_guard lk(mu);
            log.push_back(is_first ? "first begins" : "second begins");
        }
        if (is_first) {
            first_running.set_value();
            // Gives the second delivery time to break in: if it did not wait, "second begins"
            // would land before "first ends". mu is free during the pause, so the log could record
            // that.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::lock_guard lk(mu);
        log.push_back(is_first ? "first ends" : "second ends");
    });
    std::thread t1([&] { observer.emit(batch_of(*arena, {a})); });
    first_running.get_future().wait();
    std::thread t2([&] { observer.emit(batch_of(*arena, {a})); });
    t1.join();
    t2.join();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins", "first ends", "second begins", "second ends"}));
}

TEST(Observer, ThreadsCommittingIntoEachOthersSubscribedContainersBothFinish) {
    auto run = std::async(std::launch::async, [] {
        for (int round = 0; round < 50; ++round) {
            VeskDoc doc = VeskDoc::make();
            doc.start_auto_commit();
            const ContainerIdx x = root_of(doc, "x", ContainerType::Map);
            const ContainerIdx y = root_of(doc, "y", ContainerType::Map);
            std::atomic<int> bounces{0};
            // The target is copied because the parameter is gone by the time the callback runs.
            auto bounce_into = [&](ContainerIdx target) {
                return [&, target](const SubscriberEvent&) {
                    // The first 20 calls commit into the other container and later ones return, so
                    // the exchange comes to an end.
                    if (bounces.fetch_add(1) >= 20) return;
                    // Helps callbacks of x and y to overlap, with each thread committing into the
                    // container the other is delivering for. If each then waited for the other's
                    // callbacks, neither would finish.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    (void)map_set(doc, target, "b", VeskValue(1));
                    doc.commit();
                };
            };
            Subscription sx = doc.subscribe(ContainerID::root(InternalString("x"), ContainerType::Map), bounce_into(y));
            Subscription sy = doc.subscribe(ContainerID::root(InternalString("y"), ContainerType::Map), bounce_into(x));
            std::thread t1([&] {
                (void)map_set(doc, x, "k", VeskValue(1));
                doc.commit();
            });
            std::thread t2([&] {
                (void)map_set(doc, y, "k", VeskValue(1));
                doc.commit();
            });
            t1.join();
            t2.join();
        }
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "deliveries wait on each other";
    // Passes on an exception thrown in the worker, which waiting alone would not show.
    run.get();
}

}  // namespace
}  // namespace vesk
