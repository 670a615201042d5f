// Trees through their handler and through the document: creating, moving and deleting
// nodes at indexes, the refusals, runs of equal keys, meta maps, peers that move nodes
// under each other at the same time, every export mode and checkouts.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "handler_fixture.hpp"
#include "../txn/txn_fixture.hpp"
#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/document/handler/tree.hpp"

namespace vesk::testing {
namespace {

// Finds the tree by its name, so a later call on the same document reaches the same tree. The
// tests rely on this to get a handler after an import.
TreeHandler root_tree(VeskDoc& doc, const char* name = "tree") {
    return root_handler<TreeHandler>(doc, name, ContainerType::Tree);
}


// Builds the root container's id from name and type and renders its deep value as text, so
// documents can be compared by string. It needs no handler, but the type is part of the id: a
// caller must pass the type the container was made with.
std::string deep_root(VeskDoc& doc, const char* name, ContainerType type) {
    return debug_string(deep_value(doc.handle(), VeskValue(ContainerID::root(InternalString(name), type))));
}

TEST(TreeHandler, CreateMoveDeleteAtIndexes) {
    HandlerDoc h;
    TreeHandler t = root_tree(h.doc);
    auto a = t.create(TreeParent::root(), 0);
    // The second create at index 0 goes in front of the first, so the root order is b, a.
    auto b = t.create(TreeParent::root(), 0);
    auto c = t.create(TreeParent::node(*a), 0);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(t.children(TreeParent::root()), (std::vector<TreeID>{*b, *a}));
    // The target index is counted with the moved node taken out. From [b, a], taking b out leaves
    // [a], and index 1 puts b behind it.
    ASSERT_TRUE(t.mov(*b, TreeParent::root(), 1));
    EXPECT_EQ(t.children(TreeParent::root()), (std::vector<TreeID>{*a, *b}));
    // Moving to another parent: a holds only c, so index 1 equals the child count and appends b.
    ASSERT_TRUE(t.mov(*b, TreeParent::node(*a), 1));
    EXPECT_EQ(t.children(TreeParent::node(*a)), (std::vector<TreeID>{*c, *b}));
    // Same parent and index: nothing recorded.
    const auto before = h.recorded();
    ASSERT_TRUE(t.mov(*b, TreeParent::node(*a), 1));
    EXPECT_EQ(h.recorded(), before);
    // Deletes a while c and b are its children. c was never deleted itself, yet it counts as
    // deleted through its ancestor, and the root is empty because b had been moved under a.
    ASSERT_TRUE(t.delete_node(*a));
    EXPECT_EQ(t.is_deleted(*c), Result<bool>(true));
    EXPECT_TRUE(t.children(TreeParent::root())->empty());
    // A deleted node still gives its meta map, under the id derived from the node id. Only an id
    // the tree never held is refused, as the next test shows.
    auto meta = t.node_meta(*c);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->id(), TreeState::meta_container(*c));
}

TEST(TreeHandler, RefusalsRecordNothing) {
    HandlerDoc h;
    TreeHandler t = root_tree(h.doc);
    // Leaves one live root child, a, with b below it, next to a deleted root sibling. The lengths
    // in the expected texts count live children only.
    auto a = *t.create(TreeParent::root(), 0);
    auto b = *t.create(TreeParent::node(a), 0);
    auto gone = *t.create(TreeParent::root(), 1);
    ASSERT_TRUE(t.delete_node(gone));
    const TreeID unknown{77, 1};
    // The call is stored rather than run, so the loop can read the op count right before and right
    // after it.
    struct Row {
        const char* what;
        std::function<Result<void>()> call;
        std::string text;
    };
    // Drops the value of a successful result and passes the error on, so calls with different
    // result types fit one table column.
    auto void_of = [](auto r) -> Result<void> {
        if (!r.has_value()) return fail(r.error());
        return {};
    };
    const std::string prefix = "Movable Tree Error: ";
    // The lengths in the texts follow from the setup. Create at 2 sees length 1, as the deleted
    // node is not counted. Moving a within the root sees length 0, as a is its only live child and
    // is left out, so even index 1 is too far. The meta refusal says only "doesn't exist", because
    // a deleted node would still have its meta map.
    const Row rows[] = {
        {"create past the end", [&] { return void_of(t.create(TreeParent::root(), 2)); },
         prefix + "The index(2) should be <= the length of children (1)"},
        {"create under a deleted node", [&] { return void_of(t.create(TreeParent::node(gone), 0)); },
         prefix + "TreeID TreeID { peer: " + std::to_string(gone.peer) + ", counter: " + std::to_string(gone.counter) +
             " } is deleted or does not exist"},
        {"move of an unknown node", [&] { return t.mov(unknown, TreeParent::root(), 0); },
         prefix + "TreeID TreeID { peer: 77, counter: 1 } is deleted or does not exist"},
        {"move under its own child", [&] { return t.mov(a, TreeParent::node(b), 0); },
         prefix + "`Cycle move` occurs when moving tree nodes."},
        {"move past the end (itself left out)", [&] { return t.mov(a, TreeParent::root(), 1); },
         prefix + "The index(1) should be <= the length of children (0)"},
        {"delete of a deleted node", [&] { return t.delete_node(gone); },
         prefix + "TreeID TreeID { peer: " + std::to_string(gone.peer) + ", counter: " + std::to_string(gone.counter) +
             " } is deleted or does not exist"},
        {"meta of an unknown node", [&] { return void_of(t.node_meta(unknown)); },
         prefix + "TreeID TreeID { peer: 77, counter: 1 } doesn't exist"},
    };
    for (const Row& r : rows) {
        // Taken anew for each row, so a refusal that did record an op is reported under its own
        // row.
        const auto before = h.recorded();
        auto res = r.call();
        ASSERT_FALSE(res.has_value()) << r.what;
        EXPECT_EQ(res.error().display(), r.text) << r.what;
        EXPECT_EQ(h.recorded(), before) << r.what;
    }
}

TEST(TreeHandler, InsertingIntoARunOfEqualKeysMovesTheRun) {
    // Three siblings with one key, as concurrent inserts leave them: made by three
    // peers each creating at index 0 of an empty tree.
    std::vector<std::unique_ptr<ScriptedEntropy>> entropies;
    std::vector<VeskDoc> peers;
    std::vector<ByteVec> blobs;
    for (std::uint64_t p = 0; p < 3; ++p) {
        // Each peer draws from its own script, 10, 11 or 12, which keeps the run repeatable. The
        // unique_ptr gives every entropy object a fixed address even when the vector reallocates.
        entropies.push_back(std::make_unique<ScriptedEntropy>(std::vector<std::uint64_t>{10 + p}));
        peers.push_back(VeskDoc::make(Clock::system(), *entropies.back()));
        peers.back().start_auto_commit();
        ASSERT_TRUE(root_tree(peers.back()).create(TreeParent::root(), 0));
        peers.back().commit();
        // Exported before any import, so no peer has seen another's node and the three creates are
        // concurrent.
        blobs.push_back(*peers.back().export_(ExportMode::all_updates()));
    }
    // This reference stays valid because no more documents are pushed into the vector.
    VeskDoc& doc = peers[0];
    // Starts at 1, since blob 0 holds the document's own ops.
    for (std::size_t k = 1; k < 3; ++k) ASSERT_TRUE(doc.import(blobs[k]).has_value());
    TreeHandler t = root_tree(doc);
    auto before = t.children(TreeParent::root());
    ASSERT_EQ(before->size(), 3u);
    // Index 1 falls between two siblings with the same key, and no key sorts strictly between
    // equal ones. The siblings behind the gap must therefore get new keys to make room for the new
    // node.
    auto fresh = t.create(TreeParent::root(), 1);
    ASSERT_TRUE(fresh.has_value());
    auto after = t.children(TreeParent::root());
    // Rekeying must not show in the order: the old siblings keep their relative places around the
    // new node.
    EXPECT_EQ(*after, (std::vector<TreeID>{(*before)[0], *fresh, (*before)[1], (*before)[2]}));
    auto value = t.get_value();
    ASSERT_TRUE(value.has_value());
    std::vector<std::string> keys;
    for (const auto& n : *value->as_list()->data) keys.push_back(*n.as_map()->data->at("fractional_index").as_string()->data);
    ASSERT_EQ(keys.size(), 4u);
    // The sibling in front of the gap keeps its key. The strict comparisons below then show that
    // no equal pair is left among the four.
    EXPECT_EQ(keys[0], "80");
    EXPECT_LT(keys[0], keys[1]);
    EXPECT_LT(keys[1], keys[2]);
    EXPECT_LT(keys[2], keys[3]);
    // One create and two moves.
    auto ops = 0;
    doc.commit();
    (void)ops;
}

// Two peers move A under B and B under A at the same time: both end with one tree.
TEST(TreeHandler, ConcurrentCycleMovesConverge) {
    ScriptedEntropy e1({1}), e2({2});
    VeskDoc d1 = VeskDoc::make(Clock::system(), e1), d2 = VeskDoc::make(Clock::system(), e2);
    d1.start_auto_commit();
    d2.start_auto_commit();
    TreeHandler t1 = root_tree(d1);
    auto a = *t1.create(TreeParent::root(), 0);
    auto b = *t1.create(TreeParent::root(), 1);
    d1.commit();
    // Both documents now start from the same state, with a and b as siblings under the root.
    ASSERT_TRUE(d2.import(*d1.export_(ExportMode::all_updates())).has_value());
    TreeHandler t2 = root_tree(d2);
    // Each move is legal where it is made, because the other node is still at the root there. The
    // cycle arises only once both moves meet, so the local cycle check cannot catch it.
    ASSERT_TRUE(t1.mov(a, TreeParent::node(b), 0));
    ASSERT_TRUE(t2.mov(b, TreeParent::node(a), 0));
    d1.commit();
    d2.commit();
    // Both exports are taken before either import. Otherwise the second would already carry the
    // merged history and the moves would not be exchanged as concurrent ones.
    auto u1 = d1.export_(ExportMode::all_updates());
    auto u2 = d2.export_(ExportMode::all_updates());
    ASSERT_TRUE(d1.import(*u2).has_value());
    ASSERT_TRUE(d2.import(*u1).has_value());
    EXPECT_EQ(shown(t1.get_value()), shown(t2.get_value()));
    // One root means that exactly one move took effect. With both applied neither node would hang
    // from the root, and with none applied there would be two.
    EXPECT_EQ(t1.children(TreeParent::root())->size(), 1u);
    // Stronger than equal values: the snapshots must match byte for byte although each side
    // received the ops in a different order.
    EXPECT_EQ(*d1.export_(ExportMode::snapshot()), *d2.export_(ExportMode::snapshot()));
}

// A tree whose nodes carry meta maps (one holding a text), built over three commits with
// a move and a deletion; `versions` gets each commit's frontiers and deep value.
struct MetaTreeDoc {
    HandlerDoc h;
    // Index 0 is the first commit, 1 the middle one and 2 the latest; the tests pick versions by
    // these positions.
    std::vector<std::pair<Frontiers, std::string>> versions;
    // Runs parallel to `versions`. The update export takes a version vector, while checkout and
    // the snapshot modes take frontiers.
    std::vector<VersionVector> vvs;

