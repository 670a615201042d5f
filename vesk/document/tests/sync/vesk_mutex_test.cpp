/*
 * Checks the ordered mutexes of a document: a thread may take them only in increasing kind, and a
 * group shared by the document's mutexes keeps a record for each thread of what it took last. A
 * guard remembers the record it found and puts it back on release, so guards have to be released
 * in reverse order. The tests cover refused orders, release out of order, poisoning by an unwind,
 * chained holds of several locks, the plain locks without an order, and a stress run over many
 * threads.
 */
#include "vesk/document/sync/vesk_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "vesk/document/sync/plain_lock.hpp"

namespace vesk {
namespace {

// The four ordered locks of one document.
struct FakeDoc {
    // Declared before the mutexes because members are initialised in this order and each mutex is
    // built from the group.
    std::shared_ptr<LockGroup> group = std::make_shared<LockGroup>();
    VeskMutex<int> txn{group, kLockTxn};
    VeskMutex<int> oplog{group, kLockOplog};
    VeskMutex<int> state{group, kLockState};
    VeskMutex<int> calc{group, kLockDiffCalculator};

    // The kinds run from 1 to 4; whatever is not 1, 2 or 3 gives calc, so callers have to stay in
    // that range.
    VeskMutex<int>& by_kind(int k) { return k == 1 ? txn : k == 2 ? oplog : k == 3 ? state : calc; }
};

// Runs f and returns the text of the FatalError it stopped with. If f finishes, the fixed text
// makes the caller's comparison fail visibly. Guards taken inside f are gone by the time this
// returns; other exceptions pass through.
std::string fatal_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no stop)";
}

// Renders a location the way the lock messages do, so expected texts can be built from the
// locations a test passed in.
std::string here(const ve_core::SourceLocation& l) { return fmt::format("{}:{}:{}", l.file, l.line, l.column); }

TEST(LockInfoText, BothForms) {
    EXPECT_EQ(to_string(LockInfo{}), "LockInfo(kind: 0, location: None)");
    // The function name "f" is part of the location but does not appear in the text.
    ve_core::SourceLocation loc{"file.cpp", "f", 12, 5};
    EXPECT_EQ(to_string(LockInfo{3, loc}), "LockInfo(kind: 3, location: file.cpp:12:5)");
}

TEST(VeskMutexOrder, FreshThreadTakesAnyKind) {
    FakeDoc doc;
    // Uses a new thread because the record belongs to a thread and this one has taken nothing yet.
    // Each guard ends with its loop pass, so every kind is taken with nothing held and last_info
    // is empty each time.
    std::thread([&] {
        EXPECT_EQ(doc.group->current_for_this_thread(), LockInfo{});
        for (int k = 1; k <= 4; ++k) {
            auto g = doc.by_kind(k).lock();
            EXPECT_EQ(g.last_info(), LockInfo{});
            EXPECT_EQ(doc.group->current_for_this_thread().kind, k);
        }
    }).join();
}

TEST(VeskMutexOrder, SameKindTwiceNamesBothCallers) {
    FakeDoc doc;
    const auto first = ve_core::SourceLocation::current();
    auto g = doc.state.lock(first);
    const auto second = ve_core::SourceLocation::current();
    const std::string text = fatal_text([&] { auto again = doc.state.lock(second); });
    EXPECT_EQ(text, "Locking order violation. Current lock: LockInfo(kind: 3, location: " + here(first) +
                        "), New lock: LockInfo(kind: 3, location: " + here(second) + ")");
    // The stop came before the inner mutex: the state lock is still ours and usable.
    EXPECT_TRUE(doc.state.is_locked());
    *g = 5;
}

// Holding 3 and asking for 2 is refused. Taking 1 and then 3 is fine: kinds may be skipped, they
// only have to increase.
TEST(VeskMutexOrder, LowerKindFailsHigherSucceeds) {
    FakeDoc doc;
    {
        auto s = doc.state.lock();
        EXPECT_NE(fatal_text([&] { auto o = doc.oplog.lock(); }).find("Locking order violation"), std::string::npos);
    }
    auto t = doc.txn.lock();
    auto s = doc.state.lock();
    EXPECT_EQ(doc.group->current_for_this_thread().kind, 3);
}

