#include "vesk/history/encoding/snapshot_body.hpp"

#include <gtest/gtest.h>

#include "../oplog/oplog_test_util.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {
namespace {

using namespace vesk::testutil;

std::vector<ID> ids_of(const std::vector<CrdtChange>& changes) {
    std::vector<ID> out;
    for (const CrdtChange& c : changes) out.push_back(c.id);
    return out;
}

// An updates body of one block per change, in the order given.
SharedBytes updates_body(const std::vector<CrdtChange>& changes, const Doc& doc) {
    ByteVec body;
    for (const CrdtChange& c : changes) {
        const ByteVec block = encode_change_block(std::span<const CrdtChange>(&c, 1), *doc.arena);
        write_uleb128(body, block.size());
        body.insert(body.end(), block.begin(), block.end());
    }
    return SharedBytes(body);
}

TEST(UpdatesBody, ChangesOfSeveralBlocksComeOutByLamportTiesInBlockOrder) {
    Log l;
    // Block order C, A, B, D; C and B tie at Lamport 3 with C's block first.
    const std::vector<CrdtChange> changes{map_change(l.doc, ID{C, 0}, 1, 3, {}), map_change(l.doc, ID{A, 0}, 2, 1, {}),
                                          map_change(l.doc, ID{B, 0}, 1, 3, {}), map_change(l.doc, ID{D, 0}, 1, 0, {})};
    auto out = decode_updates(*l, updates_body(changes, l.doc));
    ASSERT_TRUE(out.has_value()) << out.error().debug();
    EXPECT_EQ(ids_of(*out), (std::vector<ID>{{D, 0}, {A, 0}, {C, 0}, {B, 0}}));

    // What the log holds is dropped and a change it holds in part comes out as its tail.
    l.import({map_change(l.doc, ID{A, 0}, 1, 1, {}), map_change(l.doc, ID{D, 0}, 1, 0, {})});
    auto rest = decode_updates(*l, updates_body(changes, l.doc));
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(ids_of(*rest), (std::vector<ID>{{A, 1}, {C, 0}, {B, 0}}));
    EXPECT_EQ((*rest)[0].lamport, 2u);
}

TEST(SnapshotBody, HistoryOfSeveralBlocksComesOutByLamportTiesInKeyOrder) {
    Log src;
    // Lamports follow the deps: B0 0, D0 1, then A0 and C0 both 2.
    src.import({map_change(src.doc, ID{B, 0}, 1, 0, {}), map_change(src.doc, ID{D, 0}, 1, 1, Frontiers(ID{B, 0})),
                map_change(src.doc, ID{C, 0}, 1, 2, Frontiers(ID{D, 0})), map_change(src.doc, ID{A, 0}, 1, 2, Frontiers(ID{D, 0}))});
    const SharedBytes history = src.exported();
    ByteVec body;
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(history.size() >> (8 * i)));
    body.insert(body.end(), history.span().begin(), history.span().end());
    Log l;
    ParsedHeader header;
    header.mode = EncodeMode::FastSnapshot;
    header.body = body;
    auto out = decode_oplog(*l, header);
    ASSERT_TRUE(out.has_value()) << out.error().debug();
    // Blocks are visited by peer, so the tie at Lamport 2 keeps A before C.
    EXPECT_EQ(ids_of(*out), (std::vector<ID>{{B, 0}, {D, 0}, {A, 0}, {C, 0}}));
}

