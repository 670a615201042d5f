#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "vesk/containers/state.hpp"
#include "vesk_test/alloc_probe.hpp"

namespace vesk {
namespace {

using testing::AllocProbe;

struct KindCase {
    ContainerType type;
    record::StateKind kind;
    std::size_t own_size;
};

std::vector<KindCase> kind_cases() {
    return {
        {ContainerType::List, record::StateKind::List, sizeof(ListState)},
        {ContainerType::MovableList, record::StateKind::MovableList, sizeof(MovableListState)},
        {ContainerType::Map, record::StateKind::Map, sizeof(MapState)},
        {ContainerType::Text, record::StateKind::Richtext, sizeof(RichtextState)},
        {ContainerType::Tree, record::StateKind::Tree, sizeof(TreeState)},
        {ContainerType::Counter, record::StateKind::Counter, sizeof(CounterState)},
    };
}

template <class S>
bool holds(ContainerState& s) {
    return s.as<S>() != nullptr && std::as_const(s).as<S>() != nullptr;
}

// Each kind answers as itself and as no other, and keeps its index.
TEST(ContainerState, EachKindAnswersAsItsOwnStateOnly) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const ContainerIdx idx = ContainerIdx::from_index_and_type(7, c.type);
        ContainerState s = ContainerState::new_empty(idx, RichtextState::Config{}, TreeShared{});
        EXPECT_EQ(s.kind(), c.kind);
        EXPECT_EQ(s.idx(), idx);
        const int matches = int{holds<ListState>(s)} + int{holds<MovableListState>(s)} + int{holds<MapState>(s)} +
                            int{holds<RichtextState>(s)} + int{holds<TreeState>(s)} + int{holds<CounterState>(s)} +
                            int{holds<UnknownState>(s)};
        EXPECT_EQ(matches, 1);
    }
}

// A state costs its own kind's size on the heap, not the largest kind's: a document of
// many small maps holds many map states.
TEST(ContainerState, AStateIsHeldAtItsOwnKindsSize) {
    std::size_t largest = 0;
    for (const KindCase& c : kind_cases()) largest = std::max(largest, c.own_size);
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const ContainerIdx idx = ContainerIdx::from_index_and_type(3, c.type);
        AllocProbe probe;
        ContainerState s = ContainerState::new_empty(idx, RichtextState::Config{}, TreeShared{});
        // Empty maps and counters hold nothing beyond their own object (give or take
        // the allocator's rounding of one block).
        if (c.kind == record::StateKind::Map || c.kind == record::StateKind::Counter) {
            EXPECT_LE(probe.live_bytes(), c.own_size + 16);
            EXPECT_LT(probe.live_bytes(), largest);
        }
        EXPECT_EQ(s.kind(), c.kind);
    }
    EXPECT_LT(sizeof(ContainerState), largest / 4);
    EXPECT_EQ(sizeof(ContainerState), sizeof(void*));  // a wrapper without a state pays one word
}

// A moved state keeps its content at the same address (pointers into it stay good),
// and the moved-from handle answers as no kind rather than as a stale one.
TEST(ContainerState, MovingKeepsTheStateInPlace) {
    const ContainerIdx idx = ContainerIdx::from_index_and_type(1, ContainerType::Counter);
    ContainerState a(CounterState(idx, 2.5));
    const CounterState* inside = a.as<CounterState>();
    ASSERT_NE(inside, nullptr);
    ContainerState b(std::move(a));
    EXPECT_EQ(b.as<CounterState>(), inside);
    EXPECT_EQ(b.as<CounterState>()->value(), 2.5);
    EXPECT_EQ(a.as<CounterState>(), nullptr);  // NOLINT(bugprone-use-after-move)

    ContainerState c(MapState(ContainerIdx::from_index_and_type(2, ContainerType::Map)));
    c = std::move(b);
    EXPECT_EQ(c.kind(), record::StateKind::Counter);
    EXPECT_EQ(c.as<CounterState>(), inside);
    EXPECT_EQ(c.as<MapState>(), nullptr);
    auto v = c.get_value();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(debug_string(*v), "Double(2.5)");
}

}  // namespace
}  // namespace vesk
