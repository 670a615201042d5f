// Applying raw map diffs that mix new keys, rewrites and (on checkout) removals: a
// removal moves the last entry into its place, so every later write of the same diff
// must still land on its own key.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "state_test_util.hpp"
#include "vesk/containers/map/map_state.hpp"

namespace vesk {
namespace {

using testing::TestDoc;

const ContainerIdx kMap = ContainerIdx::from_index_and_type(0, ContainerType::Map);

struct Want {
    std::optional<std::int64_t> value;
    Lamport lamp = 0;
};

void expect_matches(const MapState& st, const std::map<std::string, Want>& model, int round) {
    std::vector<std::string> seen;
    for (const auto& [k, v] : st.entries()) seen.emplace_back(k.as_str());
    std::vector<std::string> want;
    for (const auto& [k, w] : model) want.push_back(k);
    ASSERT_EQ(seen, want) << "round " << round;
    for (const auto& [k, w] : model) {
        const MapValue* e = st.get(k);
        ASSERT_NE(e, nullptr) << k;
        EXPECT_EQ(e->lamp, w.lamp) << k;
        ASSERT_EQ(e->value.has_value(), w.value.has_value()) << k;
        if (w.value.has_value()) {
            EXPECT_EQ(*e->value->as_i64(), *w.value) << k;
        }
    }
}

// A map of a few keys is searched without its index, which is built when it grows:
// lookups, removals (the last entry moving into the freed place) and absent keys stay
// right on both sides of that change and after shrinking again.
TEST(MapDiffApply, SmallMapsGrowPastTheScanAndShrinkBack) {
    TestDoc doc;
    MapState st(kMap);
    std::map<std::string, Want> model;
    Lamport lamp = 0;
    auto set = [&](const std::string& key) {
        MapRawDiff diff;
        diff.set(InternalString(key), MapValue{VeskValue(static_cast<std::int64_t>(++lamp)), 3, lamp});
        ASSERT_TRUE(st.apply_diff(diff, doc.access, DiffMode::Checkout).has_value());
        model[key] = Want{static_cast<std::int64_t>(lamp), lamp};
    };
    auto remove = [&](const std::string& key) {
        MapRawDiff diff;
        diff.remove(InternalString(key));
        ASSERT_TRUE(st.apply_diff(diff, doc.access, DiffMode::Checkout).has_value());
        model.erase(key);
    };
    const std::string long_key = "a key long enough to be shared by the table";
    const struct {
        bool add;
        std::string key;
    } steps[] = {{true, "b"},     {true, long_key}, {true, "a"},      {false, "b"},  {true, "c"},
                 {true, "d"},     {true, "e"},      {false, long_key}, {false, "a"}, {false, "c"},
                 {false, "d"},    {true, long_key}, {true, "f"},      {false, "e"}};
    int round = 0;
    for (const auto& s : steps) {
        if (s.add) {
            set(s.key);
        } else {
            remove(s.key);
        }
        expect_matches(st, model, round++);
        EXPECT_EQ(st.get("absent"), nullptr);
        EXPECT_EQ(st.get(std::string_view("another key long enough for the table")), nullptr);
        for (const auto& [k, w] : model) EXPECT_NE(st.get(InternalString(k)), nullptr) << k;
    }
}

TEST(MapDiffApply, MixedCheckoutDiffsAgreeWithAnOrderedModel) {
    TestDoc doc;
    MapState st(kMap);
    std::map<std::string, Want> model;
    std::mt19937 rng(5);
    Lamport lamp = 0;
    for (int round = 0; round < 60; ++round) {
        // Small diffs (a few keys) and large ones alternate.
        const int size = round % 2 == 0 ? 1 + static_cast<int>(rng() % 6) : 20 + static_cast<int>(rng() % 60);
        MapRawDiff diff;
        std::map<std::string, Want> next = model;
        for (int i = 0; i < size; ++i) {
            const auto n = rng() % 200;
            std::string key = (n % 5 == 0 ? "a key long enough for the table " : "k") + std::to_string(n);
            if (model.count(key) != 0 && rng() % 3 == 0) {
                diff.remove(InternalString(key));
                next.erase(key);
                continue;
            }
            ++lamp;
            const bool deleted = rng() % 7 == 0;
            std::optional<VeskValue> v;
            if (!deleted) v = VeskValue(static_cast<std::int64_t>(n) * 1000 + round);
            diff.set(InternalString(key), MapValue{v, 3, lamp});
            next[key] = Want{deleted ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(n) * 1000 + round), lamp};
        }
        // Every entry is announced but one that leaves the key's value as it was (a
        // newer stamp only).
        std::size_t announced = 0;
        for (const auto& [key, raw] : diff.updated) {
            const auto* set = std::get_if<MapValue>(&raw);
            auto was = model.find(std::string(key.as_str()));
            if (set == nullptr || was == model.end()) {
                ++announced;
                continue;
            }
            const std::optional<std::int64_t> now =
                set->value.has_value() ? std::optional<std::int64_t>(*set->value->as_i64()) : std::nullopt;
            if (now != was->second.value) ++announced;
        }
        auto event = st.apply_diff(diff, doc.access, DiffMode::Checkout);
        ASSERT_TRUE(event.has_value()) << event.error().display();
        EXPECT_EQ(event->updated.size(), announced);
        model = std::move(next);
        expect_matches(st, model, round);
    }
}

// Import keeps the newer write per key, whether the key was just added by an earlier
// diff or is new in this one, in diffs below and above the on-stack size.
TEST(MapDiffApply, ImportKeepsTheNewerWritePerKey) {
    TestDoc doc;
    for (int keys : {3, 8, 9, 40}) {
        MapState st(kMap);
        MapRawDiff first;
        for (int i = 0; i < keys; i += 2) first.set(InternalString("k" + std::to_string(i)), MapValue{VeskValue(1), 1, 10});
        ASSERT_TRUE(st.apply_diff(first, doc.access, DiffMode::Import).has_value());
        MapRawDiff second;
        for (int i = 0; i < keys; ++i) {
            // Even keys exist at lamport 10: odd i of the first half lose with lamport 5.
            const Lamport l = i % 4 == 0 ? 5 : 20;
            second.set(InternalString("k" + std::to_string(i)), MapValue{VeskValue(2), 1, l});
        }
        auto event = st.apply_diff(second, doc.access, DiffMode::Import);
        ASSERT_TRUE(event.has_value());
        for (int i = 0; i < keys; ++i) {
            const MapValue* e = st.get("k" + std::to_string(i));
            ASSERT_NE(e, nullptr) << keys << " " << i;
            const bool kept_old = i % 4 == 0;
            EXPECT_EQ(e->lamp, kept_old ? 10u : 20u) << keys << " " << i;
            EXPECT_EQ(*e->value->as_i64(), kept_old ? 1 : 2) << keys << " " << i;
            EXPECT_EQ(event->updated.count(InternalString("k" + std::to_string(i))), kept_old ? 0u : 1u);
        }
        EXPECT_EQ(st.size(), static_cast<std::size_t>(keys));
    }
}

}  // namespace
}  // namespace vesk