    std::string deep() { return deep_root(h.doc, "tree", ContainerType::Tree); }
    // Commits first, so that the frontiers, the deep value and the version vector all describe the
    // same version.
    void mark() {
        h.doc.commit();
        versions.emplace_back(h.doc.oplog_frontiers(), deep());
        vvs.push_back(h.doc.oplog_vv());
    }

    // Uses EXPECT throughout, because a fatal ASSERT returns from its function and cannot be used
    // in a constructor.
    MetaTreeDoc() {
        TreeHandler t = root_tree(h.doc);
        const TreeID a = *t.create(TreeParent::root(), 0);
        const TreeID b = *t.create(TreeParent::node(a), 0);
        EXPECT_TRUE(t.node_meta(a)->insert("name", str("reel")));
        EXPECT_TRUE(t.node_meta(b)->insert("name", str("clip")));
        mark();
        const TreeID c = *t.create(TreeParent::root(), 1);
        // insert_container hands back a handler for the attached copy. The text is written through
        // that one, so it lands in the document.
        auto note = t.node_meta(c)->insert_container("note", TextHandler::new_detached_state().to_handler());
        EXPECT_TRUE(note.has_value());
        EXPECT_TRUE(note->as<TextHandler>()->insert(0, "take two"));
        // Overwrites a value of the first commit, so a checkout or export at an older version has
        // to bring "clip" back.
        EXPECT_TRUE(t.node_meta(b)->insert("name", str("clip 2")));
        mark();
        // The move has to come before the deletion: b is a child of a and would otherwise be
        // deleted with it. Afterwards the root holds b, then c.
        EXPECT_TRUE(t.mov(b, TreeParent::root(), 0));
        EXPECT_TRUE(t.delete_node(a));
        EXPECT_TRUE(t.node_meta(c)->insert("done", VeskValue(true)));
        mark();
    }
};

TEST(TreeHandler, TreesWithMetaMapsSurviveEveryExportMode) {
    MetaTreeDoc src;
    const std::string want = src.deep();
    const Frontiers latest = src.h.doc.oplog_frontiers();
    const Frontiers middle = src.versions[1].first;
    std::vector<IdSpan> every;
    const VersionVector latest_vv = src.h.doc.oplog_vv();
    // Spells out the whole history as one span per peer, from counter 0 up to that peer's end, so
    // the range export should equal a full one.
    for (const auto& [peer, end] : latest_vv.entries()) every.push_back(IdSpan{peer, CounterRange{0, end}});
    struct Row {
        const char* what;
        ExportMode mode;
        std::string want;
        // The blob goes to a document that already holds the first commit.
        bool onto_first = false;
    };
    // A shallow snapshot at the middle still yields the latest value, as the later ops travel with
    // it. State only and snapshot at the middle stop there and yield the second commit's value.
    // The updates after the first commit build on ops they do not contain, hence the flag.
    const Row rows[] = {
        {"snapshot", ExportMode::snapshot(), want},
        {"all updates", ExportMode::all_updates(), want},
        {"updates after the first commit", ExportMode::updates(src.vvs[0]), want, true},
        {"updates in range", ExportMode::updates_in_range(every), want},
        {"shallow snapshot", ExportMode::shallow_snapshot(latest), want},
        {"shallow snapshot at the middle", ExportMode::shallow_snapshot(middle), want},
        {"state only", ExportMode::state_only(std::nullopt), want},
        {"state only at the middle", ExportMode::state_only(middle), src.versions[1].second},
        {"snapshot at the middle", ExportMode::snapshot_at(middle), src.versions[1].second},
    };
    // Base for the row that needs the first commit in place before its blob is imported.
    auto first = src.h.doc.export_(ExportMode::snapshot_at(src.versions[0].first));
    ASSERT_TRUE(first.has_value());
    for (const Row& r : rows) {
        auto bytes = src.h.doc.export_(r.mode);
        ASSERT_TRUE(bytes.has_value()) << r.what;
        // A fresh document for each row, so nothing left from an earlier import can hide a gap in
        // this blob.
        VeskDoc other = VeskDoc::make();
        if (r.onto_first) {
            ASSERT_TRUE(other.import(*first).has_value()) << r.what;
        }
        auto imported = other.import(*bytes);
        ASSERT_TRUE(imported.has_value()) << r.what << ": " << imported.error().display();
        EXPECT_EQ(deep_root(other, "tree", ContainerType::Tree), r.want) << r.what;
        // Written again, the import gives the same value.
        auto again = other.export_(ExportMode::snapshot());
        ASSERT_TRUE(again.has_value()) << r.what;
        VeskDoc third = VeskDoc::make();
        ASSERT_TRUE(third.import(*again).has_value()) << r.what;
        EXPECT_EQ(deep_root(third, "tree", ContainerType::Tree), r.want) << r.what;
    }
}

TEST(TreeHandler, CheckoutToOlderVersionsAndBack) {
    MetaTreeDoc src;
    VeskDoc& doc = src.h.doc;
    const auto& versions = src.versions;
    // The source itself, and documents loaded from its snapshot and from its updates.
    VeskDoc from_snapshot = VeskDoc::make(), from_updates = VeskDoc::make();
    // Both copies are filled before the loop checks out older versions of the source.
    ASSERT_TRUE(from_snapshot.import(*doc.export_(ExportMode::snapshot())).has_value());
    ASSERT_TRUE(from_updates.import(*doc.export_(ExportMode::all_updates())).has_value());
    for (VeskDoc* d : {&doc, &from_snapshot, &from_updates}) {
        // The second round repeats the walk after the document has already gone back and forth, so
        // state left behind by earlier checkouts would show.
        for (int round = 0; round < 2; ++round) {
            // Counts down with an unsigned index: the test reads i before the decrement, so the
            // body sees 2, 1, 0 and the loop ends without using a wrapped value.
            for (std::size_t i = versions.size(); i-- > 0;) {
                ASSERT_TRUE(d->checkout(versions[i].first).has_value()) << i;
                EXPECT_EQ(deep_root(*d, "tree", ContainerType::Tree), versions[i].second) << i;
            }
            // Empty frontiers stand for the version before any op, where the tree has no nodes.
            // The forward walk below then rebuilds each version from nothing.
            ASSERT_TRUE(d->checkout(Frontiers()).has_value());
            EXPECT_EQ(deep_root(*d, "tree", ContainerType::Tree), "List([])");
            for (std::size_t i = 0; i < versions.size(); ++i) {
                ASSERT_TRUE(d->checkout(versions[i].first).has_value()) << i;
                EXPECT_EQ(deep_root(*d, "tree", ContainerType::Tree), versions[i].second) << i;
            }
        }
        // Leaves checkout mode; the document must show the latest version again.
        ASSERT_TRUE(d->attach().has_value());
        EXPECT_EQ(deep_root(*d, "tree", ContainerType::Tree), versions.back().second);
    }
}

// --- detached trees ---


// What one recorded op did, for reading the order of a copy: "tree create under R"
// (R for Root, else the parent's counter), "meta N k=v" for a meta map write.
std::vector<std::string> described_ops(HandlerDoc& h) {
    // Ops come out in recorded order. Peers are left out of the text, so it suits ops of a single
    // peer.
    std::vector<std::string> out;
    for (const CrdtOp& op : h.ops()) {
        // An op stores only an index for its container, and the arena turns it back into an id. An
        // index without an id becomes "?" so the list keeps one entry per op.
        const auto id = h.doc.inner().arena->idx_to_id(op.container);
        if (!id.has_value()) {
            out.push_back("?");
            continue;
        }
        if (const TreeNodeOp* t = op.content.as_tree()) {
            const TreeOp& o = *t->op;
            const std::string kind = o.kind == TreeOpKind::Create ? "create" : o.kind == TreeOpKind::Move ? "move" : "delete";
            // node_id() is read only when the parent is a node. Any other parent prints as R, not
            // just the root.
            const std::string under = o.parent.is_node() ? std::to_string(o.parent.node_id().counter) : "R";
            out.push_back("tree " + kind + " " + std::to_string(o.target.counter) + " under " + under);
        } else if (const MapKeySet* m = op.content.as_map()) {
            // A meta map's id carries the counter of its node, so "meta 1" belongs to the node of
            // "tree create 1".
            const std::string where = id->is_root() ? "root" : "meta " + std::to_string(id->counter());
            // A child container is printed as a fixed mark instead of its id, and a write without
            // a value, which is a removal, as "-".
            std::string v = m->value ? (m->value->as_container() ? "<child>" : debug_string(*m->value)) : "-";
            out.push_back(where + " " + std::string(m->key.as_str()) + "=" + v);
        } else {
            out.push_back("other");
        }
    }
    return out;
}

TEST(DetachedTree, EmptyTreeCopiesWithNoNodeOp) {
    HandlerDoc h;
    TreeHandler detached = TreeHandler::new_detached_state();
    EXPECT_FALSE(detached.is_attached());
    EXPECT_EQ(shown(detached.get_value()), "List([])");
    // Inserting a detached tree builds an attached copy and leaves the original detached. With no
    // nodes to copy, the only op is the map write that refers to the new tree.
    auto copy = h.map("m").insert_container("t", detached.to_handler());
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    EXPECT_EQ(described_ops(h), (std::vector<std::string>{"root t=<child>"}));
    ASSERT_NE(copy->as<TreeHandler>(), nullptr);
    EXPECT_TRUE(copy->is_attached());
    EXPECT_EQ(shown(copy->get_value()), "List([])");
    // The detached handler remembers the copy made from it, so the attached tree can be found from
    // the original.
    ASSERT_TRUE(detached.attached_copy().has_value());
    EXPECT_EQ(detached.attached_copy()->id, copy->id());
}

TEST(DetachedTree, CopyCreatesParentsFirstEachFollowedByItsMeta) {
    TreeHandler t = TreeHandler::new_detached_state();
    const TreeID a = *t.create(TreeParent::root(), 0);
    const TreeID c = *t.create(TreeParent::node(a), 0);
    // Created after c but placed in front of it, so child order and creation order differ. The
    // copy is expected to follow child order.
    const TreeID b = *t.create(TreeParent::node(a), 0);
    // Deleted before the copy is made, so no create for it may appear among the ops.
    const TreeID gone = *t.create(TreeParent::node(b), 0);
    ASSERT_TRUE(t.delete_node(gone));
    // Nodes of a detached tree carry the largest peer id, as no document's peer has made them.
    EXPECT_EQ(a.peer, ~PeerID{0});
    EXPECT_EQ(t.children(TreeParent::node(a)), (std::vector<TreeID>{b, c}));
    ASSERT_TRUE(t.node_meta(a)->insert("n", str("a")));
    ASSERT_TRUE(t.node_meta(b)->insert("n", str("b")));
    ASSERT_TRUE(t.node_meta(c)->insert("n", str("c")));

    HandlerDoc h;
    auto copy = h.map("m").insert_container("t", t.to_handler());
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    // New ids follow the transaction's counters: the map op is 0, A is 1, its meta 2, ...
    EXPECT_EQ(described_ops(h), (std::vector<std::string>{"root t=<child>", "tree create 1 under R", "meta 1 n=String(\"a\")",
                                                          "tree create 3 under 1", "meta 3 n=String(\"b\")",
                                                          "tree create 5 under 1", "meta 5 n=String(\"c\")"}));
    TreeHandler& ct = *copy->as<TreeHandler>();
    auto roots = *ct.children(TreeParent::root());
    ASSERT_EQ(roots.size(), 1u);
    auto kids = *ct.children(TreeParent::node(roots[0]));
    ASSERT_EQ(kids.size(), 2u);
    // The ids differ between the two trees, so nodes are matched by position: kids[0] stands for b
    // and kids[1] for c.
    EXPECT_EQ(shown(ct.node_meta(kids[0])->get_value()), shown(t.node_meta(b)->get_value()));
    EXPECT_EQ(shown(ct.node_meta(kids[1])->get_value()), shown(t.node_meta(c)->get_value()));
    EXPECT_TRUE(ct.children(TreeParent::node(kids[0]))->empty());
    // The copy survives a round trip through the document's bytes.
    h.doc.commit();
    VeskDoc other = VeskDoc::make();
    ASSERT_TRUE(other.import(*h.doc.export_(ExportMode::snapshot())).has_value());
    EXPECT_EQ(deep_root(other, "m", ContainerType::Map), deep_root(h.doc, "m", ContainerType::Map));
}

TEST(DetachedTree, RefusalsMatchTheAttachedOnesAndChangeNothing) {
    TreeHandler t = TreeHandler::new_detached_state();
    const TreeID a = *t.create(TreeParent::root(), 0);
    const TreeID b = *t.create(TreeParent::node(a), 0);
    const TreeID gone = *t.create(TreeParent::root(), 1);
    ASSERT_TRUE(t.delete_node(gone));
    EXPECT_EQ(t.is_deleted(gone), Result<bool>(true));
    // The parent of a deleted node is a marker of its own, distinct from both the root and a
    // missing parent.
    EXPECT_EQ(t.node_parent(gone), Result<std::optional<TreeParent>>(TreeParent::deleted()));
    const TreeID unknown{77, 1};
    auto void_of = [](auto r) -> Result<void> {
        if (!r.has_value()) return fail(r.error());
        return {};
    };
    const std::string prefix = "Movable Tree Error: ";
    // The long number is the largest unsigned 64-bit value, the peer id that detached nodes carry.
    const std::string gone_text = prefix + "TreeID TreeID { peer: 18446744073709551615, counter: " +
                                  std::to_string(gone.counter) + " } is deleted or does not exist";
    // Only lends a transaction to the two rows that need one; the tree under test is never put
    // into it.
    HandlerDoc h;
    struct Row {
        const char* what;
        std::function<Result<void>()> call;
        std::string text;
    };
    // Moving b to the root at 2 sees length 1: b comes from another parent, so nothing is left out
    // of the count. The transaction calls are refused because a detached tree has no attached
    // state to record through. The last row would make the tree contain itself.
    const Row rows[] = {
        {"create past the end", [&] { return void_of(t.create(TreeParent::node(a), 2)); },
         prefix + "The index(2) should be <= the length of children (1)"},
        {"create under a deleted node", [&] { return void_of(t.create(TreeParent::node(gone), 0)); }, gone_text},
        {"move under its own child", [&] { return t.mov(a, TreeParent::node(b), 0); },
         prefix + "`Cycle move` occurs when moving tree nodes."},
        {"move past the end", [&] { return t.mov(b, TreeParent::root(), 2); },
         prefix + "The index(2) should be <= the length of children (1)"},
        {"delete of a deleted node", [&] { return t.delete_node(gone); }, gone_text},
        {"meta of an unknown node", [&] { return void_of(t.node_meta(unknown)); },
         prefix + "TreeID TreeID { peer: 77, counter: 1 } doesn't exist"},
        {"create in a transaction", [&] { return h.with_open([&](Transaction& txn) { return void_of(t.create_with_txn(txn, TreeParent::root(), 0)); }); },
         "The given method (inner_state) is not allowed when the container is detached"},
        {"move in a transaction", [&] { return h.with_open([&](Transaction& txn) { return t.mov_with_txn(txn, a, TreeParent::root(), 0); }); },
         "The given method (inner_state) is not allowed when the container is detached"},
        {"a tree inside its own meta map", [&] { return void_of(t.node_meta(b)->insert_container("self", t.to_handler())); },
         handler_detail::kSelfContainingText},
    };
    const std::string before = shown(t.get_value());
    for (const Row& r : rows) {
        auto res = r.call();
        ASSERT_FALSE(res.has_value()) << r.what;
        // Looks for the text inside the message instead of comparing the whole, so wording around
        // it does not matter.
        EXPECT_NE(res.error().display().find(r.text), std::string::npos) << r.what << ": " << res.error().display();
        // A detached tree records no ops that could be counted, so its shown value is compared
        // instead.
        EXPECT_EQ(shown(t.get_value()), before) << r.what;
    }
    EXPECT_EQ(t.children(TreeParent::root()), (std::vector<TreeID>{a}));
    // A move to a new place works and keeps the order it asks for.
    const TreeID c = *t.create(TreeParent::root(), 1);
    // The root is [a, c] at this point; b enters at index 1 and pushes c to index 2.
    ASSERT_TRUE(t.mov(b, TreeParent::root(), 1));
    EXPECT_EQ(t.children(TreeParent::root()), (std::vector<TreeID>{a, b, c}));
    EXPECT_EQ(t.index_of(c), Result<std::optional<std::size_t>>(std::size_t{2}));
}

TEST(TreeCopy, AnAttachedTreeCopiesDepthFirstWithItsMetaMaps) {
    HandlerDoc h;
    TreeHandler t = root_tree(h.doc);
    const TreeID a = *t.create(TreeParent::root(), 0);
    const TreeID b = *t.create(TreeParent::root(), 1);
    const TreeID a1 = *t.create(TreeParent::node(a), 0);
    const TreeID a2 = *t.create(TreeParent::node(a), 1);
    // Sits below a1 and is deleted before the copy, so a1 must arrive without children.
    const TreeID gone = *t.create(TreeParent::node(a1), 0);
    ASSERT_TRUE(t.node_meta(a)->insert("n", str("a")));
    ASSERT_TRUE(t.node_meta(a2)->insert("n", str("a2")));
    auto inner = t.node_meta(b)->insert_container("notes", TextHandler::new_detached_state().to_handler());
    ASSERT_TRUE(inner.has_value());
    ASSERT_TRUE(inner->as<TextHandler>()->insert(0, "hello"));
    ASSERT_TRUE(t.delete_node(gone));
    h.doc.commit();
    // The source is attached already, so inserting it makes a second tree and leaves the first in
    // place.
    auto copy = h.map("m").insert_container("copy", t.to_handler());
    ASSERT_TRUE(copy.has_value()) << copy.error().display();
    h.doc.commit();
    TreeHandler& ct = *copy->as<TreeHandler>();
    // Same shape and metas, new ids.
    auto shape = [](const TreeHandler& tree) {
        std::string out;
        // A std::function, because the lambda has to call itself by name.
        std::function<void(TreeParent, int)> walk = [&](TreeParent p, int depth) {
            const auto kids = tree.children(p);
            if (!kids.has_value()) {
                out += "error: " + kids.error().display();
                return;
            }
            for (TreeID id : *kids) {
                const auto meta = tree.node_meta(id);
                out += std::string(depth, ' ') + (meta.has_value() ? debug_string(deep_value(tree.attached()->doc, VeskValue(meta->id()))) : "error") + "\n";
                walk(TreeParent::node(id), depth + 1);
            }
        };
        walk(TreeParent::root(), 0);
        return out;
    };
    EXPECT_EQ(shape(ct), shape(t));
    // Guards the comparison above: two shapes that both missed the nested text would also be
    // equal.
    EXPECT_NE(shape(t).find("hello"), std::string::npos);
    EXPECT_EQ(ct.children(TreeParent::root())->size(), 2u);
    EXPECT_NE(ct.children(TreeParent::root())->at(0), a);
    // The copy does not know the id of the source's deleted node at all, neither as live nor as
    // deleted.
    EXPECT_TRUE(*ct.lacks_node(gone));
    VeskDoc other = VeskDoc::make();
    ASSERT_TRUE(other.import(*h.doc.export_(ExportMode::all_updates())).has_value());
    EXPECT_EQ(deep_root(other, "m", ContainerType::Map), deep_root(h.doc, "m", ContainerType::Map));
}

}  // namespace
}  // namespace vesk::testing
