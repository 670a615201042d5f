/*
 * Checks the movable tree state from its local edits down to its stored bytes. Most tests build a
 * tree, either through `Forest`, which asks for a position and then applies a local op, or by
 * calling `move_node` with chosen keys and lamports, and then read back child order, events or
 * values. Where an operation must change nothing, the encoded bytes before and after are compared.
 * The diff tests pass their items to `check_diff` before applying them. The last part fixes the
 * byte layout, reads it back, and feeds the decoder payloads that `RawPayload` assembles row by
 * row.
 */
#include "vesk/containers/tree/tree_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk_test/alloc_probe.hpp"

namespace vesk {
namespace {

const ContainerIdx kTree = ContainerIdx::from_index_and_type(3, ContainerType::Tree);

FractionalIndex key(std::initializer_list<std::uint8_t> b) { return FractionalIndex::from_bytes(ByteVec(b)); }
// Takes the counter first, although `TreeID` stores the peer first, so that tests on peer 1 can
// name a node by its counter alone.
TreeID node(Counter c, PeerID p = 1) { return TreeID{p, c}; }
// The lamport comes first here, while `IdFull` is filled as peer, lamport, counter. Tests that
// care only about ordering leave out the peer and counter.
IdFull op(Lamport l, PeerID p = 1, Counter c = 0) { return IdFull{p, l, c}; }

// A small forest built through local ops with increasing lamports.
struct Forest {
    TreeState s{kTree, 1};
    // The lamport for the next op. Tests that apply an op directly to `s` must also take it from
    // here with `lamport++`, or the new op would not rank after the earlier ones.
    Lamport lamport = 0;
    // Creates `t` at `index` among the children of `parent`. Only the proposed key is used:
    // `rearranged` is not applied, so this helper suits places where the neighbouring keys leave
    // room for a new one. A position error returns before a lamport is spent.
    Result<void> create(TreeID t, TreeParent parent, std::size_t index) {
        auto pos = s.position_for_index(t, parent, index);
        if (!pos) return ve_core::unexpected(pos.error());
        // The op carries the node's own peer and counter, so a creation's op id matches the id of
        // the node it creates.
        auto r = s.apply_local_op(TreeOp::create(t, parent, pos->key), op(lamport++, t.peer, t.counter));
        if (!r) return ve_core::unexpected(r.error());
        return {};
    }
    // Moves to an explicit key, which lets a test pick equal or out-of-order keys. The ops come
    // from peer 9, which is none of the peers that create nodes here.
    Result<void> mov(TreeID t, TreeParent parent, FractionalIndex k) {
        // Taken once because the same number serves as both lamport and counter. It is spent even
        // when the move is refused.
        const Lamport lp = lamport++;
        auto r = s.apply_local_op(TreeOp::move(t, parent, std::move(k)), op(lp, 9, static_cast<Counter>(lp)));
        if (!r) return ve_core::unexpected(r.error());
        return {};
    }
};

// Drops the peers, so it fits lists where the counter alone tells the nodes apart.
std::vector<Counter> counters(const std::vector<TreeID>& ids) {
    std::vector<Counter> out;
    for (auto id : ids) out.push_back(id.counter);
    return out;
}

// On the chain 1 > 2 > 3, the rows try a node under itself, under a grandchild, under its direct
// child and under an unknown node.
TEST(TreeState, CycleAndMissingParentMovesChangeNothing) {
    Forest f;
    ASSERT_TRUE(f.create(node(1), TreeParent::root(), 0));
    ASSERT_TRUE(f.create(node(2), TreeParent::node(node(1)), 0));
    ASSERT_TRUE(f.create(node(3), TreeParent::node(node(2)), 0));
    // The encoding serves as the snapshot: a refused move that had touched a parent, a key or a
    // move id would show up as a byte difference.
    ByteVec before;
    f.s.encode(before);
    struct Row {
        TreeID target;
        TreeParent parent;
        std::string text;
    };
    const Row rows[] = {
        {node(1), TreeParent::node(node(1)), "`Cycle move` occurs when moving tree nodes."},
        {node(1), TreeParent::node(node(3)), "`Cycle move` occurs when moving tree nodes."},
        {node(2), TreeParent::node(node(3)), "`Cycle move` occurs when moving tree nodes."},
        {node(2), TreeParent::node(node(9)), "The parent of tree node is not found TreeID { peer: 1, counter: 9 }"},
    };
    for (const Row& r : rows) {
        auto res = f.mov(r.target, r.parent, key({0x80}));
        ASSERT_FALSE(res.has_value());
        EXPECT_EQ(res.error().display(), "Movable Tree Error: " + r.text);
        ByteVec after;
        f.s.encode(after);
        EXPECT_EQ(after, before);
    }
}

// Deleting 2 in the forest 1 > 2 > 3 with 4 beside 1 leaves 3 attached to 2. Node 3 counts as
// deleted only through its ancestor.
TEST(TreeState, DeletionHidesTheSubtree) {
    Forest f;
    ASSERT_TRUE(f.create(node(1), TreeParent::root(), 0));
    ASSERT_TRUE(f.create(node(2), TreeParent::node(node(1)), 0));
    ASSERT_TRUE(f.create(node(3), TreeParent::node(node(2)), 0));
    ASSERT_TRUE(f.create(node(4), TreeParent::root(), 1));
    auto r = f.s.apply_local_op(TreeOp::deletion(node(2)), op(f.lamport++));
    ASSERT_TRUE(r.has_value());
    // Just the deleted node's own meta container is returned; the one of its child 3 is not
    // listed.
    EXPECT_EQ(*r, std::vector<ContainerID>{TreeState::meta_container(node(2))});
    EXPECT_EQ(f.s.is_deleted(node(2)), std::optional<bool>(true));
    EXPECT_EQ(f.s.is_deleted(node(3)), std::optional<bool>(true));
    EXPECT_EQ(f.s.is_deleted(node(1)), std::optional<bool>(false));
    // An unknown node gives no answer at all, which callers must keep apart from `false`.
    EXPECT_EQ(f.s.is_deleted(node(7)), std::nullopt);
    EXPECT_EQ(f.s.index_of(node(2)), std::nullopt);
    // The index is relative to the parent, so 3 is still child 0 of the deleted 2, while 2 itself
    // has no index any more.
    EXPECT_EQ(f.s.index_of(node(3)), std::optional<std::size_t>(0));
    EXPECT_FALSE(f.s.contains_child(TreeState::meta_container(node(3))));
    EXPECT_TRUE(f.s.contains_child(TreeState::meta_container(node(1))));
    const auto v = f.s.get_value();
    const auto& top = *v.as_list()->data;
    ASSERT_EQ(top.size(), 2u);
    EXPECT_TRUE(top[0].as_map()->data->at("children").as_list()->data->empty());
    // The diff holds the alive nodes 1 and 4 and nothing of the deleted subtree.
    EXPECT_EQ(f.s.to_diff().items.size(), 2u);
}

// Nodes 1 to 3 share key 80 with (lamport, peer) of (5, 2), (5, 1) and (4, 9), so 3 leads by
// lamport and 2 precedes 1 by peer. Node 4 has the lowest lamport but the larger key 8180 and
// comes last: the key is compared first.
TEST(TreeState, EqualPositionsOrderByLamportThenPeer) {
    TreeState s(kTree, 1);
    const FractionalIndex k = key({0x80});
    ASSERT_TRUE(s.move_node(node(1), TreeParent::root(), op(5, 2), k, true));
    ASSERT_TRUE(s.move_node(node(2), TreeParent::root(), op(5, 1), k, true));
    ASSERT_TRUE(s.move_node(node(3), TreeParent::root(), op(4, 9), k, true));
    ASSERT_TRUE(s.move_node(node(4), TreeParent::root(), op(1, 1), key({0x81, 0x80}), true));
    EXPECT_EQ(counters(s.children(TreeParent::root())), (std::vector<Counter>{3, 2, 1, 4}));
}

// The sibling list against a sorted model through the small and the large form:
// inserts, removals and moves, with indexes and lookups checked after each step.
TEST(TreeState, ChildOrderMatchesASortedModelInBothForms) {
    TreeState s(kTree, 1);
    std::mt19937 rng(7);
    std::vector<std::pair<NodePosition, TreeID>> model;
    Counter next = 1;
    Lamport lamport = 1;
    // Latches at the first conversion and is never reset, so the check below covers all later
    // steps, including those where removals shrink the list.
    bool converted_seen = false;
    for (int step = 0; step < 600; ++step) {
        // Six of ten draws insert and the rest remove, so the list tends to grow past the
        // conversion size while still shrinking often.
        const int what = static_cast<int>(rng() % 10);
        if (model.empty() || what < 6) {
            const TreeID id = node(next++);
            // Only eight different keys are possible, 4080 to 4780, so many siblings share one and
            // the op's lamport has to settle their order.
            const FractionalIndex k = FractionalIndex::from_bytes(ByteVec{static_cast<std::uint8_t>(rng() % 8 + 0x40), 0x80});
            const IdFull by = op(lamport++, rng() % 3);
            ASSERT_TRUE(s.move_node(id, TreeParent::root(), by, k, true));
            model.emplace_back(NodePosition{k, IdLp{by.peer, by.lamport}}, id);
        } else {
            const std::size_t at = rng() % model.size();
            const TreeID id = model[at].second;
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            // Removal is a move under the deleted root and carries no position. It needs a fresh
            // lamport as any other op does.
            ASSERT_TRUE(s.move_node(id, TreeParent::deleted(), op(lamport++), std::nullopt, true));
        }
        // Lamports never repeat in this test, so no two positions compare equal and the unstable
        // sort has a single result.
        std::sort(model.begin(), model.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        ASSERT_EQ(s.children_len(TreeParent::root()), model.size());
        if (s.children_in_tree_form(TreeParent::root())) converted_seen = true;
        // Once converted, the list stays a B-tree however few children remain.
        if (converted_seen) {
            ASSERT_TRUE(s.children_in_tree_form(TreeParent::root()));
        }
        // The full comparison runs on every seventh step, and on every step while the list holds
        // 17 children or fewer, the range in which the conversion happens.
        if (step % 7 == 0 || model.size() <= 17) {
            std::vector<TreeID> want;
            for (const auto& [p, id] : model) want.push_back(id);
            ASSERT_EQ(s.children(TreeParent::root()), want) << step;
            // Checks both directions of the lookup: from node to index and from index to node.
            for (std::size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(s.index_of(model[i].second), std::optional<std::size_t>(i));
                ASSERT_EQ(s.child_at(TreeParent::root(), i)->id, model[i].second);
            }
        }
    }
    EXPECT_TRUE(converted_seen);
}

// Sixteen children keep the small form and the next one converts it. Deleting 15 of the 17
// afterwards leaves two children still in the tree form.
TEST(TreeState, SeventeenthChildConvertsWithOrderUnchanged) {
    Forest f;
    for (Counter i = 0; i < 16; ++i) ASSERT_TRUE(f.create(node(i), TreeParent::root(), static_cast<std::size_t>(i)));
    EXPECT_FALSE(f.s.children_in_tree_form(TreeParent::root()));
    const auto before = f.s.children(TreeParent::root());
    ASSERT_TRUE(f.create(node(16), TreeParent::root(), 16));
    EXPECT_TRUE(f.s.children_in_tree_form(TreeParent::root()));
    auto after = f.s.children(TreeParent::root());
    // Drops the appended node 16, so what remains must equal the list as it stood before the
    // conversion.
    after.pop_back();
    EXPECT_EQ(after, before);
    for (Counter i = 0; i < 15; ++i) ASSERT_TRUE(f.s.apply_local_op(TreeOp::deletion(node(i)), op(f.lamport++)));
    EXPECT_TRUE(f.s.children_in_tree_form(TreeParent::root()));
    EXPECT_EQ(counters(f.s.children(TreeParent::root())), (std::vector<Counter>{15, 16}));
}

// Each row lists sibling keys, the index to insert at, the key expected for the target and the new
// keys of the siblings that had to give way. In the row with three equal keys the outcome is 80,
// 817F80, 8180, 8280, which ascends although no key fits between 80 and 80.
TEST(TreeState, PositionForIndexRekeysARunWithoutRoom) {
    struct Row {
        std::vector<std::vector<std::uint8_t>> sibling_keys;
        std::size_t index;
        std::string key;
        std::vector<std::string> rearranged;  // new keys of the siblings from `index` on
    };
    const Row rows[] = {
        {{}, 0, "80", {}},
        {{{0x80}}, 1, "8180", {}},
        {{{0x80}}, 0, "7F80", {}},
        // Three equal keys, insert at 1: the target and the later two take new keys.
        {{{0x80}, {0x80}, {0x80}}, 1, "817F80", {"8180", "8280"}},
        // Jittered neighbours that differ only in the last byte: the run widens to the end.
        {{{0x81, 0x80, 0x05}, {0x81, 0x80, 0x06}}, 1, "818180", {"8280"}},
        // Nothing sorts before an all-zero key: it takes a new key after the target.
        {{{0x00}, {0x90, 0x80}}, 0, "7F80", {"80"}},
    };
    for (const Row& r : rows) {
        TreeState s(kTree, 1);
        Lamport l = 1;
        // Siblings are numbered from 100, which keeps them apart from node 1, the node a position
        // is asked for.
        Counter c = 100;
        for (const auto& k : r.sibling_keys) {
            // Rising lamports keep siblings with equal keys in the order the row lists them, so
            // `index` points at the intended gap.
            ASSERT_TRUE(s.move_node(node(c++), TreeParent::root(), op(l++), FractionalIndex::from_bytes(ByteVec(k)), true));
        }
        auto p = s.position_for_index(node(1), TreeParent::root(), r.index);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(to_string(p->key), r.key);
        std::vector<std::string> got;
        for (const auto& [id, k] : p->rearranged) got.push_back(to_string(k));
        EXPECT_EQ(got, r.rearranged);
        // The new keys ascend and stay below the first sibling not re-keyed.
        std::optional<FractionalIndex> prev = r.index > 0 ? std::optional(s.child_at(TreeParent::root(), r.index - 1)->pos.position)
                                                          : std::nullopt;
        // At index 0 there is no lower neighbour to compare with.
        if (prev) {
            EXPECT_LT(*prev, p->key);
        }
        prev = p->key;
        for (std::size_t i = 0; i < p->rearranged.size(); ++i) {
            // The re-keyed siblings must be a gapless run that starts at `index`, listed in child
            // order.
            EXPECT_EQ(p->rearranged[i].first, s.child_at(TreeParent::root(), r.index + i)->id);
            EXPECT_LT(*prev, p->rearranged[i].second);
            prev = p->rearranged[i].second;
        }
        // The first sibling that keeps its key. For keys 00 and 9080 with index 0, one sibling is
        // re-keyed, so `next` is 1 and the new key 80 must lie below 9080. When the run reaches
        // the end of the list there is nothing left to compare.
        const std::size_t next = r.index + p->rearranged.size();
        if (next < r.sibling_keys.size()) {
            EXPECT_LT(*prev, s.child_at(TreeParent::root(), next)->pos.position);
        }
    }
    // An index equal to the length is allowed, as the first row shows with 0 on an empty list. One
    // more is an error.
    TreeState s(kTree, 1);
    auto past = s.position_for_index(node(1), TreeParent::root(), 1);
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().display(), "Movable Tree Error: The index(1) should be <= the length of children (0)");
}

// The lamport doubles as the counter under peer 5, so items built with different lamports also
// have different op ids.
TreeDeltaItem item(TreeID t, TreeMoveAction a, TreeParent p, std::optional<FractionalIndex> pos, Lamport l) {
    return TreeDeltaItem{t, a, p, std::move(pos), op(l, 5, static_cast<Counter>(l))};
}

// Seven items yield six events, each with the indexes valid at that moment. Node 2 is created at
// index 1, but when it returns to the top level it lands at 0, because 1 has been deleted in
// between.
TEST(TreeState, DiffItemsBecomeEvents) {
    TreeState s(kTree, 1);
    const auto k = key({0x80});
    TreeDelta d;
    d.diff = {
        item(node(1), TreeMoveAction::Create, TreeParent::root(), k, 1),
        item(node(2), TreeMoveAction::Create, TreeParent::root(), key({0x81, 0x80}), 2),
        item(node(2), TreeMoveAction::Move, TreeParent::node(node(1)), k, 3),
        item(node(1), TreeMoveAction::Delete, TreeParent::deleted(), std::nullopt, 4),
        // Inside the deleted part: no event.
        item(node(2), TreeMoveAction::MoveInDelete, TreeParent::deleted(), std::nullopt, 5),
        // Back into the alive tree: a creation.
        item(node(2), TreeMoveAction::Move, TreeParent::root(), k, 6),
        item(node(2), TreeMoveAction::UnCreate, TreeParent::root(), std::nullopt, 7),
    };
    ASSERT_TRUE(s.check_diff(d, DiffMode::Checkout));
    TreeDiff ev = s.apply_diff_and_convert(d, DiffMode::Checkout);
    std::vector<std::string> got;
    for (const auto& i : ev.items) got.push_back(debug_string(i));
    // In the move event, parent 1 and index 0 are the new place; the empty old parent and old
    // index 1 say that the node was the second at the top level.
    const std::vector<std::string> want{
        debug_string(TreeDiffItem{node(1), TreeCreate{std::nullopt, 0, k}}),
        debug_string(TreeDiffItem{node(2), TreeCreate{std::nullopt, 1, key({0x81, 0x80})}}),
        debug_string(TreeDiffItem{node(2), TreeMove{node(1), 0, k, std::nullopt, 1}}),
        debug_string(TreeDiffItem{node(1), TreeDelete{std::nullopt, 0}}),
        debug_string(TreeDiffItem{node(2), TreeCreate{std::nullopt, 0, k}}),
        debug_string(TreeDiffItem{node(2), TreeDelete{std::nullopt, 0}}),
    };
    EXPECT_EQ(got, want);
    // Un-creating removes the node's record altogether, while a deleted node stays known and
    // reports itself as deleted.
    EXPECT_FALSE(s.contains(node(2)));
    EXPECT_EQ(s.is_deleted(node(1)), std::optional<bool>(true));
}

// With 2 under 1, the diff asks to put 1 under 2. The two import modes accept the diff and drop
// the move; linear mode refuses it.
TEST(TreeState, ImportModeCycleMoveIsSkippedWithoutEvent) {
    TreeState s(kTree, 1);
    const auto k = key({0x80});
    ASSERT_TRUE(s.move_node(node(1), TreeParent::root(), op(1), k, true));
    ASSERT_TRUE(s.move_node(node(2), TreeParent::node(node(1)), op(2), k, true));
    TreeDelta d;
    d.diff = {item(node(1), TreeMoveAction::Move, TreeParent::node(node(2)), k, 3)};
    for (DiffMode mode : {DiffMode::Import, DiffMode::ImportGreaterUpdates}) {
        // Encoding and decoding gives each mode its own copy, so `s` is unchanged for the linear
        // check below.
        TreeState copy = *TreeState::decode([&] { ByteVec b; s.encode(b); return b; }(), kTree, 1);
        ASSERT_TRUE(copy.check_diff(d, mode));
        EXPECT_TRUE(copy.apply_diff_and_convert(d, mode).items.empty());
        // The variant without events must skip the move in the same way, on the same copy.
        copy.apply_diff(d, mode);
        EXPECT_EQ(copy.node(node(1))->parent, TreeParent::root());
    }
    // Elsewhere such a move is corruption: refused whole, nothing applied.
    auto refused = s.check_diff(d, DiffMode::Linear);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
}

// All rows run against one state, so a check that changed it would disturb the rows after it; the
// final byte comparison confirms that none did.
TEST(TreeState, CheckDiffRefusesCorruptItems) {
    TreeState s(kTree, 1);
    const auto k = key({0x80});
    ASSERT_TRUE(s.move_node(node(1), TreeParent::root(), op(1), k, true));
    ASSERT_TRUE(s.move_node(node(2), TreeParent::node(node(1)), op(2), k, true));
    struct Row {
        const char* what;
        std::vector<TreeDeltaItem> items;
    };
    // In the last row the creation under 2 would pass against the starting state. It fails because
    // the item before it removes 2, so the check has to follow the items in order.
    const Row rows[] = {
        {"uncreate of a missing node", {item(node(7), TreeMoveAction::UnCreate, TreeParent::root(), std::nullopt, 3)}},
        {"move of a missing node", {item(node(7), TreeMoveAction::Move, TreeParent::root(), k, 3)}},
        {"create without position", {item(node(7), TreeMoveAction::Create, TreeParent::root(), std::nullopt, 3)}},
        {"missing parent node", {item(node(7), TreeMoveAction::Create, TreeParent::node(node(8)), k, 3)}},
        {"uncreate of a node with children", {item(node(1), TreeMoveAction::UnCreate, TreeParent::root(), std::nullopt, 3)}},
        {"unchecked cycle", {item(node(1), TreeMoveAction::Delete, TreeParent::node(node(2)), std::nullopt, 3)}},
        {"a later item needs an earlier one's node",
         {item(node(2), TreeMoveAction::UnCreate, TreeParent::root(), std::nullopt, 3),
          item(node(5), TreeMoveAction::Create, TreeParent::node(node(2)), k, 4)}},
    };
    ByteVec before;
    s.encode(before);
    for (const Row& r : rows) {
        TreeDelta d;
        d.diff = r.items;
        auto res = s.check_diff(d, DiffMode::Checkout);
        ASSERT_FALSE(res.has_value()) << r.what;
        EXPECT_EQ(res.error().kind(), VeskError::Kind::DecodeDataCorruptionError) << r.what;
    }
    ByteVec after;
    s.encode(after);
    EXPECT_EQ(after, before);
}

// --- stored form ---

TEST(TreeState, EmptyTreeWritesEmptyColumns) {
    TreeState s(kTree, 1);
    ByteVec b;
    s.encode(b);
    // no peers; 4 fields; 2 empty id columns; 5 node columns (the position column holds
    // its zero count); empty arena; empty spare.
    EXPECT_EQ(b, (ByteVec{0, 4, 2, 0, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0}));
    auto back = TreeState::decode(b, kTree, 1);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->is_state_empty());
}

// The writer's bytes for a tree that exercises every table: two node peers and a move
// peer met only in the move columns, one key shared by children of several parents,
// keys met in descending order across child lists, a child list in the B-tree form and
// a deleted subtree. Any change to how rows, peers or keys are gathered shows here.
TEST(TreeState, WrittenBytesAreFixed) {
    Forest f;
    ASSERT_TRUE(f.create(node(1), TreeParent::root(), 0));
    ASSERT_TRUE(f.create(node(2, 7), TreeParent::root(), 1));
    ASSERT_TRUE(f.create(node(3), TreeParent::node(node(1)), 0));
    ASSERT_TRUE(f.create(node(4), TreeParent::node(node(1)), 0));
    ASSERT_TRUE(f.create(node(5, 7), TreeParent::node(node(2, 7)), 0));
    // Before step `i` the parent has `i - 10` children, so the remainder by `i - 9` is always a
    // valid index. For example, `i` = 12 gives 84 % 3 = 0, an insert in front of two children.
    for (Counter i = 10; i < 30; ++i) ASSERT_TRUE(f.create(node(i), TreeParent::node(node(5, 7)), (i * 7) % (i - 9)));
    ASSERT_TRUE(f.create(node(6), TreeParent::node(node(3)), 0));
    ASSERT_TRUE(f.create(node(8), TreeParent::node(node(6)), 0));
    // Key 7F80 puts node 4 in front of the child already there, whose key is 80.
    ASSERT_TRUE(f.mov(node(4), TreeParent::node(node(2, 7)), key({0x7F, 0x80})));
    ASSERT_TRUE(f.mov(node(12), TreeParent::root(), key({0x81, 0x80})));
    // Hides 6 and 8 as well, since they hang below 3.
    ASSERT_TRUE(f.s.apply_local_op(TreeOp::deletion(node(3)), op(f.lamport++)));
    ByteVec b;
    f.s.encode(b);
    std::string hex;
    for (std::uint8_t x : b) hex += fmt::format("{:02x}", x);
    EXPECT_EQ(hex,
              "030100000000000000070000000000000009000000000000000402090b0002010002012a001d04021f140f021a031a09"
              "050312230218081701040c0d191209102b0604050c0600050600062400050932020a01000402010004012a001d04021f"
              "34012b1a031a09050312230218081701040c0d19120910310c040d0b0100020001072400054413011c1b080909020800"
              "01030405060708090a0b0c0d0e0f1011121308080856010216060001010602010104000301030402040103000104003c"
              "14027d80027e80027f8003817d80027e80027f800180028280018002818003817e80028180027f800180028280028380"
              "02828002818002838002848000");
    // Reading the bytes and writing them again must reproduce them, so the reader keeps everything
    // the writer depends on, including the order of children.
    auto back = TreeState::decode(b, kTree, 1);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    ByteVec again;
    back->encode(again);
    EXPECT_EQ(again, b);
}

TEST(TreeState, DeletedSubtreeIsWrittenLastAndReadBackUnderDeleted) {
    Forest f;
    ASSERT_TRUE(f.create(node(1), TreeParent::root(), 0));
    ASSERT_TRUE(f.create(node(2), TreeParent::node(node(1)), 0));
    ASSERT_TRUE(f.create(node(3), TreeParent::node(node(2)), 0));
    ASSERT_TRUE(f.create(node(4, 7), TreeParent::root(), 1));
    // Each child goes in at index 0, so the list runs from newest to oldest. Thirty children are
    // enough for the tree form.
    for (Counter i = 10; i < 40; ++i) ASSERT_TRUE(f.create(node(i), TreeParent::node(node(4, 7)), 0));
    ASSERT_TRUE(f.s.apply_local_op(TreeOp::deletion(node(2)), op(f.lamport++)));
    ByteVec b;
    f.s.encode(b);
    auto back = TreeState::decode(b, kTree, 1);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    // Only the top of the deleted subtree moves under the deleted root; 3 keeps 2 as its parent
    // and also keeps its key.
    EXPECT_EQ(back->node(node(2))->parent, TreeParent::deleted());
    EXPECT_EQ(back->node(node(3))->parent, TreeParent::node(node(2)));
    EXPECT_EQ(*back->node(node(3))->position, *f.s.node(node(3))->position);
    EXPECT_TRUE(back->children_in_tree_form(TreeParent::node(node(4, 7))));
    EXPECT_EQ(back->children(TreeParent::node(node(4, 7))), f.s.children(TreeParent::node(node(4, 7))));
    EXPECT_TRUE(vesk_value_eq(back->get_value(), f.s.get_value()));
    ByteVec again;
    back->encode(again);
    EXPECT_EQ(again, b);
    // The rows: the alive nodes first, then the deleted ones.
    const auto rows = f.s.children_of(TreeParent::root());
    // Counts alive nodes at every depth: 1, 4 and the 30 children of 4. Nodes 2 and 3 are left
    // out.
    EXPECT_EQ(rows.size(), 32u);
    const auto deleted = back->nested_children(TreeParent::deleted());
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].id, node(2));
    EXPECT_EQ(deleted[0].children.size(), 1u);
    // A node map built under the deleted root names the reserved id as its parent.
    const auto v = f.s.get_value();
    EXPECT_EQ(v.as_list()->data->size(), 2u);
    // The reserved id is made of the largest signed 32-bit counter and the largest unsigned 64-bit
    // peer.
    EXPECT_EQ(fmt::format("{}@{}", kDeletedTreeRoot.counter, kDeletedTreeRoot.peer), "2147483647@18446744073709551615");
}