// Kind 3 followed by kind 2 would be refused within one document. Here they belong to two groups,
// so each keeps its own record.
TEST(VeskMutexOrder, DocumentsAreIndependent) {
    FakeDoc a;
    FakeDoc b;
    auto s = a.state.lock();
    auto o = b.oplog.lock();
    EXPECT_EQ(a.group->current_for_this_thread().kind, 3);
    EXPECT_EQ(b.group->current_for_this_thread().kind, 2);
}

TEST(VeskMutexOrder, ManyDocumentsHeldAtOnce) {
    std::vector<std::unique_ptr<FakeDoc>> docs;
    for (int i = 0; i < 12; ++i) docs.push_back(std::make_unique<FakeDoc>());
    // Optionals let single guards be released from the middle while the others stay held.
    std::vector<std::optional<VeskMutexGuard<int>>> held(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) held[i].emplace(docs[i]->oplog.lock());
    for (auto& d : docs) EXPECT_EQ(d->group->current_for_this_thread().kind, 2);
    // Out of taking order across documents is fine: each document has its own record.
    held[3].reset();
    held[10].reset();
    EXPECT_EQ(docs[3]->group->current_for_this_thread(), LockInfo{});
    EXPECT_EQ(docs[10]->group->current_for_this_thread(), LockInfo{});
    EXPECT_EQ(docs[11]->group->current_for_this_thread().kind, 2);
    held.clear();
    for (auto& d : docs) EXPECT_EQ(d->group->current_for_this_thread(), LockInfo{});
}

TEST(VeskMutexOrder, RecordReturnsToNothingHeld) {
    FakeDoc doc;
    {
        auto t = doc.txn.lock();
        {
            auto s = doc.state.lock();
            // The guard holds the record it replaced, here kind 1, and that is what the thread's
            // record returns to once the guard ends.
            EXPECT_EQ(s.last_info().kind, 1);
        }
        EXPECT_EQ(doc.group->current_for_this_thread().kind, 1);
    }
    EXPECT_EQ(doc.group->current_for_this_thread(), LockInfo{});
}

TEST(VeskMutexOrder, ReleaseOutOfOrderPoisonsTheDocument) {
    FakeDoc doc;
    // On the heap so that it can be released before the later guard, which scoping alone would not
    // allow.
    auto o = std::make_unique<VeskMutexGuard<int>>(doc.oplog.lock());
    auto s = doc.state.lock();
    ::testing::internal::CaptureStderr();
    o.reset();  // releases kind 2 while kind 3 is held
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Locking release order violation callstack:\n", 0), 0u);
    // The mutex itself is released in spite of the violation; it is the document's group that
    // refuses further locks.
    EXPECT_FALSE(doc.oplog.is_locked());
    // Kind 4 after kind 3 would normally be allowed, so the stop can only come from the earlier
    // release.
    const std::string here_text = fatal_text([&] { auto c = doc.calc.lock(); });
    EXPECT_EQ(here_text.rfind("Locking release order violation. self.this: LockInfo(kind: 2, location: ", 0), 0u);
    EXPECT_NE(here_text.find("current: LockInfo(kind: 3, location: "), std::string::npos);
    // Every mutex of the document, on every thread.
    std::string other;
    // The new thread holds nothing and has no record of its own, yet gets the same text, so the
    // violation is kept for the document and not for the thread.
    std::thread([&] { other = fatal_text([&] { auto t = doc.txn.lock(); }); }).join();
    EXPECT_EQ(other, here_text);
}

TEST(VeskMutexPoison, FatalStopWhileHeldPoisons) {
    FakeDoc doc;
    EXPECT_THROW(
        {
            auto s = doc.state.lock();
            fatal("boom");
        },
        FatalError);
    EXPECT_EQ(fatal_text([&] { auto s = doc.state.lock(); }), "poisoned VeskMutex");
    // Nobody holds the mutex any more: is_locked also reports a poisoned mutex as locked.
    EXPECT_TRUE(doc.state.is_locked());
    // The record was restored on the way out.
    EXPECT_EQ(doc.group->current_for_this_thread(), LockInfo{});
    // Only the mutex that was held is poisoned, unlike a release out of order, which shuts the
    // whole document.
    auto o = doc.oplog.lock();
}

