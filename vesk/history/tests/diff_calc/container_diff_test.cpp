/*
 * Pins down how a container diff is identified and when it counts as empty, then checks the
 * smallest possible shallow-root source. Kinds are converted to codes and back, and diffs built
 * from raw deltas are asked for their kind and emptiness. The source at the end answers each read
 * with an empty vector, which is a success and not an error.
 */
#include "vesk/history/diff_calc/container_diff.hpp"
#include "vesk/history/diff_calc/shallow_root_source.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ContainerDiffKinds, CodesAreFixed) {
    const std::pair<ContainerDiffKind, std::uint8_t> table[] = {
        {ContainerDiffKind::ListRaw, 0},     {ContainerDiffKind::RichtextRaw, 1}, {ContainerDiffKind::Map, 2},
        {ContainerDiffKind::Tree, 3},        {ContainerDiffKind::MovableList, 4}, {ContainerDiffKind::Counter, 5},
        {ContainerDiffKind::Unknown, 6},
    };
    for (auto [kind, code] : table) {
        EXPECT_EQ(to_code(kind), code);
        EXPECT_EQ(container_diff_kind_from_code(code), kind);
    }
    // 7 is the first value past the table. It decodes to nullopt and is not folded into Unknown,
    // which has its own code, 6.
    EXPECT_EQ(container_diff_kind_from_code(7), std::nullopt);
    EXPECT_EQ(ContainerDiff(CounterDiff{1.0}).kind(), ContainerDiffKind::Counter);
    EXPECT_EQ(ContainerDiff(MovableListInnerDelta{}).kind(), ContainerDiffKind::MovableList);
}

TEST(ContainerDiffKinds, EmptinessPerKind) {
    EXPECT_TRUE(ContainerDiff(ListRawDelta{}).is_empty());
    ListRawDelta list;
    // Emptiness looks at whether the delta holds items, not at whether it changes the list: a lone
    // retain of 2 already makes it non-empty.
    list.push_retain(2);
    EXPECT_FALSE(ContainerDiff(std::move(list)).is_empty());
    EXPECT_TRUE(ContainerDiff(MapRawDiff{}).is_empty());
    MapRawDiff map;
    // A removal is content too, so a map diff that sets no value can still be non-empty.
    map.remove("a");
    EXPECT_FALSE(ContainerDiff(std::move(map)).is_empty());
    // A counter diff is empty within a small tolerance on either side of zero, so rounding
    // leftovers do not count as a change. The bound lies between 2.0e-16 and 2.3e-16; an exact
    // comparison with zero would fail the first two checks.
    EXPECT_TRUE(ContainerDiff(CounterDiff{2.0e-16}).is_empty());
    EXPECT_TRUE(ContainerDiff(CounterDiff{-2.0e-16}).is_empty());
    EXPECT_FALSE(ContainerDiff(CounterDiff{2.3e-16}).is_empty());
    EXPECT_TRUE(ContainerDiff(UnknownDiff{}).is_empty());
    EXPECT_TRUE(ContainerDiff(RichtextRawDelta{}).is_empty());
    MovableListInnerDelta ml;
    // One touched element is enough, even when its ElementDelta is left at its defaults.
    ml.elements.emplace(IdLp{1, 0}, ElementDelta{});
    EXPECT_FALSE(ContainerDiff(std::move(ml)).is_empty());
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// A source with no shallow root answers "nothing older".
class EmptySource final : public ShallowRootSource {
public:
    Result<std::vector<ContainerIdx>> containers() override { return std::vector<ContainerIdx>{}; }
    Result<std::vector<ShallowMapEntry>> map_entries(ContainerIdx) override { return std::vector<ShallowMapEntry>{}; }
    Result<std::vector<ShallowMovableElement>> movable_list_elements(ContainerIdx) override {
        return std::vector<ShallowMovableElement>{};
    }
    Result<std::vector<ShallowListAtom>> list_atoms(ContainerIdx, PeerID, Counter, Counter) override {
        return std::vector<ShallowListAtom>{};
    }
    Result<std::vector<RichtextElement>> richtext_pieces(ContainerIdx, const IdSpan&) override {
        return std::vector<RichtextElement>{};
    }
    Result<std::vector<ShallowTreeNode>> tree_nodes(ContainerIdx) override { return std::vector<ShallowTreeNode>{}; }
};

TEST(ShallowRootSourceSeam, AnEmptySourceAnswersNothing) {
    EmptySource s;
    auto c = s.containers();
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(c->empty());
}

}  // namespace
}  // namespace vesk
