// A container written to (so known reachable) and then cut off, in the same transaction,
// after a commit or by a peer's import, refuses the next write and keeps what it held.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "handler_fixture.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/tree.hpp"

namespace vesk::testing {
namespace {

// The map written to, two levels below the container a case cuts its parent from.
struct Nested {
    MapHandler leaf;
    std::function<Result<void>()> cut;
};

MapHandler child_map(const Result<Handler>& h) { return *h->as<MapHandler>(); }

Handler fresh_map() { return MapHandler::new_detached_state().to_handler(); }

// The leaf map written into the parent map that `inserted` is.
MapHandler leaf_in(const Result<Handler>& inserted) {
    return child_map(child_map(inserted).insert_container("leaf", fresh_map()));
}

// Root container → parent map → leaf map; `cut` removes the parent from the root.
using Build = std::function<Nested(HandlerDoc&)>;

Nested under_map_delete(HandlerDoc& d) {
    MapHandler root = d.map("root");
    return {leaf_in(root.insert_container("p", fresh_map())), [root]() mutable { return root.delete_("p"); }};
}

Nested under_map_overwrite(HandlerDoc& d) {
    MapHandler root = d.map("root");
    return {leaf_in(root.insert_container("p", fresh_map())), [root]() mutable { return root.insert("p", VeskValue(1)); }};
}

Nested under_map_replaced_by_container(HandlerDoc& d) {
    MapHandler root = d.map("root");
    return {leaf_in(root.insert_container("p", fresh_map())), [root]() mutable -> Result<void> {
                auto r = root.insert_container("p", ListHandler::new_detached_state().to_handler());
                if (!r.has_value()) return ve_core::unexpected(r.error());
                return {};
            }};
}

Nested under_list_delete(HandlerDoc& d) {
    ListHandler root = d.list("root");
    return {leaf_in(root.insert_container(0, fresh_map())), [root]() mutable { return root.delete_(0, 1); }};
}

Nested under_movable_set(HandlerDoc& d) {
    MovableListHandler root = d.movable("root");
    return {leaf_in(root.insert_container(0, fresh_map())), [root]() mutable { return root.set(0, VeskValue(2)); }};
}

Nested under_movable_delete(HandlerDoc& d) {
    MovableListHandler root = d.movable("root");
    return {leaf_in(root.insert_container(0, fresh_map())), [root]() mutable { return root.delete_(0, 1); }};
}

Nested under_tree_delete(HandlerDoc& d) {
    TreeHandler tree = root_handler<TreeHandler>(d.doc, "tree", ContainerType::Tree);
    const TreeID node = *tree.create(TreeParent::root(), 0);
    MapHandler meta = *tree.node_meta(node);
    return {child_map(meta.insert_container("leaf", fresh_map())), [tree, node]() mutable { return tree.delete_node(node); }};
}

Nested under_tree_move_into_deleted(HandlerDoc& d) {
    TreeHandler tree = root_handler<TreeHandler>(d.doc, "tree", ContainerType::Tree);
    const TreeID gone = *tree.create(TreeParent::root(), 0);
    const TreeID node = *tree.create(TreeParent::root(), 1);
    MapHandler meta = *tree.node_meta(node);
    return {child_map(meta.insert_container("leaf", fresh_map())), [tree, node, gone]() mutable -> Result<void> {
                auto moved = tree.mov(node, TreeParent::node(gone), 0);
                if (!moved.has_value()) return moved;
                return tree.delete_node(gone);
            }};
}

struct Case {
    const char* name;
    Build build;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"map key deleted", under_map_delete},
        {"map key overwritten by a value", under_map_overwrite},
        {"map key given another container", under_map_replaced_by_container},
        {"list element deleted", under_list_delete},
        {"movable list element set", under_movable_set},
        {"movable list element deleted", under_movable_delete},
        {"tree node deleted", under_tree_delete},
        {"tree node moved under a deleted node", under_tree_move_into_deleted},
    };
    return all;
}

