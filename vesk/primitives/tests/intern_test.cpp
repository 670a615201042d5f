/*
 * Checks a string handle that is one word wide: texts of up to seven bytes sit in the word itself,
 * and longer ones are counted entries in a shared table. The first tests pin the word layout, the
 * counts through copies and moves, and comparison by bytes whichever form a text has. The last two
 * watch the table through its statistics as it grows, sweeps and serves four threads. The table
 * outlives each test, so lengths are compared with a reading taken beforehand, and the sweep test
 * needs a table that is still small when it starts.
 */
#include "vesk/primitives/intern.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vesk {
namespace {

TEST(InternalString, ShortTextsAreInlineAndLongOnesShared) {
    InternalString empty("");
    EXPECT_TRUE(empty.is_inline());
    // The low nibble 1 marks the inline form and the high nibble holds the length, so no bytes
    // give 0x01 and seven bytes give 0x71.
    EXPECT_EQ(empty.word() & 0xFF, 0x01u);
    InternalString seven("abcdefg");
    EXPECT_TRUE(seven.is_inline());
    EXPECT_EQ(seven.word() & 0xFF, 0x71u);
    EXPECT_EQ(seven.word() >> 8, 0x67666564636261ull);  // the bytes, first byte lowest
    EXPECT_EQ(seven.as_str(), "abcdefg");
    InternalString eight("abcdefgh");
    EXPECT_FALSE(eight.is_inline());
    // A shared word has its two low bits clear, while the inline tag sets bit 0, so the two forms
    // cannot be confused.
    EXPECT_EQ(eight.word() & 3, 0u);
    EXPECT_EQ(eight.as_str(), "abcdefgh");
    EXPECT_EQ(InternalString().as_str(), "");
}

TEST(InternalString, SharedEntryCountsAndLeavesTheTableWithItsLastHolder) {
    const std::string text = "a-long-text-only-this-test-uses";
    std::size_t before = intern_table_stats().len;
    auto first = std::make_unique<InternalString>(text);
    auto second = std::make_unique<InternalString>(text);
    EXPECT_EQ(first->word(), second->word());
    // The table holds a reference of its own, so two holders read as 3 and a single holder as 2.
    EXPECT_EQ(first->shared_count(), 3u);
    EXPECT_EQ(intern_table_stats().len, before + 1);
    first.reset();
    EXPECT_EQ(second->shared_count(), 2u);
    EXPECT_EQ(intern_table_stats().len, before + 1);
    second.reset();
    EXPECT_EQ(intern_table_stats().len, before);
    // Interning it again makes a fresh entry.
    InternalString again(text);
    EXPECT_EQ(again.shared_count(), 2u);
}

TEST(InternalString, CopiesAndMovesKeepCountsExact) {
    InternalString a("copied-and-moved-text");
    InternalString b = a;
    EXPECT_EQ(a.shared_count(), 3u);
    InternalString c = std::move(b);
    EXPECT_EQ(a.shared_count(), 3u);
    EXPECT_EQ(b.as_str(), "");
    // The move emptied b, which now takes a new reference: the table, a, c and b make 4.
    b = c;
    EXPECT_EQ(a.shared_count(), 4u);
    // "x" is stored inline, so overwriting b only releases its reference to the shared entry, and
    // the count falls from 4 to 3.
    b = InternalString("x");
    EXPECT_EQ(a.shared_count(), 3u);
    c = c;  // self-assignment keeps the count
    EXPECT_EQ(a.shared_count(), 3u);
}

TEST(InternalString, EqualityAndOrderAreByBytesWhateverTheForm) {
    InternalString inline_abc("abc");
    // Puts a three-byte text in the table, where the ordinary constructor would keep it inline.
    // Equality and hash must agree across the forms, or a hash lookup could miss a key that is
    // present.
    InternalString shared_abc = InternalString::interned_for_test("abc");
    EXPECT_TRUE(inline_abc.is_inline());
    EXPECT_FALSE(shared_abc.is_inline());
    EXPECT_EQ(inline_abc, shared_abc);
    EXPECT_EQ(inline_abc.hash(), shared_abc.hash());
    EXPECT_LT(InternalString("ab"), InternalString("abc"));
    EXPECT_LT(InternalString("abc"), InternalString("abd"));
    EXPECT_LT(InternalString("abcdefgh"), InternalString("abcdefghi"));
    EXPECT_LT(InternalString("a"), InternalString("\xC3\xA9"));  // unsigned bytes
    EXPECT_EQ(InternalString("bold"), std::string_view("bold"));
}

// Every pair of texts, each in its inline and its shared form, orders and compares as
// their bytes do; zero bytes inside a text are not padding.
TEST(InternalString, OrderMatchesTheBytesForEveryPairAndForm) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length of each literal, so "a\0" is two bytes; read through a
    // plain char pointer it would end at the first zero and equal "a".
    const std::string_view texts[] = {""sv,        "\0"sv,      "\0\0"sv,   "a"sv,       "a\0"sv,     "a\0b"sv,
                                      "ab"sv,      "abcdefg"sv, "abcdefh"sv, "abcdefgh"sv, "\xFF"sv,   "\xFF\x01"sv,
                                      "\x7F"sv,    "k10"sv,     "k9"sv};
    for (std::string_view x : texts) {
        for (std::string_view y : texts) {
            const auto want = x <=> y;
            const InternalString forms_x[] = {InternalString(x), InternalString::interned_for_test(x)};
            const InternalString forms_y[] = {InternalString(y), InternalString::interned_for_test(y)};
            for (const InternalString& a : forms_x) {
                for (const InternalString& b : forms_y) {
                    EXPECT_EQ(a <=> b, want) << debug_string(a) << " " << debug_string(b);
                    EXPECT_EQ(a == b, x == y) << debug_string(a) << " " << debug_string(b);
                }
            }
        }
    }
}

