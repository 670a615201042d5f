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

}  // namespace
}  // namespace vesk
