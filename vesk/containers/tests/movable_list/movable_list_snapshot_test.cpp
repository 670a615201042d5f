/*
 * Checks the byte form of a movable list's state: states are built by local operations or pushed
 * items, written with snapshot(), and read again by read_back() or through a snapshot view. A
 * payload starts with the list's values, followed by a peer table and four groups of columns, so
 * the readers here take the value part first and go on from where it ended. parts_of() opens the
 * columns directly for tests about which ids get written, while expect_same() compares whole
 * states. random_history() supplies seeded mixed edits, so a failure can be repeated from its
 * seed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "movable_list_test_util.hpp"
#include "vesk/containers/movable_list/snapshot.hpp"
#include "vesk/containers/movable_list/snapshot_view.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

constexpr PeerID P = 7;
// Eight different bytes, so a peer id stored in the wrong byte order or cut short cannot read back
// as itself.
constexpr PeerID Q = 0x0102030405060708ull;

ByteVec snapshot(const MovableListState& st) {
    ByteVec out;
    st.write_snapshot(out);
    return out;
}

// v->second is the number of bytes the value part took; the state decoder gets the bytes after it
// together with the values already read. An error in the value part is passed on, so callers check
// one Result for both stages.
Result<MovableListState> read_back(ByteSpan bytes, compact::DecodeBudget* budget = nullptr) {
    auto v = read_list_value(bytes);
    if (!v.has_value()) return ve_core::unexpected(v.error());
    return MovableListState::from_snapshot(kMovable, v->first, bytes.subspan(v->second), budget);
}

// The payload split into its parts, for tests that look at one column.
struct Parts {
    std::vector<PeerID> peers;
    // One entry per record, as in the two flag columns. Record 0 stands ahead of the first element
    // and counts the dead items before it, so n elements give n + 1 records: an empty list has
    // one, two visible values have three.
    std::vector<std::uint64_t> dead;
    std::vector<bool> item_is_element;
    std::vector<bool> element_is_value;
    // Row counts of the three id groups. An element id equal to its item's id, or a value id equal
    // to its element's id, takes no row; a true flag in the record stands for it.
    std::size_t item_rows = 0;
    std::size_t element_rows = 0;
    std::size_t value_rows = 0;
    std::uint64_t groups = 0;
};

// Walks the payload in the order it was written: value part, peers, group count, groups. The reads
// assume a well-formed payload, so pass only bytes that snapshot() produced. The check on the
// value part is an EXPECT because gtest's ASSERT macros need a function returning void.
Parts parts_of(const ByteVec& bytes) {
    Parts p;
    auto v = read_list_value(bytes);
    EXPECT_TRUE(v.has_value());
    compact::Reader r(ByteSpan(bytes).subspan(v->second));
    const std::uint64_t n = *r.u64();
    for (std::uint64_t i = 0; i < n; ++i) {
        auto b = *r.take(8);
        PeerID peer = 0;
        // Peers are stored lowest byte first: 7 is 07 and seven zeros, and Q starts with 08 and
        // ends with 01. The cast widens the byte before the shift, since shifting a promoted int
        // by up to 56 bits would be undefined.
        for (int k = 0; k < 8; ++k) peer |= static_cast<PeerID>(b[static_cast<std::size_t>(k)]) << (8 * k);
        p.peers.push_back(peer);
    }
    p.groups = *r.u64();
    // A call consumes one group: a column count, then that many length-prefixed columns. The calls
    // below must stay in payload order (records, item ids, element ids, value ids), because
    // leaving one out would make the next read the wrong group.
    auto group = [&] {
        const std::uint64_t cols = *r.u64();
        std::vector<ByteSpan> out;
        for (std::uint64_t i = 0; i < cols; ++i) out.push_back(*r.bytes());
        return out;
    };
    auto g1 = group();
    p.dead = *columnar::DeltaRleDecoder<std::uint64_t>(g1[0]).decode_all();
    p.item_is_element = *columnar::BoolRleDecoder(g1[1]).decode_all();
    p.element_is_value = *columnar::BoolRleDecoder(g1[2]).decode_all();
    // One column is enough to count a group's rows. Column 1 of the item ids holds counters, which
    // are signed, hence the different decoder type from the two groups after it.
    p.item_rows = columnar::DeltaRleDecoder<std::int32_t>(group()[1]).decode_all()->size();
    p.element_rows = columnar::DeltaRleDecoder<std::uint32_t>(group()[1]).decode_all()->size();
    p.value_rows = columnar::DeltaRleDecoder<std::uint32_t>(group()[1]).decode_all()->size();
    return p;
}

// Equal sizes plus a lookup of a's ids in b show that both hold the same elements, so no second
// pass from b is needed. A failed ASSERT leaves just this helper; the calling test runs on.
void expect_same(const MovableListState& a, const MovableListState& b) {
    EXPECT_EQ(items(a), items(b));
    EXPECT_EQ(texts(a), texts(b));
    EXPECT_EQ(a.user_len(), b.user_len());
    EXPECT_EQ(a.op_len(), b.op_len());
    ASSERT_EQ(a.elements().size(), b.elements().size());
    for (const auto& [id, e] : a.elements()) {
        const Element* other = b.element(id);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(e.value, other->value);
        EXPECT_EQ(e.value_id, other->value_id);
        EXPECT_EQ(e.pos, other->pos);
    }
}

TEST(MovableListPayload, EmptyList) {
    MovableListState st(kMovable);
    const ByteVec bytes = snapshot(st);
    // Value part 00; no peers; four groups; one record {0, true, true}; empty id columns.
    EXPECT_EQ(hex(bytes), "00 00 04 03 02 01 00 02 00 01 02 00 01 03 00 00 00 02 00 00 02 00 00");
    Parts p = parts_of(bytes);
    EXPECT_EQ(p.groups, 4u);
    EXPECT_EQ(p.dead, std::vector<std::uint64_t>{0});
    EXPECT_EQ(p.item_is_element, std::vector<bool>{true});
    EXPECT_EQ(p.element_is_value, std::vector<bool>{true});
    auto back = read_back(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_EQ(back->op_len(), 0u);
    // Writing the decoded state again must give the same bytes. This covers whatever the writer
    // looks at, not just the fields a test thinks to compare.
    EXPECT_EQ(snapshot(*back), bytes);
}

// The insert starts at lamport 20 and counter 10 and spends one of each per value, so the items
// have lamports 20, 21, 22 and counters 10, 11, 12. The difference is 10 in all three rows.
TEST(MovableListPayload, ThreeElementsGolden) {
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("a"), VeskValue(2), VeskValue(true)}, IdFull{P, 20, 10});
    const ByteVec bytes = snapshot(st);
    EXPECT_EQ(hex(bytes),
              "03 04 01 61 03 04 01 01 "                          // values "a", 2, true
              "01 07 00 00 00 00 00 00 00 "                        // one peer
              "04 03 02 08 00 02 00 04 02 00 04 "                  // records: no dead items, flags true
              "03 02 06 00 04 01 14 04 02 04 01 14 04 00 "         // item ids: counters 10.., lamport − counter 10
              "02 00 00 02 00 00");                                // no element or value ids
    auto back = read_back(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    expect_same(st, *back);
    EXPECT_EQ(snapshot(*back), bytes);
}

TEST(MovableListPayload, WhichIdsAreWrittenOut) {
    TestDoc doc;
    // Two dead items only.
    {
        MovableListState st(kMovable);
        st.push_decoded_item(IdFull{P, 0, 0}, std::nullopt);
        st.push_decoded_item(IdFull{P, 1, 1}, std::nullopt);
        Parts p = parts_of(snapshot(st));
        EXPECT_EQ(p.dead, std::vector<std::uint64_t>{2});
        // Dead items keep their ids in the payload, which is why op_len comes back as 2 below
        // although nothing is visible.
        EXPECT_EQ(p.item_rows, 2u);
        EXPECT_EQ(p.element_rows, 0u);
        auto back = read_back(snapshot(st));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->op_len(), 2u);
        EXPECT_EQ(back->user_len(), 0u);
    }
    // A local insert writes both flags true and no element or value id.
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("a"), s("b")}, IdFull{P, 0, 0});
    {
        Parts p = parts_of(snapshot(st));
        EXPECT_EQ(p.item_is_element, (std::vector<bool>{true, true, true}));
        EXPECT_EQ(p.element_is_value, (std::vector<bool>{true, true, true}));
        EXPECT_EQ(p.element_rows + p.value_rows, 0u);
    }
    // A moved element: its item is not its element; its value is still its own.
    ml_move(st, 0, 1, IdLp{P, 0}, IdFull{P, 2, 2});
    {
        // The list is now b, a. Element a keeps its id {P, 0} but sits on an item with lamport 2,
        // so the flag is false in the last record and the element id takes a row.
        Parts p = parts_of(snapshot(st));
        EXPECT_EQ(p.item_is_element, (std::vector<bool>{true, true, false}));
        EXPECT_EQ(p.element_is_value, (std::vector<bool>{true, true, true}));
        EXPECT_EQ(p.element_rows, 1u);
        EXPECT_EQ(p.value_rows, 0u);
    }
    // A set by another peer: one value-id row whose peer joins the table.
    ml_set(st, IdLp{P, 1}, s("B"), IdFull{Q, 9, 0});
    {
        Parts p = parts_of(snapshot(st));
        // b comes first after the move, so its record is index 1. Its value id is now {Q, 9} and
        // no longer matches the element id {P, 1}, which clears the flag there; a still has the
        // value it was inserted with.
        EXPECT_EQ(p.element_is_value, (std::vector<bool>{true, false, true}));
        EXPECT_EQ(p.value_rows, 1u);
        EXPECT_EQ(p.peers, (std::vector<PeerID>{P, Q}));
    }
    auto back = read_back(snapshot(st));
    ASSERT_TRUE(back.has_value());
    expect_same(st, *back);
}

TEST(MovableListPayload, RecordDispatchServesTheValue) {
    MovableListState st(kMovable);
    ml_insert(st, 0, VeskValueList{s("a"), s("b")}, IdFull{P, 0, 0});
    ByteVec payload;
    record::write_movable_list_payload(payload, st);
    auto part = record::read_value_part(ContainerType::MovableList, payload);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(*part->value, st.list_value());
    // state_offset does here what v->second does in read_back(): it marks where the value part
    // ended and the list decoder takes over.
    auto back = MovableListState::from_snapshot(kMovable, *part->value, ByteSpan(payload).subspan(part->state_offset));
    ASSERT_TRUE(back.has_value());
    expect_same(st, *back);
}

// A seeded history of local inserts, deletes, moves and sets, some by a second peer,
// some sets writing child containers.
MovableListState random_history(std::uint32_t seed, int ops) {
    std::mt19937 rng(seed);
    MovableListState st(kMovable);
    // Both peers share one lamport clock but have their own counters, so no two operations overlap
    // in ids. An insert of three values at lamport 10 takes 10 to 12, and the next operation, by
    // either peer, starts at 13.
    Lamport lamport = 0;
    Counter counters[2] = {0, 0};
    const PeerID peers[2] = {P, Q};
    for (int i = 0; i < ops; ++i) {
        const int who = static_cast<int>(rng() % 2);
        const IdFull id{peers[who], lamport, counters[who]};
        const std::uint64_t n = st.user_len();
        // Draws 0 to 3 insert, 4 and 5 delete, 6 and 7 move, 8 sets a string and 9 a child
        // container. An empty list always inserts, which also keeps the rng() % n below from
        // dividing by zero.
        const std::uint32_t pick = rng() % 10;
        std::uint32_t used = 1;
        if (n == 0 || pick < 4) {
            // There are n + 1 choices because user position n is valid too: it translates to the
            // end of the list and appends.
            const std::uint64_t pos = st.translate_index(rng() % (n + 1), ListIndexKind::User, ListIndexKind::Op).value();
            VeskValueList vals;
            used = 1 + rng() % 3;
            for (std::uint32_t k = 0; k < used; ++k) vals.push_back(VeskValue(static_cast<std::int64_t>(rng() % 1000)));
            ml_insert(st, pos, std::move(vals), id);
        } else if (pick < 6) {
            const std::uint64_t u = rng() % n;
            const std::uint64_t op = st.translate_index(u, ListIndexKind::User, ListIndexKind::Op).value();
            ml_delete(st, static_cast<std::int64_t>(op), 1, id);
        } else if (pick < 8) {
            const std::uint64_t from = rng() % n;
            const std::uint64_t to = rng() % n;
            const std::uint64_t op_from = st.translate_index(from, ListIndexKind::User, ListIndexKind::Op).value();
            // A target user position as an op position in the list without the element.
            std::uint64_t op_to = st.translate_index(to, ListIndexKind::User, ListIndexKind::Op).value();
            // op_from was translated from a user position below n, so it names a visible item and
            // the element id is present. A dead item has none for value() to return.
            const IdLp elem = items(st)[op_from].element.value();
            ml_move(st, static_cast<std::uint32_t>(op_from), static_cast<std::uint32_t>(op_to), elem, id);
        } else {
            const std::uint64_t u = rng() % n;
            const std::uint64_t op = st.translate_index(u, ListIndexKind::User, ListIndexKind::Op).value();
            const IdLp elem = items(st)[op].element.value();
            // The loop index goes into both kinds of value, so no child id is written twice and
            // child_index() has a single place to report.
            VeskValue v = pick == 9 ? VeskValue(ContainerID::normal(peers[who], static_cast<Counter>(i), ContainerType::Text))
                                    : VeskValue::string("s" + std::to_string(i));
            ml_set(st, elem, v, id);
        }
        lamport += used;
        counters[who] += static_cast<Counter>(used);
    }
    return st;
}

TEST(MovableListPayload, RandomHistoryRoundTrips) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        MovableListState st = random_history(seed, 1000);
        expect_consistent(st);
        const ByteVec bytes = snapshot(st);
        auto back = read_back(bytes);
        ASSERT_TRUE(back.has_value()) << back.error().display();
        expect_same(st, *back);
        expect_consistent(*back);
        EXPECT_EQ(snapshot(*back), bytes);
        // Children are found again after the read.
        for (const auto& [id, e] : st.elements()) {
            if (const auto c = e.value.as_container()) {
                EXPECT_EQ(back->child_index(*c), st.child_index(*c));
            }
        }
    }
}

// The view over a written payload reads exactly what the decoded state reads, with
// its values decoded up front or left encoded.
void expect_view_reads_as(const MovableListState& st, const ByteVec& bytes) {
    auto v = read_list_value(bytes);
    ASSERT_TRUE(v.has_value());
    auto decoded = MovableListSnapshotView::open(v->first, ByteSpan(bytes).subspan(v->second));
    auto encoded = MovableListSnapshotView::open_encoded(bytes);
    for (const auto* view : {&decoded, &encoded}) {
        ASSERT_TRUE(view->has_value());
        EXPECT_EQ((*view)->user_len(), st.user_len());
        EXPECT_EQ((*view)->op_len(), st.op_len());
        for (std::uint64_t i = 0; i < st.user_len(); ++i) {
            const Element* e = st.element_at(i);
            ASSERT_NE(e, nullptr);
            auto got = (*view)->get(i);
            ASSERT_TRUE(got.has_value()) << i;
            EXPECT_EQ(*got, e->value) << i;
            auto child = (*view)->child_at(i);
            EXPECT_EQ(child.has_value(), e->value.is_container()) << i;
            if (child.has_value()) {
                EXPECT_EQ(*child, *e->value.as_container());
            }
        }
        // The first index past the end and one further out must both give no value.
        EXPECT_FALSE((*view)->get(st.user_len()).has_value());
        EXPECT_FALSE((*view)->child_at(st.user_len() + 5).has_value());
    }
    // Stopped one item short of the list, the walk vouches for nothing.
    if (st.op_len() > 0) {
        // The last argument limits how many items the view may walk. The guard above is needed
        // because op_len() is unsigned: for an empty list, op_len() - 1 would wrap to a huge limit
        // that stops nothing.
        EXPECT_FALSE(MovableListSnapshotView::open(v->first, ByteSpan(bytes).subspan(v->second), st.op_len() - 1).has_value());
        EXPECT_FALSE(MovableListSnapshotView::open_encoded(bytes, st.op_len() - 1).has_value());
    }
}

TEST(MovableListSnapshotView, ReadsAsTheDecodedStateOverRandomHistories) {
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        // Zero operations leave an empty list, where just the past-the-end reads are tested; one
        // operation is an insert of one to three values. The longer histories mix in deletes,
        // moves and sets.
        for (int ops : {0, 1, 7, 300, 1500}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << ops << " ops");
            MovableListState st = random_history(seed, ops);
            const ByteVec bytes = snapshot(st);
            auto back = read_back(bytes);
            ASSERT_TRUE(back.has_value());
            expect_view_reads_as(*back, bytes);
        }
    }
}

TEST(MovableListSnapshotView, AppendsByManyPeersAndOutOfOrderIds) {
    // Ids rising along the list (each peer appending), ids falling (each insert at the
    // front), and more peers than the view tracks one by one.
    MovableListState rising(kMovable);
    MovableListState falling(kMovable);
    MovableListState many(kMovable);
    for (int i = 0; i < 200; ++i) {
        // Lamports step by 3 and, in the first two lists, counters by 1. Lamport minus counter is
        // then 2 * i and changes with every row, so that column cannot collapse into one repeated
        // value.
        const auto lamport = static_cast<Lamport>(3 * i);
        const PeerID peer = i % 2 == 0 ? P : Q;
        ml_insert(rising, static_cast<std::uint64_t>(i), {VeskValue(i)}, IdFull{peer, lamport, i});
        ml_insert(falling, 0, {VeskValue(i)}, IdFull{peer, lamport, i});
        // Fifty peers, 100 to 149, insert four times each with counters 0 to 3: peer 100 does so
        // at i = 0, 50, 100 and 150. The child ids use i itself as counter, which keeps all 200
        // apart.
        ml_insert(many, static_cast<std::uint64_t>(i),
                  {VeskValue(ContainerID::normal(static_cast<PeerID>(100 + i % 50), i, ContainerType::Map))},
                  IdFull{static_cast<PeerID>(100 + i % 50), lamport, i / 50});
    }
    for (const MovableListState* st : {&rising, &falling, &many}) {
        const ByteVec bytes = snapshot(*st);
        expect_view_reads_as(*st, bytes);
    }
}

TEST(MovableListPayload, SequentialInsertsCompress) {
    MovableListState st(kMovable);
    for (int i = 0; i < 1000; ++i) ml_insert(st, static_cast<std::uint64_t>(i), VeskValueList{VeskValue(true)}, IdFull{P, static_cast<Lamport>(i), i});
    const ByteVec bytes = snapshot(st);
    const std::size_t value_part = 2 + 1000 * 2;  // count, then 1000 × (tag, byte)
    // The peer table, 1001 records and 1000 item ids must fit in under 100 bytes, so the columns
    // have to store runs; a single byte per row would already be too much. The subtraction is
    // unsigned, so a payload shorter than value_part would wrap and fail as well.
    EXPECT_LT(bytes.size() - value_part, 100u);
}

}  // namespace
}  // namespace vesk