// A chained hold takes what the nested guards take: every mutex, one count each, the
// record naming the last, and back to what was held before on release.
TEST(VeskMutexChain, HoldsEachAndRestoresTheRecord) {
    FakeDoc doc;
    const auto where = ve_core::SourceLocation::current();
    {
        auto held = lock_chain(where, doc.txn, doc.oplog, doc.state);
        held.get<0>() = 1;
        held.get<2>() = 3;
        for (int k = 1; k <= 3; ++k) EXPECT_TRUE(doc.by_kind(k).is_locked()) << k;
        EXPECT_FALSE(doc.calc.is_locked());
        // The record shows just the last lock of the chain, kind 3, with the location given for
        // the whole chain.
        EXPECT_EQ(doc.group->current_for_this_thread(), (LockInfo{kLockState, where}));
        auto c = doc.calc.lock();  // a higher kind may still be taken inside
    }
    EXPECT_EQ(doc.group->current_for_this_thread(), LockInfo{});
    for (int k = 1; k <= 3; ++k) {
        EXPECT_FALSE(doc.by_kind(k).is_locked()) << k;
        EXPECT_EQ(doc.by_kind(k).acquisitions(), 1u) << k;
    }
    {
        // With kind 1 already held, a chain of 2 and 3 is in order. Its release must go back to
        // kind 1 and not to an empty record.
        auto t = doc.txn.lock();
        { auto held = lock_chain(where, doc.oplog, doc.state); }
        EXPECT_EQ(doc.group->current_for_this_thread().kind, kLockTxn);
    }
    EXPECT_EQ(doc.group->current_for_this_thread(), LockInfo{});
    auto s = doc.state.lock();
    EXPECT_EQ(*s, 3);
}

// Chains that nested guards could not take stop before any mutex is taken.
TEST(VeskMutexChain, RefusedChainsTakeNothing) {
    FakeDoc doc;
    FakeDoc other;
    const auto where = ve_core::SourceLocation::current();
    struct Case {
        const char* what;
        int held;  // the kind the thread holds before (0: none)
        std::function<void()> take;
        std::string stop;
    };
    // In the first case the thread holds 3 and the chain starts at 2, so it fails like a single
    // lock would. In the last, kinds 2 and 3 do increase, so only the mix of documents can be what
    // stops it.
    const Case cases[] = {
        {"a kind held already", kLockState, [&] { auto held = lock_chain(where, doc.oplog, doc.calc); },
         "Locking order violation. Current lock: LockInfo(kind: 3, location: " + here(where) +
             "), New lock: LockInfo(kind: 2, location: " + here(where) + ")"},
        {"kinds out of order", 0, [&] { auto held = lock_chain(where, doc.state, doc.oplog); },
         "a chain of locks must name one document's locks in increasing kind order"},
        {"two documents", 0, [&] { auto held = lock_chain(where, doc.oplog, other.state); },
         "a chain of locks must name one document's locks in increasing kind order"},
    };
    for (const Case& c : cases) {
        std::optional<VeskMutexGuard<int>> before;
        // Locked with the same location as the chain, which is why the expected text shows it
        // twice.
        if (c.held != 0) before.emplace(doc.by_kind(c.held).lock(where));
        EXPECT_EQ(fatal_text(c.take), c.stop) << c.what;
        EXPECT_EQ(doc.group->current_for_this_thread().kind, c.held) << c.what;
        // Only the lock held before may be taken now. A chain that took its first lock before
        // checking the rest would leave one more locked.
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(doc.by_kind(k).is_locked(), k == c.held) << c.what << " " << k;
        EXPECT_FALSE(other.state.is_locked()) << c.what;
    }
}

TEST(VeskMutexChain, FatalStopWhileHeldPoisonsEach) {
    FakeDoc doc;
    EXPECT_THROW(
        {
            auto held = lock_chain(ve_core::SourceLocation::current(), doc.txn, doc.oplog, doc.state);
            fatal("boom");
        },
        FatalError);
    EXPECT_EQ(doc.group->current_for_this_thread(), LockInfo{});
    // The unwind poisons every lock of the chain, while calc, which was not in it, can still be
    // taken.
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(fatal_text([&] { auto g = doc.by_kind(k).lock(); }), "poisoned VeskMutex");
    auto c = doc.calc.lock();
}

