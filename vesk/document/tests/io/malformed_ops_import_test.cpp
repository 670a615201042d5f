#include <gtest/gtest.h>

#include "../../../history/tests/encoding/block_test_util.hpp"
#include "../handler/handler_fixture.hpp"
#include "vesk/document/io/import.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;
using testutil::kPeer;
using testutil::make_change;

// Blocks whose checksum and framing are valid but whose ops are not: each must be
// refused whole, wherever the refusal is found (block decoding, the import's checks
// or the state's check of the diff).
struct BadOps {
    const char* what;
    ByteVec blob;
};

ByteVec updates_blob(const std::vector<ByteVec>& blocks) {
    ByteVec out;
    begin_header(out, EncodeMode::FastUpdates);
    for (const ByteVec& b : blocks) {
        write_uleb128(out, b.size());
        out.insert(out.end(), b.begin(), b.end());
    }
    seal_header(out);
    return out;
}

EncodedBlock fields(const ByteVec& bytes) {
    auto b = read_encoded_block(bytes);
    EXPECT_TRUE(b.has_value());
    return b.has_value() ? *b : EncodedBlock{};
}

std::vector<BadOps> bad_op_blobs() {
    std::vector<BadOps> out;
    {
        // Two characters stored, the op's atom length and the block's counters say three.
        testutil::Doc doc;
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 2)};
        const ByteVec encoded = encode_change_block(changes, *doc.arena);
        EncodedBlock b = fields(encoded);
        auto rows = testutil::op_rows(b);
        std::get<3>(rows[0]) = 3;
        const ByteVec table = testutil::op_table(rows);
        b.ops = table;
        b.counts.counter_len = 3;
        b.counts.lamport_len = 3;
        out.push_back({"op length differs from its content", updates_blob({write_encoded_block(b)})});
    }
    {
        testutil::Doc doc;
        std::vector<CrdtOp> ops;
        ops.push_back(doc.list_insert(0, doc.list(), {VeskValue(std::int64_t{1})}, 3));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        out.push_back({"list insert past the end of the list", updates_blob({encode_change_block(changes, *doc.arena)})});
    }
    {
        // Changes covering counters [0, 3) in a block whose header says [0, 6).
        testutil::Doc doc;
        std::vector<CrdtChange> changes{testutil::text_change(doc, ID{kPeer, 0}, 0, {}, 1, 2),
                                        testutil::text_change(doc, ID{kPeer, 2}, 2, Frontiers(ID{kPeer, 1}), 1, 1, 2)};
        const ByteVec encoded = encode_change_block(changes, *doc.arena);
        EncodedBlock b = fields(encoded);
        b.counts.counter_len += 3;
        b.counts.lamport_len += 3;
        out.push_back({"counters that are not contiguous", updates_blob({write_encoded_block(b)})});
    }
    {
        // "ab", then a delete of three characters from position 4.
        testutil::Doc doc;
        const ContainerIdx text = doc.text();
        std::vector<CrdtOp> ops;
        ops.push_back(doc.text_insert(0, text, "ab", 0));
        ops.emplace_back(2, text, OpContent(DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{4, 3}}));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        out.push_back({"text delete past the end of the text", updates_blob({encode_change_block(changes, *doc.arena)})});
    }
    // Ops that name what no earlier op created: a replay of such a history and a state
    // moved by it differ, whichever document takes it.
    auto tree_op = [](Counter c, ContainerIdx tree, TreeOp op) { return CrdtOp(c, tree, OpContent(TreeNodeOp{op})); };
    const FractionalIndex at = FractionalIndex::default_key();
    {
        testutil::Doc doc;
        std::vector<CrdtOp> ops;
        ops.push_back(tree_op(0, doc.tree(), TreeOp::create(TreeID{kPeer, 0}, TreeParent::root(), at)));
        ops.push_back(tree_op(1, doc.tree(), TreeOp::move(TreeID{kPeer, 5}, TreeParent::root(), at)));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        out.push_back({"tree move of a node no op created", updates_blob({encode_change_block(changes, *doc.arena)})});
    }
    {
        testutil::Doc doc;
        std::vector<CrdtOp> ops;
        ops.push_back(tree_op(0, doc.tree(), TreeOp::create(TreeID{kPeer, 0}, TreeParent::node(TreeID{kPeer, 3}), at)));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        out.push_back({"tree node created under a node no op created", updates_blob({encode_change_block(changes, *doc.arena)})});
    }
    {
        testutil::Doc doc;
        std::vector<CrdtOp> ops;
        ops.push_back(tree_op(0, doc.tree(), TreeOp::deletion(TreeID{kPeer, 1})));
        ops.push_back(tree_op(1, doc.tree(), TreeOp::create(TreeID{kPeer, 1}, TreeParent::root(), at)));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        out.push_back({"tree delete of a node created only after it", updates_blob({encode_change_block(changes, *doc.arena)})});
    }
    {
        testutil::Doc doc;
        std::vector<CrdtOp> ops;
        ops.push_back(tree_op(0, doc.tree(), TreeOp::create(TreeID{kPeer, 0}, TreeParent::root(), at)));
        ops.push_back(tree_op(1, doc.root("other", ContainerType::Tree), TreeOp::move(TreeID{kPeer, 0}, TreeParent::root(), at)));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        out.push_back({"tree move of a node of another tree", updates_blob({encode_change_block(changes, *doc.arena)})});
    }
    {
        testutil::Doc doc;
        std::vector<CrdtOp> ops;
        ops.emplace_back(0, doc.reg(ContainerID::normal(kPeer + 1, 3, ContainerType::Map)),
                         OpContent(MapKeySet{InternalString("k"), VeskValue(std::int64_t{1})}));
        std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
        out.push_back({"edit of a child container no op created", updates_blob({encode_change_block(changes, *doc.arena)})});
    }
    return out;
}