// A payload written from raw rows, so that the reader meets what no writer makes.
struct RawPayload {
    std::vector<PeerID> peers{1};
    // One row per node: an index into `peers`, then the counter.
    std::vector<std::pair<std::uint64_t, std::int32_t>> ids;
    // 0 means the top level, and a row `r` is written as `r + 2`: the value 2 names row 0.
    std::vector<std::uint64_t> parents;
    // Also indexes into `peers`. Rows beyond the end of this list are written as 0.
    std::vector<std::uint64_t> move_peers;
    // One index into `arena` per row.
    std::vector<std::uint64_t> positions;
    // Each key is stored as the length of the prefix shared with the previous key, followed by its
    // own remaining bytes.
    std::vector<std::tuple<std::uint64_t, ByteVec>> arena{{0, {0x80}}, {0, {0x81, 0x80}}};
    // When set, replaces the count written ahead of the position indexes without changing the
    // indexes, so the payload claims more than it holds. `peer_count` does the same for the peers.
    std::optional<std::uint64_t> position_count;
    std::optional<std::uint64_t> peer_count;

    // Writes the peers, then four fields: the id columns, the node columns, the key arena and an
    // empty spare. The order and the counts must match what `TreeState::decode` expects, or every
    // row of the test would fail for the wrong reason.
    ByteVec bytes() const {
        ByteVec out;
        compact::write_u64(out, peer_count.value_or(peers.size()));
        for (PeerID p : peers) {
            // Peers are written as eight bytes, lowest first: peer 1 becomes 01 followed by seven
            // zero bytes.
            for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
        }
        compact::write_u64(out, 4);
        columnar::DeltaRleEncoder<std::uint64_t> ip;
        columnar::DeltaRleEncoder<std::int32_t> ic;
        for (auto [p, c] : ids) {
            ip.push(p);
            ic.push(c);
        }
        compact::write_u64(out, 2);
        compact::write_bytes(out, std::move(ip).finish());
        compact::write_bytes(out, std::move(ic).finish());
        columnar::DeltaRleEncoder<std::uint64_t> pc, mp;
        columnar::DeltaRleEncoder<std::int32_t> mc, ml;
        ByteVec pos;
        // The position column is not run-length encoded like the other four: it is a count
        // followed by plain integers.
        compact::write_u64(pos, position_count.value_or(positions.size()));
        for (std::size_t i = 0; i < parents.size(); ++i) {
            pc.push(parents[i]);
            mp.push(i < move_peers.size() ? move_peers[i] : 0);
            mc.push(static_cast<std::int32_t>(i));
            ml.push(1);
        }
        for (auto p : positions) compact::write_u64(pos, p);
        compact::write_u64(out, 5);
        compact::write_bytes(out, std::move(pc).finish());
        compact::write_bytes(out, std::move(mp).finish());
        compact::write_bytes(out, std::move(mc).finish());
        compact::write_bytes(out, std::move(ml).finish());
        compact::write_bytes(out, pos);
        auto arena_bytes =
            columnar::encode_table_record<columnar::RleColumn<std::uint64_t>, columnar::PlainColumn<ByteVec>>(arena);
        compact::write_bytes(out, *arena_bytes);
        compact::write_bytes(out, ByteVec{});
        return out;
    }
};