TEST(VeskMutexPoison, IsLockedSeesOtherThreads) {
    FakeDoc doc;
    EXPECT_FALSE(doc.txn.is_locked());
    // The flags order the two threads: the first check runs only after the lock is taken, and the
    // lock is kept until that check is done.
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread t([&] {
        auto g = doc.txn.lock();
        held = true;
        while (!done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_TRUE(doc.txn.is_locked());
    done = true;
    t.join();
    EXPECT_FALSE(doc.txn.is_locked());
}

TEST(PlainLocks, PoisonedByAnUnwindingGuard) {
    PlainMutex<int> m(1);
    EXPECT_FALSE(m.is_locked());
    EXPECT_THROW(
        {
            auto g = m.lock();
            fatal("boom");
        },
        FatalError);
    EXPECT_EQ(fatal_text([&] { auto g = m.lock(); }), "poisoned mutex");
    EXPECT_TRUE(m.is_locked());

    // The read guard ends normally and leaves the lock usable. The write guard ends in an unwind,
    // after which both readers and writers are refused.
    PlainRwLock<int> rw(2);
    { EXPECT_EQ(*rw.read(), 2); }
    EXPECT_THROW(
        {
            auto g = rw.write();
            *g = 3;
            fatal("boom");
        },
        FatalError);
    EXPECT_EQ(fatal_text([&] { auto g = rw.read(); }), "poisoned rwlock");
    EXPECT_EQ(fatal_text([&] { auto g = rw.write(); }), "poisoned rwlock");
}

// Random permitted sequences on several threads and documents: every thread's records
// end empty and the guarded counters add up.
TEST(VeskMutexStress, PermittedSequencesAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kDocs = 4;
    // 100000 / 8 = 12500 rounds for each thread.
    constexpr int kRounds = 100000 / kThreads;
    std::vector<std::unique_ptr<FakeDoc>> docs;
    for (int i = 0; i < kDocs; ++i) docs.push_back(std::make_unique<FakeDoc>());
    // Every sequence increases, so no thread should be stopped and no two threads can wait for
    // each other in a circle.
    const std::vector<std::vector<int>> sequences = {{1, 2, 3}, {1, 3}, {2, 3, 4}, {1}, {2}, {3}, {4}};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread repeats the same choices in every run; only the interleaving
            // of the threads differs.
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
            for (int r = 0; r < kRounds; ++r) {
                FakeDoc& d = *docs[rng() % kDocs];
                const auto& seq = sequences[rng() % sequences.size()];
                std::vector<VeskMutexGuard<int>> held;
                // Room for the whole sequence up front, so the vector does not move guards that
                // are held.
                held.reserve(seq.size());
                for (int k : seq) {
                    held.push_back(d.by_kind(k).lock());
                    ++*held.back();
                }
                if (d.group->current_for_this_thread().kind != seq.back()) ++failures;
                while (!held.empty()) held.pop_back();
                // The loop above releases the latest guard first. Any other order would poison the
                // document for all threads.
                if (d.group->current_for_this_thread().kind != 0) ++failures;
            }
            for (auto& d : docs) {
                if (!(d->group->current_for_this_thread() == LockInfo{})) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto& d : docs) {
        for (int k = 1; k <= 4; ++k) EXPECT_FALSE(d->by_kind(k).is_locked());
    }
}

TEST(VeskMutexStress, NewDocumentNeverInheritsARecord) {
    std::uint64_t old_id = 0;
    {
        // A release out of order leaves this thread's record at kind 2 with nothing held.
        FakeDoc doc;
        // Kept beyond the document's life to show that the next group gets another id, even if it
        // should be allocated at the same address.
        old_id = doc.group->id();
        auto o = std::make_unique<VeskMutexGuard<int>>(doc.oplog.lock());
        auto s = doc.state.lock();
        ::testing::internal::CaptureStderr();
        o.reset();
        (void)::testing::internal::GetCapturedStderr();
    }
    FakeDoc fresh;
    EXPECT_NE(fresh.group->id(), old_id);
    EXPECT_EQ(fresh.group->current_for_this_thread(), LockInfo{});
    // Kind 1 is below the leftover kind 2, so this lock would be refused if the new document
    // picked up the old record.
    auto t = fresh.txn.lock();
}

}  // namespace
}  // namespace vesk