ByteVec snapshot_of(VeskDoc& doc) {
    auto r = doc.export_(ExportMode::snapshot());
    EXPECT_TRUE(r.has_value());
    return r.has_value() ? *r : ByteVec{};
}

TEST(FailedImport, MalformedOpsBehindAValidChecksumChangeNothing) {
    for (const BadOps& c : bad_op_blobs()) {
        for (bool populated : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.what << (populated ? " (populated)" : " (blank)"));
            HandlerDoc d;
            if (populated) {
                ASSERT_TRUE(d.map("own").insert("k", VeskValue(1)).has_value());
                ASSERT_TRUE(d.text("text").insert(0, "hello").has_value());
                ASSERT_TRUE(d.list("list").insert(0, VeskValue(2)).has_value());
                d.doc.commit();
            }
            const ByteVec before = snapshot_of(d.doc);
            int events = 0;
            Subscription sub = d.doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
            auto r = d.doc.import(c.blob);
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(snapshot_of(d.doc), before);
            EXPECT_EQ(events, 0);
            EXPECT_EQ(d.doc.oplog_vv().get(kPeer), 0);
            ASSERT_TRUE(d.map("own").insert("after", VeskValue(2)).has_value());
            ASSERT_TRUE(d.text("text").insert(0, "x").has_value());
            EXPECT_TRUE(d.doc.export_(ExportMode::snapshot()).has_value());
        }
    }
}