TEST(InternalString, DisplayAndDebugForms) {
    InternalString quote("a\"b");
    EXPECT_EQ(debug_string(quote), "InternalString(\"a\\\"b\")");
    EXPECT_EQ(debug_string(InternalString("bold")), "InternalString(\"bold\")");
    EXPECT_EQ(fmt::format("{}", quote), "a\"b");
    EXPECT_EQ(fmt::format("[{:>5}]", InternalString("ab")), "[   ab]");
    EXPECT_EQ(fmt::format("{:?}", InternalString("bold")), "InternalString(\"bold\")");
}

TEST(InternTable, SweepRunsWhenCapacityReachesTheThresholdThenTheThresholdDoubles) {
    auto start = intern_table_stats();
    ASSERT_EQ(start.sweep_threshold, 65536u) << "no earlier test may grow the table this far";
    // Every text stays held, so the sweep has nothing to collect and nothing is lost.
    std::vector<InternalString> held;
    held.reserve(70000);
    std::size_t i = 0;
    // The loop ends with the insertion that brings the capacity up to the threshold, so the sweep
    // branch runs once, and each earlier insertion must leave the sweep count and the threshold
    // alone.
    while (intern_table_stats().capacity < start.sweep_threshold) {
        auto before = intern_table_stats();
        held.emplace_back(fmt::format("sweep-test-text-{:08}", i++));
        auto after = intern_table_stats();
        if (after.capacity >= start.sweep_threshold) {
            EXPECT_EQ(after.sweeps, before.sweeps + 1);
            EXPECT_EQ(after.sweep_threshold, 131072u);
        } else {
            EXPECT_EQ(after.sweeps, before.sweeps);
            EXPECT_EQ(after.sweep_threshold, 65536u);
        }
    }
    EXPECT_EQ(intern_table_stats().capacity, 65536u);
    for (std::size_t k = 0; k < held.size(); k += 997) {
        EXPECT_EQ(held[k].shared_count(), 2u);
    }
    held.clear();
    EXPECT_LT(intern_table_stats().capacity, 65536u);  // drops shrink a mostly empty table
}

TEST(InternTable, ThreadsShareAPoolOfLongStrings) {
    std::vector<std::string> texts;
    for (int k = 0; k < 64; ++k) texts.push_back(fmt::format("shared-pool-text-number-{:03}", k));
    std::vector<InternalString> pool(texts.begin(), texts.end());
    constexpr int kThreads = 4;
    constexpr int kIterations = 1000000 / kThreads;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while threads start. The
        // rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t + 1));
            std::vector<InternalString> mine;
            for (int i = 0; i < kIterations; ++i) {
                std::size_t k = rng() % texts.size();
                switch (rng() % 4) {
                    case 0: mine.emplace_back(texts[k]); break;           // create
                    case 1: mine.push_back(pool[k]); break;               // clone
                    case 2:
                        if (!mine.empty()) mine.pop_back();               // drop
                        break;
                    default:
                        if (InternalString(texts[k]) != pool[k]) mismatches++;  // create, compare, drop
                        break;
                }
                if (mine.size() > 256) mine.clear();
            }
        });
    }
    // Each thread destroys its own vector before it ends, so after the joins the pool has the last
    // handles, and clearing it leaves nothing but entries held by the table.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    pool.clear();
    // Racing drops may leave entries to the table alone; a sweep collects them all.
    intern_table_sweep();
    EXPECT_EQ(intern_table_orphans(), 0u);
}

}  // namespace
}  // namespace vesk