// Writes to the leaf (so its chain is known reachable) unless `written_first` is false
// (it is known reachable from its creation then), cuts it off, optionally commits in
// between, then expects the next write refused and the leaf's content kept.
void expect_refused_after_cut(const Case& c, bool commit_before_cut, bool written_first = true) {
    SCOPED_TRACE(c.name);
    HandlerDoc d;
    Nested n = c.build(d);
    if (written_first) {
        ASSERT_TRUE(n.leaf.insert("k", VeskValue(1)).has_value());
    }
    if (commit_before_cut) d.doc.commit();
    ASSERT_TRUE(n.cut().has_value());
    const std::int64_t recorded = d.recorded();
    auto r = n.leaf.insert("k", VeskValue(2));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::ContainerDeleted);
    EXPECT_EQ(d.recorded(), recorded);
    const VeskValueMap kept = written_first ? VeskValueMap{{"k", VeskValue(1)}} : VeskValueMap{};
    EXPECT_EQ(shown(n.leaf.get_value()), shown(VeskValue::map(kept)));
}

TEST(ContainerLiveness, AWrittenContainerCutOffInTheSameTransactionRefusesWrites) {
    for (const Case& c : cases()) expect_refused_after_cut(c, false);
}

TEST(ContainerLiveness, AWrittenContainerCutOffAfterACommitRefusesWrites) {
    for (const Case& c : cases()) expect_refused_after_cut(c, true);
}

// A container is known reachable from its creation: cut off before its first write, it
// still refuses that write (in the transaction that made it, and after a commit).
TEST(ContainerLiveness, AContainerCutOffBeforeItsFirstWriteRefusesWrites) {
    for (const Case& c : cases()) {
        expect_refused_after_cut(c, false, false);
        expect_refused_after_cut(c, true, false);
    }
}

// The cut comes from a peer: the importing document had written to the leaf before.
TEST(ContainerLiveness, AContainerCutOffByAnImportRefusesWrites) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        HandlerDoc a;
        Nested on_a = c.build(a);
        ASSERT_TRUE(on_a.leaf.insert("k", VeskValue(1)).has_value());
        a.doc.commit();
        HandlerDoc b;
        ASSERT_TRUE(b.doc.import(*a.doc.export_(ExportMode::all_updates())).has_value());
        auto leaf_b = Handler::new_attached(on_a.leaf.id(), b.doc.handle());
        ASSERT_TRUE(leaf_b.has_value());
        MapHandler on_b = *leaf_b->as<MapHandler>();
        ASSERT_TRUE(on_b.insert("k", VeskValue(3)).has_value());
        b.doc.commit();
        const VersionVector before = a.doc.oplog_vv();
        ASSERT_TRUE(on_a.cut().has_value());
        a.doc.commit();
        ASSERT_TRUE(b.doc.import(*a.doc.export_(ExportMode::updates(before))).has_value());
        auto r = on_b.insert("k", VeskValue(4));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::ContainerDeleted);
    }
}

// Writes to containers that stay reachable keep working after other keys, elements and
// texts change around them.
TEST(ContainerLiveness, EditsBesideAWrittenContainerKeepItWritable) {
    HandlerDoc d;
    MapHandler root = d.map("root");
    MapHandler parent = child_map(root.insert_container("p", fresh_map()));
    ListHandler list = *root.insert_container("l", ListHandler::new_detached_state().to_handler())->as<ListHandler>();
    MapHandler leaf = child_map(parent.insert_container("leaf", fresh_map()));
    ASSERT_TRUE(leaf.insert("k", VeskValue(1)).has_value());
    ASSERT_TRUE(root.insert("other", VeskValue(1)).has_value());
    ASSERT_TRUE(root.insert("other", VeskValue(2)).has_value());
    ASSERT_TRUE(list.insert(0, VeskValue(1)).has_value());
    ASSERT_TRUE(list.delete_(0, 1).has_value());
    ASSERT_TRUE(parent.delete_("absent").has_value());
    ASSERT_TRUE(leaf.insert("k", VeskValue(2)).has_value());
    d.doc.commit();
    EXPECT_EQ(shown(leaf.get_value()), shown(VeskValue::map(VeskValueMap{{"k", VeskValue(2)}})));
}

}  // namespace
}  // namespace vesk::testing