// An import refused after it read changes of the document's history back from their
// stored bytes: what it read then must not stay behind naming values the refusal
// dropped. Later inserts take the dropped values' places; the list's first insert is
// then read again through a checkout and written out through every export. The first
// insert is the document's own (the import reads it to find a container's creator) or
// a peer's (the refused change continues that peer's stored block).
TEST(FailedImport, HistoryReadDuringARefusedImportStaysWhole) {
    const VeskValueList first{VeskValue(std::int64_t{1}), VeskValue(std::int64_t{2}), str("three")};
    const VeskValueList later{str("x"), str("y"), str("z"), VeskValue(std::int64_t{9})};
    // A change of peer kPeer at `id` that edits a "child map" no op created.
    auto refused_change = [](ID id, Lamport lamport, const Frontiers& deps, const ContainerID& map) {
        testutil::Doc peer;
        std::vector<CrdtOp> ops;
        ops.emplace_back(id.counter, peer.reg(map), OpContent(MapKeySet{InternalString("k"), VeskValue(std::int64_t{1})}));
        std::vector<CrdtChange> changes{make_change(id, lamport, deps, 1, std::move(ops))};
        return updates_blob({encode_change_block(changes, *peer.arena)});
    };
    auto list_of = [](VeskDoc& doc) {
        auto v = root_handler<ListHandler>(doc, "list", ContainerType::List).get_value();
        return v.has_value() ? debug_string(*v) : v.error().display();
    };
    // Shown from the empty version, the list at `f` is read from the history's ops.
    auto list_at = [&](HandlerDoc& doc, const Frontiers& f) {
        EXPECT_TRUE(doc.doc.checkout(Frontiers()).has_value());
        EXPECT_TRUE(doc.doc.checkout(f).has_value());
        std::string v = list_of(doc.doc);
        EXPECT_TRUE(doc.doc.attach().has_value());
        return v;
    };
    for (bool peers_insert : {false, true}) {
        SCOPED_TRACE(peers_insert ? "a peer's insert" : "the document's own insert");
        HandlerDoc d;
        const PeerID own = d.doc.peer_id();
        ASSERT_NE(own, kPeer);
        if (peers_insert) {
            testutil::Doc peer;
            std::vector<CrdtOp> ops;
            ops.push_back(peer.list_insert(0, peer.list(), first, 0));
            std::vector<CrdtChange> changes{make_change(ID{kPeer, 0}, 0, {}, 1, std::move(ops))};
            ASSERT_TRUE(d.doc.import(updates_blob({encode_change_block(changes, *peer.arena)})).has_value());
        } else {
            ASSERT_TRUE(d.list("list").insert_many(0, first).has_value());
            d.doc.commit();
        }
        const Frontiers v1 = d.doc.oplog_frontiers();
        // The latest change under another peer: the next transaction reads that one only.
        d.doc.renew_peer_id();
        ASSERT_TRUE(d.map("map").insert("k", VeskValue(std::int64_t{5})).has_value());
        d.doc.commit();
        const Frontiers v2 = d.doc.oplog_frontiers();
        // Writing the history out keeps its changes as bytes only.
        const ByteVec at_v2 = snapshot_of(d.doc);
        const ByteVec bad = peers_insert
                                ? refused_change(ID{kPeer, 3}, 4, v2, ContainerID::normal(kPeer, 99, ContainerType::Map))
                                : refused_change(ID{kPeer, 0}, 2, v2, ContainerID::normal(own, 0, ContainerType::Map));
        auto r = d.doc.import(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().display().find("no op created"), std::string::npos) << r.error().display();

        HandlerDoc fresh;
        ASSERT_TRUE(fresh.doc.import(at_v2).has_value());
        for (HandlerDoc* doc : {&d, &fresh}) {
            ASSERT_TRUE(doc->list("list").insert_many(3, later).has_value());
            doc->doc.commit();
        }
        EXPECT_EQ(list_at(d, v1), debug_string(VeskValue::list(first)));
        EXPECT_EQ(list_at(fresh, v1), debug_string(VeskValue::list(first)));
        // What is written now replays to the same list in any reader.
        for (const ExportMode& mode : {ExportMode::snapshot(), ExportMode::all_updates()}) {
            auto written = d.doc.export_(mode);
            ASSERT_TRUE(written.has_value());
            VeskDoc reader = VeskDoc::make();
            auto taken = reader.import_untrusted(*written);
            EXPECT_TRUE(taken.has_value()) << taken.error().display();
            if (taken.has_value()) EXPECT_EQ(list_of(reader), list_of(fresh.doc));
        }
    }
}

}  // namespace
}  // namespace vesk
