#include "vesk/history/diff_calc/map_key_history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace vesk {
namespace {

struct Written {
    IdLp stamp;
    Counter counter = 0;
    friend bool operator<(const Written& a, const Written& b) { return a.stamp < b.stamp; }
    friend bool operator==(const Written& a, const Written& b) {
        return a.stamp == b.stamp && a.counter == b.counter;
    }
};

// Every key with its writes as the history hands them out, checking on the way that
// the keys come in name order.
std::map<std::string, std::vector<Written>> dump(MapKeyHistory& h, const std::vector<InternalString>& names) {
    h.order_keys(names);
    std::map<std::string, std::vector<Written>> out;
    std::string prev;
    bool first = true;
    for (const MapKeyHistory::Key& k : h.keys()) {
        const std::string name(names[k.key].as_str());
        EXPECT_TRUE(first || prev < name) << prev << " before " << name;
        first = false;
        prev = name;
        std::vector<Written>& ws = out[name];
        for (const MapWrite& w : h.writes(k)) ws.push_back(Written{h.stamp(w), w.counter});
    }
    return out;
}

// Writes in random order across many keys and peers, duplicates included, with the
// keys ordered (and the array laid out again or not) between batches: each query must
// see every key once, in name order, with exactly its distinct writes in stamp order.
TEST(MapKeyHistory, KeysInNameOrderWithTheirWritesInStampOrderAcrossBatches) {
    struct Case {
        std::uint32_t keys;
        int writes;
        int batches;
        unsigned seed;
    };
    const Case cases[] = {
        {1, 40, 4, 1},      // one key growing and moving
        {5, 30, 30, 2},     // a query after every write
        {300, 3000, 3, 3},  // keys mostly new in each batch
        {50, 5000, 7, 4},   // many writes per key
        {2000, 2500, 1, 5}, // one bulk fill
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 rng(c.seed);
        // Distinct names, indexed in an order unlike name order.
        std::vector<InternalString> names;
        for (std::uint32_t k = 0; k < c.keys; ++k) names.emplace_back("key-" + std::to_string(k));
        std::shuffle(names.begin(), names.end(), rng);
        MapKeyHistory h;
        std::map<std::string, std::set<Written>> expect;
        std::size_t distinct = 0;
        for (int batch = 0; batch < c.batches; ++batch) {
            for (int i = 0; i < c.writes / c.batches; ++i) {
                const auto key = static_cast<std::uint32_t>(rng() % c.keys);
                const PeerID peer = 1 + rng() % 4;
                const auto lamport = static_cast<Lamport>(rng() % 64);
                // The counter follows from the stamp, as an op's does.
                const auto counter = static_cast<Counter>(lamport * 8 + peer);
                h.insert(key, peer, lamport, counter);
                if (expect[std::string(names[key].as_str())].insert(Written{IdLp{peer, lamport}, counter}).second) {
                    ++distinct;
                }
            }
            EXPECT_EQ(h.write_count(), distinct);
            std::map<std::string, std::vector<Written>> want;
            for (const auto& [name, ws] : expect) want[name].assign(ws.begin(), ws.end());
            const std::map<std::string, std::vector<Written>> got = dump(h, names);
            EXPECT_EQ(got, want);
        }
    }
}

TEST(MapKeyHistory, OneKeyPerIndexInNameOrder) {
    const std::vector<InternalString> names = {"b", "a", "long key beyond a word", "c", "aa"};
    MapKeyHistory h;
    h.insert(0, 2, 5, 50);
    h.insert(1, 1, 3, 30);
    h.insert(0, 1, 5, 51);  // equal Lamport: the smaller peer goes first
    h.insert(2, 3, 1, 10);
    h.insert(0, 2, 5, 52);  // the stamp of a recorded write: ignored
    auto first = dump(h, names);
    h.insert(4, 1, 9, 90);
    h.insert(3, 1, 0, 0);
    h.insert(0, 1, 2, 20);
    auto second = dump(h, names);
    using W = std::vector<Written>;
    EXPECT_EQ(first, (std::map<std::string, W>{{"a", W{{IdLp{1, 3}, 30}}},
                                               {"b", W{{IdLp{1, 5}, 51}, {IdLp{2, 5}, 50}}},
                                               {"long key beyond a word", W{{IdLp{3, 1}, 10}}}}));
    EXPECT_EQ(second, (std::map<std::string, W>{{"a", W{{IdLp{1, 3}, 30}}},
                                                {"aa", W{{IdLp{1, 9}, 90}}},
                                                {"b", W{{IdLp{1, 2}, 20}, {IdLp{1, 5}, 51}, {IdLp{2, 5}, 50}}},
                                                {"c", W{{IdLp{1, 0}, 0}}},
                                                {"long key beyond a word", W{{IdLp{3, 1}, 10}}}}));
    EXPECT_EQ(h.write_count(), 7u);
}

TEST(MapKeyHistory, VisibilityByVersionAndStoredValues) {
    const std::vector<InternalString> names = {"k"};
    MapKeyHistory h;
    h.insert(0, 7, 0, 4);
    h.insert(0, 9, 1, -1);  // a negative counter is before every version
    h.insert_stored(0, 8, 2, std::optional<VeskValue>(VeskValue(std::int64_t{3})));
    h.insert_stored(0, 8, 2, std::nullopt);  // same stamp: the first stays
    h.insert_stored(0, 8, 3, std::nullopt);
    h.order_keys(names);
    ASSERT_EQ(h.keys().size(), 1u);
    const auto ws = h.writes(h.keys()[0]);
    ASSERT_EQ(ws.size(), 4u);
    VersionVector vv;
    vv.set_end(ID{7, 4});
    const std::vector<Counter> ends = h.version_ends(vv);
    struct Row {
        std::size_t at;
        bool visible;
        std::optional<std::optional<VeskValue>> stored;  // none: the op's value
    };
    const Row rows[] = {
        {0, false, std::nullopt},  // counter 4 with the version ending at 4
        {1, true, std::nullopt},
        {2, true, std::optional<VeskValue>(VeskValue(std::int64_t{3}))},
        {3, true, std::optional<VeskValue>()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at);
        EXPECT_EQ(MapKeyHistory::visible(ws[r.at], ends), r.visible);
        const std::optional<VeskValue>* stored = h.stored_value(ws[r.at]);
        ASSERT_EQ(stored != nullptr, r.stored.has_value());
        if (stored != nullptr) {
            EXPECT_EQ(*stored, *r.stored);
        }
    }
    vv.set_end(ID{7, 5});
    EXPECT_TRUE(MapKeyHistory::visible(ws[0], h.version_ends(vv)));
}

}  // namespace
}  // namespace vesk
