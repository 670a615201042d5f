#include "vesk/document/sync/unwinding.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/document/sync/vesk_mutex.hpp"

namespace vesk {
namespace {

// Records, from its destructor, both counts while it is unwound; with `inner` set it
// first unwinds one more exception of its own there.
struct Probe {
    std::vector<std::pair<int, int>>* seen;
    bool inner = false;
    ~Probe() {
        seen->emplace_back(uncaught_exception_count(), std::uncaught_exceptions());
        if (!inner) return;
        try {
            Probe nested{seen, false};
            throw std::runtime_error("inner");
        } catch (const std::runtime_error&) {
        }
    }
};

std::vector<std::pair<int, int>> run_probes() {
    std::vector<std::pair<int, int>> seen;
    seen.emplace_back(uncaught_exception_count(), std::uncaught_exceptions());
    try {
        Probe p{&seen, true};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
        seen.emplace_back(uncaught_exception_count(), std::uncaught_exceptions());
    }
    return seen;
}

TEST(UncaughtExceptionCount, AgreesWithTheRuntimeWhileUnwinding) {
    // Outside, the outer unwind, the nested unwind inside it, after the catch.
    const std::vector<std::pair<int, int>> want{{0, 0}, {1, 1}, {2, 2}, {0, 0}};
    EXPECT_EQ(run_probes(), want);
    // A thread of its own reads its own count (the first read on a thread binds it).
    std::vector<std::pair<int, int>> other;
    std::thread([&] { other = run_probes(); }).join();
    EXPECT_EQ(other, want);
    EXPECT_EQ(run_probes(), want);
}

// A guard taken and released within one unwind (a destructor that locks) leaves its
// lock usable; only a guard that an unwind releases poisons it.
struct LocksWhileUnwound {
    PlainMutex<int>* plain;
    VeskMutex<int>* ordered;
    ~LocksWhileUnwound() {
        { *plain->lock() += 1; }
        { *ordered->lock() += 1; }
    }
};

TEST(UncaughtExceptionCount, LocksTakenDuringAnUnwindStayUsable) {
    PlainMutex<int> plain(0);
    VeskMutex<int> ordered(std::make_shared<LockGroup>(), kLockState, 0);
    try {
        LocksWhileUnwound l{&plain, &ordered};
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(*plain.lock(), 1);
    EXPECT_EQ(*ordered.lock(), 1);
    EXPECT_FALSE(plain.is_poisoned());

    try {
        auto g = ordered.lock();
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(ordered.is_locked());  // poisoned: the unwind released it
}

}  // namespace
}  // namespace vesk