// The valid base that every bad row alters. Nodes 2 and 3 are siblings using keys 0 and 1 of the
// arena, so their keys ascend as the reader requires.
RawPayload good() {
    RawPayload p;
    p.ids = {{0, 1}, {0, 2}, {0, 3}};
    p.parents = {0, 2, 2};  // 1 at the top, 2 and 3 under it
    p.positions = {0, 0, 1};
    return p;
}

TEST(TreeState, MalformedPayloadsAreRefusedWholeWithoutLargeAllocations) {
    {
        // Shows that the unaltered payload decodes, so each refusal below comes from the change
        // that its row makes.
        auto ok = TreeState::decode(good().bytes(), kTree, 1);
        ASSERT_TRUE(ok.has_value()) << ok.error().display();
        EXPECT_EQ(ok->node_count(), 3u);
    }
    struct Row {
        const char* what;
        RawPayload p;
    };
    std::vector<Row> rows;
    // Every row starts from a fresh `good()`, so changes do not add up.
    auto add = [&](const char* what, auto change) {
        RawPayload p = good();
        change(p);
        rows.push_back({what, std::move(p)});
    };
    // Row 1 is written as 3, so it names itself. In the next two cases, 4 names the later row 2,
    // and rows 0 and 1 name each other.
    add("self parent", [](RawPayload& p) { p.parents[1] = 3; });
    add("forward parent", [](RawPayload& p) { p.parents[1] = 4; });
    add("two-row cycle", [](RawPayload& p) { p.parents = {3, 2, 2}; });
    // Rows 1 and 2 share a parent, but now have keys 8180 and then 80.
    add("descending siblings", [](RawPayload& p) { p.positions = {0, 1, 0}; });
    add("repeated id", [](RawPayload& p) { p.ids[2] = p.ids[1]; });
    // The extra peer makes index 1 valid, so the refusal must come from the reserved id and not
    // from the peer index.
    add("reserved id", [](RawPayload& p) {
        p.peers.push_back(kDeletedTreeRoot.peer);
        p.ids[2] = {1, kDeletedTreeRoot.counter};
    });
    add("peer index 1 of 1", [](RawPayload& p) { p.ids[2] = {1, 3}; });
    add("move peer index 1 of 1", [](RawPayload& p) { p.move_peers = {0, 0, 1}; });
    add("position index past the arena", [](RawPayload& p) { p.positions[2] = 2; });
    // The previous key is one byte long, so a shared prefix of five bytes cannot exist.
    add("prefix past the previous key", [](RawPayload& p) { p.arena[1] = {5, {0x80}}; });
    add("keys not ascending", [](RawPayload& p) { p.arena = {{0, {0x81, 0x80}}, {0, {0x80}}}; });
    // Only three indexes follow the huge count. Reserving memory from the count before comparing
    // it with the bytes present would break the limit checked below.
    add("node count of 2^40", [](RawPayload& p) { p.position_count = std::uint64_t{1} << 40; });
    add("peer count of 2^40", [](RawPayload& p) { p.peer_count = std::uint64_t{1} << 40; });
    for (const Row& r : rows) {
        testing::AllocProbe probe;
        auto st = TreeState::decode(r.p.bytes(), kTree, 1);
        ASSERT_FALSE(st.has_value()) << r.what;
        EXPECT_EQ(st.error().display(), "Decode error: (Decode tree state failed)") << r.what;
        // The peak must stay below 1 MiB, which also catches a decoder that refuses the payload
        // only after a large allocation.
        EXPECT_LT(probe.peak_bytes(), std::size_t{1} << 20) << r.what;
    }
    // Truncations of a good payload: an error, never a crash.
    const ByteVec whole = good().bytes();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        auto st = TreeState::decode(ByteSpan(whole.data(), n), kTree, 1);
        // A shortened payload may still decode, and that is accepted here; otherwise the error
        // must be of the decode kind.
        if (st.has_value()) continue;
        EXPECT_EQ(st.error().kind(), VeskError::Kind::DecodeError) << n;
    }
    // Every node is charged to the import's budget.
    compact::DecodeBudget small(2);
    // Three nodes against a budget of two. The error has its own message, so it can be told apart
    // from a malformed payload.
    auto over = TreeState::decode(whole, kTree, 1, &small);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().display(), "Decode error: (import exceeds its decode budget)");
}

}  // namespace
}  // namespace vesk
