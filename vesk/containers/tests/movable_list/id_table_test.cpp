#include "vesk/containers/movable_list/id_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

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

}  // namespace
}  // namespace vesk
