#include "vesk/containers/movable_list/id_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vesk/primitives/id.hpp"

namespace vesk {
namespace {

// Against the standard map, with keys crowded into few home slots so that probe runs
// wrap around the array and deletions shift entries back; reserving room on a filled
// table moves every entry into the larger one.
TEST(IdTable, BehavesLikeAMap) {
    struct Crowded {
        std::size_t operator()(const IdLp& id) const noexcept { return id.lamport % 7 == 0 ? 5 : id.lamport * 31; }
    };
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        IdTable<IdLp, int, Crowded> table;
        std::unordered_map<IdLp, int> model;
        for (int step = 0; step < 20000; ++step) {
            const IdLp key{1, static_cast<Lamport>(rng() % 300)};
            switch (rng() % 4) {
                case 0:
                    table.insert_or_assign(key, step);
                    model[key] = step;
                    break;
                case 1: EXPECT_EQ(table.erase(key), model.erase(key) == 1); break;
                case 2: table.reserve(rng() % 2000); break;
                default: {
                    auto it = table.find(key);
                    auto m = model.find(key);
                    ASSERT_EQ(it == table.end(), m == model.end());
                    if (m != model.end()) {
                        EXPECT_EQ(it->second, m->second);
                    }
                }
            }
            ASSERT_EQ(table.size(), model.size());
        }
        std::size_t seen = 0;
        for (const auto& [k, v] : table) {
            EXPECT_EQ(model.at(k), v);
            ++seen;
        }
        EXPECT_EQ(seen, model.size());
    }
}

// Values that own memory survive growth, erasure, reuse of erased slots, clearing out
// erased slots at one size and moving the table (leaks and stale reads show under the
// sanitizer build).
TEST(IdTable, OwnedValuesThroughChurnAndMoves) {
    IdTable<IdLp, std::string> table;
    std::unordered_map<IdLp, std::string> model;
    std::mt19937 rng(9);
    Lamport next = 0;
    std::vector<IdLp> live;
    for (int step = 0; step < 60000; ++step) {
        if (live.size() < 500 || rng() % 2 == 0) {
            const IdLp key{rng() % 3, next++};
            std::string v(20 + rng() % 40, static_cast<char>('a' + step % 26));
            ASSERT_TRUE(table.emplace(key, v));
            model.emplace(key, std::move(v));
            live.push_back(key);
        } else {
            const std::size_t at = rng() % live.size();
            ASSERT_TRUE(table.erase(live[at]));
            model.erase(live[at]);
            live[at] = live.back();
            live.pop_back();
        }
    }
    ASSERT_EQ(table.size(), model.size());
    for (const auto& [k, v] : model) ASSERT_EQ(table.at(k), v);
    IdTable<IdLp, std::string> moved(std::move(table));
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(live[0]), table.end());
    EXPECT_TRUE(table.emplace(IdLp{1, 1}, "x"));
    IdTable<IdLp, std::string> assigned;
    assigned.emplace(IdLp{2, 2}, "y");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.size(), model.size());
    std::size_t seen = 0;
    for (auto it = assigned.begin(); it != assigned.end(); ++it) {
        EXPECT_EQ(model.at(it->first), it->second);
        ++seen;
    }
    EXPECT_EQ(seen, model.size());
    assigned.erase(assigned.find(live[0]));
    EXPECT_FALSE(assigned.contains(live[0]));
}

// Streams of keys inserted a ring's length behind: every key lands with its own
// value, and a repeated key is reported whether it repeats within the ring, across
// it, or only at the drain, with the first value kept.
TEST(IdTable, DelayedInserterKeepsEveryKeyAndReportsRepeats) {
    struct Case {
        std::size_t keys;
        std::size_t repeat_at;  // index where key 0's id comes again; keys = none
    };
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{16, 16}, Case{17, 17}, Case{100, 100}, Case{5, 3},
                         Case{40, 1}, Case{40, 15}, Case{40, 16}, Case{40, 17}, Case{40, 39}}) {
        SCOPED_TRACE(::testing::Message() << c.keys << " keys, repeat at " << c.repeat_at);
        IdTable<IdLp, std::string> table;
        bool fresh = true;
        {
            DelayedInserter<IdTable<IdLp, std::string>> in(table);
            for (std::size_t i = 0; i < c.keys; ++i) {
                const Lamport l = i == c.repeat_at ? 0 : static_cast<Lamport>(i);
                if (!in.push({IdLp{3, l}, std::string(30, static_cast<char>('a' + i % 26))})) fresh = false;
            }
            if (!in.drain()) fresh = false;
        }
        const bool repeats = c.repeat_at < c.keys;
        EXPECT_EQ(fresh, !repeats);
        EXPECT_EQ(table.size(), repeats ? c.keys - 1 : c.keys);
        for (std::size_t i = 0; i < c.keys; ++i) {
            if (i == c.repeat_at) continue;
            auto it = table.find(IdLp{3, static_cast<Lamport>(i)});
            ASSERT_NE(it, table.end()) << i;
            EXPECT_EQ(it->second, std::string(30, static_cast<char>('a' + i % 26)));
        }
    }
}

}  // namespace
}  // namespace vesk
