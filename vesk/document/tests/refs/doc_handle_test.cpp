#include "vesk/document/refs/doc_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "vesk/document/refs/config.hpp"
#include "vesk/document/refs/value_or_child.hpp"

namespace vesk {
namespace {

// The destructor writes to one of the counters, so they must outlive the object; the tests declare
// them before their handles, which makes them go last.
struct FakeDoc : DocLifecycle {
    std::atomic<int>* released;
    std::atomic<int>* destroyed;
    FakeDoc(std::atomic<int>* r, std::atomic<int>* d) : released(r), destroyed(d) {}
    ~FakeDoc() override { destroyed->fetch_add(1); }
    void on_last_handle_released() noexcept override {
        // Runs while the document is alive: nothing destroyed yet.
        if (destroyed->load() == 0) released->fetch_add(1);
    }
};

TEST(DocHandles, CountsCopiesAndReleasesOnce) {
    std::atomic<int> released{0};
    std::atomic<int> destroyed{0};
    DocHandle a = DocHandle::adopt(std::make_shared<FakeDoc>(&released, &destroyed));
    EXPECT_EQ(a.get()->handle_count(), 1u);
    {
        DocHandle b = a;
        // The move passes on b's count instead of adding one, so a and c make 2 and b is left
        // empty.
        DocHandle c = std::move(b);
        EXPECT_EQ(a.get()->handle_count(), 2u);
        EXPECT_FALSE(b);
        EXPECT_EQ(c, a);
    }
    EXPECT_EQ(released.load(), 0);
    DocWeak weak = a.downgrade();
    a.reset();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(DocHandles, WeakUpgradeAfterTheLastReleaseGivesNothing) {
    std::atomic<int> released{0};
    std::atomic<int> destroyed{0};
    // This shared pointer keeps the object alive without counting as a handle, so the count can
    // still be read as 0 after the reset.
    auto doc = std::make_shared<FakeDoc>(&released, &destroyed);
    DocHandle h = DocHandle::adopt(doc);
    DocWeak w = h.downgrade();
    {
        auto up = w.upgrade();
        ASSERT_TRUE(up.has_value());
        EXPECT_EQ(doc->handle_count(), 2u);
    }
    h.reset();
    EXPECT_EQ(released.load(), 1);
    // The object is still alive (held here) but its handles are gone for good.
    EXPECT_FALSE(w.upgrade().has_value());
    EXPECT_EQ(doc->handle_count(), 0u);
}

TEST(DocHandles, ConcurrentLastReleasesCommitOnce) {
    constexpr int kRounds = 10000;
    std::atomic<int> released{0};
    std::atomic<int> destroyed{0};
    DocHandle handles[2];
    // Three parties: the two workers and the main thread. They meet twice a round, first when the
    // new handles are stored, then when both are reset, so the handle array needs no lock.
    std::barrier sync(3);
    auto worker = [&](int i) {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();  // handles ready
            handles[i].reset();
            sync.arrive_and_wait();  // both released
        }
    };
    std::thread t0(worker, 0);
    std::thread t1(worker, 1);
    int bad_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        released = 0;
        destroyed = 0;
        handles[0] = DocHandle::adopt(std::make_shared<FakeDoc>(&released, &destroyed));
        handles[1] = handles[0];
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        // Tallied instead of asserted: returning from here would leave the workers waiting at the
        // barrier and the threads unjoined.
        if (released.load() != 1 || destroyed.load() != 1) ++bad_rounds;
    }
    t0.join();
    t1.join();
    EXPECT_EQ(bad_rounds, 0);
}

TEST(DocConfigCells, DefaultsAndSharing) {
    DocConfig config;
    EXPECT_EQ(config.merge_interval->load(), 1000);
    EXPECT_FALSE(config.record_timestamp->load());
    EXPECT_FALSE(config.detached_editing->load());
    EXPECT_FALSE(config.flag_b->load());
    EXPECT_EQ(*config.text_style_config->read(), nullptr);
    EXPECT_TRUE(config.hidden_empty_roots->read()->empty());
    DocConfig shared = config;
    shared.merge_interval->store(5);
    EXPECT_EQ(config.merge_interval->load(), 5);
}

TEST(ValueOrChildForms, DebugAndEquality) {
    std::atomic<int> released{0};
    std::atomic<int> destroyed{0};
    DocHandle h = DocHandle::adopt(std::make_shared<FakeDoc>(&released, &destroyed));
    const ContainerIdx idx = ContainerIdx::from_index_and_type(3, ContainerType::List);
    ValueOrChild child = ChildContainerRef{ContainerType::List, h, idx};
    ValueOrChild value = VeskValue(4);
    EXPECT_EQ(debug_string(child), "Child(ContainerIdx(List 3))");
    EXPECT_EQ(debug_string(value), "I64(4)");
    EXPECT_EQ(child, (ValueOrChild{ChildContainerRef{ContainerType::List, h, idx}}));
    EXPECT_NE(child, value);
    // One count is h and one is held by child; the temporary it was compared with has already
    // released its own.
    EXPECT_EQ(h.get()->handle_count(), 2u);
}

}  // namespace
}  // namespace vesk