TEST(ShallowStart, SeveralIdsReduceToTheirCommonAncestor) {
    Log l;
    // A0–A4, then B0 and C0 on A4, D0 on A2; E0 and F0 have no common past.
    constexpr PeerID E = 5;
    constexpr PeerID F = 6;
    l.import({map_change(l.doc, ID{A, 0}, 5, 0, {}), map_change(l.doc, ID{B, 0}, 1, 5, Frontiers(ID{A, 4})),
              map_change(l.doc, ID{C, 0}, 1, 5, Frontiers(ID{A, 4})), map_change(l.doc, ID{D, 0}, 1, 3, Frontiers(ID{A, 2})),
              map_change(l.doc, ID{E, 0}, 1, 0, {}), map_change(l.doc, ID{F, 0}, 1, 0, {})});
    struct Case {
        Frontiers requested;
        Frontiers start;
    };
    const std::vector<Case> cases = {
        {Frontiers(), Frontiers()},
        {Frontiers(ID{B, 0}), Frontiers(ID{B, 0})},
        {deps_of({{B, 0}, {C, 0}}), Frontiers(ID{A, 4})},
        // (B0, C0) → A4, D0 alone; then (A4, D0) → A2.
        {deps_of({{B, 0}, {C, 0}, {D, 0}}), Frontiers(ID{A, 2})},
        {deps_of({{E, 0}, {F, 0}}), Frontiers()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shallow_start_frontiers(*l, c.requested), c.start) << debug_string(c.requested);
    }
}

// A shallow history holds every op after its start, so the start must lead to all of
// them: an op made beside it (D0 on A2, merged into B0) or a peer's first op made
// before it heard of anyone (E0) pulls the start down.
TEST(ShallowStart, TheStartOfAShallowHistoryLeadsToEveryOpAfterIt) {
    constexpr PeerID E = 5;
    struct Case {
        const char* name;
        bool with_e;
        Frontiers requested;
        Frontiers start;
    };
    const std::vector<Case> cases = {
        // B0 and C0 meet at A4, which D0 does not follow.
        {"beside", false, deps_of({{B, 0}, {C, 0}}), Frontiers(ID{A, 2})},
        {"one head", false, Frontiers(ID{C, 0}), Frontiers(ID{A, 2})},
        {"the start itself", false, Frontiers(ID{A, 2}), Frontiers(ID{A, 2})},
        {"an unrelated first op", true, deps_of({{B, 0}, {C, 0}}), Frontiers()},
    };
    for (const Case& c : cases) {
        Log l;
        std::vector<CrdtChange> changes{map_change(l.doc, ID{A, 0}, 5, 0, {}),
                                        map_change(l.doc, ID{D, 0}, 1, 3, Frontiers(ID{A, 2})),
                                        map_change(l.doc, ID{B, 0}, 1, 5, deps_of({{A, 4}, {D, 0}})),
                                        map_change(l.doc, ID{C, 0}, 1, 5, Frontiers(ID{A, 4}))};
        if (c.with_e) changes.push_back(map_change(l.doc, ID{E, 0}, 1, 0, {}));
        l.import(std::move(changes));
        EXPECT_EQ(start_leading_to_all(*l, shallow_start_frontiers(*l, c.requested)), c.start) << c.name;
    }
}

TEST(ShallowStart, AStyleStartMovesThePointPastItself) {
    Log l;
    const ContainerIdx text = l.doc.text();
    std::vector<CrdtOp> ops;
    ops.push_back(l.doc.text_insert(0, text, "ab", 0));
    ops.emplace_back(2, text, OpContent(ListOp::StyleStart{0, 2, InternalString("bold"), VeskValue(true), TextStyleInfo{0x84}}));
    ops.emplace_back(3, text, OpContent(ListOp::StyleEnd{}));
    l.import({make_change(ID{A, 0}, 0, {}, 0, std::move(ops))});
    EXPECT_EQ(shallow_start_frontiers(*l, Frontiers(ID{A, 2})), Frontiers(ID{A, 3}));
    EXPECT_EQ(shallow_start_frontiers(*l, Frontiers(ID{A, 1})), Frontiers(ID{A, 1}));
    EXPECT_EQ(shallow_start_frontiers(*l, Frontiers(ID{A, 3})), Frontiers(ID{A, 3}));
}

}  // namespace
}  // namespace vesk
