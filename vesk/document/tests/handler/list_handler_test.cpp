/*
 * The list, movable list and text handlers are driven through bounds, edits, copies and failures,
 * and each result is checked from several sides: the value read back, the ops and hints recorded,
 * the holds of the state and the events sent out. Many tests note the transaction's next counter,
 * write, and then look only at ops from that counter on. For movable lists two index spaces
 * matter: user indexes count visible elements, op indexes count all items, including those that
 * moves left behind. Recorded ops may be folded into runs, so tests compare atoms or expand the
 * runs.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "handler_fixture.hpp"
#include "vesk/containers/movable_list/state.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Fixing the type to a 64-bit integer makes the values print as I64(n), which the expected strings
// rely on.
VeskValue i(std::int64_t v) { return VeskValue(v); }

// A position equal to the length appends; one past it is refused before anything is recorded. With
// two elements, 2 is accepted and 3 is not. A detached list keeps the same bound, so 1 is refused
// while it is empty.
TEST(ListHandler, InsertBoundsAndAppend) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    ASSERT_TRUE(l.insert(0, i(1)).has_value());
    ASSERT_TRUE(l.insert(1, i(2)).has_value());
    const auto before = d.recorded();
    auto r = l.insert(3, i(9));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::OutOfBound);
    // rfind with a start of 0 matches only at the beginning, which makes this a prefix test: the
    // message after "Position: " may vary.
    EXPECT_EQ(r.error().debug().rfind("OutOfBound { pos: 3, len: 2, info: \"Position: ", 0), 0u) << r.error().debug();
    EXPECT_EQ(d.recorded(), before);
    ASSERT_TRUE(l.insert(2, i(3)).has_value());
    EXPECT_EQ(shown(l.get_value()), "List([I64(1), I64(2), I64(3)])");

    ListHandler det = ListHandler::new_detached_state();
    auto dr = det.insert(1, i(1));
    ASSERT_FALSE(dr.has_value());
    EXPECT_EQ(dr.error().kind(), VeskError::Kind::OutOfBound);
}

// Zero-length deletes differ by kind of list. The attached one accepts them at any position, here
// 99 in a list of one, while the detached one still checks the position and refuses 1 in an empty
// list.
TEST(ListHandler, DeleteBoundsAndZeroLengths) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    ASSERT_TRUE(l.insert(0, i(1)).has_value());
    EXPECT_TRUE(d.with_open([&](Transaction& t) { return l.delete_with_txn(t, 99, 0); }).has_value());
    ListHandler det = ListHandler::new_detached_state();
    EXPECT_FALSE(det.delete_(1, 0).has_value());
    EXPECT_TRUE(det.delete_(0, 0).has_value());

    const auto before = d.recorded();
    // The sum of position and length wraps around to 1 in 64 bits, which a plain comparison with
    // the length of 1 would let through. The refusal shows that the bound check is not fooled by
    // the overflow.
    auto r = l.delete_(std::numeric_limits<std::uint64_t>::max(), 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::OutOfBound);
    EXPECT_EQ(r.error().debug().rfind("OutOfBound { pos: 18446744073709551615, len: 1,", 0), 0u) << r.error().debug();
    EXPECT_EQ(d.recorded(), before);
}

// Removing an element shifts the next one into its place, so deleting three from position 2 is
// recorded as three deletes at 2, each naming the id of the element it removes.
TEST(ListHandler, ARangeDeleteNamesEachRemovedElementAtTheSamePosition) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    for (int k = 0; k < 6; ++k) ASSERT_TRUE(l.insert(static_cast<std::uint64_t>(k), i(k)).has_value());
    const Counter first = d.with_open([](Transaction& t) { return t.next_counter; });
    ASSERT_TRUE(l.delete_(2, 3).has_value());
    EXPECT_EQ(d.with_open([](Transaction& t) { return t.next_counter; }) - first, 3);
    EXPECT_EQ(shown(l.get_value()), "List([I64(0), I64(1), I64(5)])");
    // The deleted elements were inserted at counters 2, 3, 4 (one op each).
    std::vector<std::int64_t> deleted_counters;
    for (const CrdtOp& op : d.ops()) {
        if (op.counter < first) continue;
        const auto* del = op.content.as_list()->get_if<ListOp::Delete>();
        ASSERT_NE(del, nullptr);
        // One op may cover several neighbouring deletes. Counting up from the start id by the op's
        // atom length gives one counter per element, however the ops were folded.
        for (std::uint64_t k = 0; k < op.content.atom_len(); ++k) deleted_counters.push_back(del->span.id_start.counter + k);
        EXPECT_EQ(del->span.span.pos, 2);
    }
    EXPECT_EQ(deleted_counters, (std::vector<std::int64_t>{2, 3, 4}));
}

// The state mutex counts its holds: a range delete checks its bound, reads every id
// and records every op under one hold.
TEST(ListHandler, ARangeDeleteTakesTheStateOnce) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    for (int k = 0; k < 40; ++k) ASSERT_TRUE(l.insert(static_cast<std::uint64_t>(k), i(k)).has_value());
    d.doc.commit();
    auto& state = *d.doc.inner().state;
    struct Case {
        std::uint64_t pos, len;
        bool ok;
        std::uint64_t holds;
    };
    // A zero length returns without touching the state. The refused case still costs one hold:
    // after the second delete 20 elements are left, and 10 + 11 exceeds them, which can only be
    // known by asking the state.
    for (const Case& c : {Case{30, 0, true, 0}, Case{3, 20, true, 1}, Case{10, 11, false, 1}, Case{0, 1, true, 1}}) {
        const std::uint64_t before = state.acquisitions();
        EXPECT_EQ(l.delete_(c.pos, c.len).has_value(), c.ok) << c.pos << " " << c.len;
        EXPECT_EQ(state.acquisitions() - before, c.holds) << c.pos << " " << c.len;
    }
    // Deleting 20 elements from position 3 leaves 0, 1, 2 and 23 to 39, and the last case then
    // removes the 0.
    std::string want = "List([I64(1), I64(2)";
    for (int k = 23; k < 40; ++k) want += ", I64(" + std::to_string(k) + ")";
    EXPECT_EQ(shown(l.get_value()), want + "])");
}

// Every movable-list write checks, finds its positions and records under one hold of
// the state, and leaves the list as a plain model of the same edits.
TEST(MovableListHandler, EachWriteTakesTheStateOnce) {
    HandlerDoc d;
    MovableListHandler m = d.movable("m");
    std::vector<std::int64_t> model;
    for (int k = 0; k < 8; ++k) {
        ASSERT_TRUE(m.insert(static_cast<std::uint64_t>(k), i(k)).has_value());
        model.push_back(k);
    }
    d.doc.commit();
    auto& state = *d.doc.inner().state;
    enum class Op { Insert, Delete, Move, Set };
    // What a and b mean depends on the op: position and value for Insert and Set, position and
    // length for Delete, and source and target for Move.
    struct Case {
        Op op;
        std::uint64_t a, b;
        bool ok;
        std::int64_t atoms;  // ops recorded
    };
    // The cases build on each other. The length goes from 8 to 9 with the first insert, so
    // inserting at 10 is refused, and then to 6 with the delete of three. That is why moving to 6
    // and setting index 6 fail, while 5 would be the last valid index.
    const Case cases[] = {
        {Op::Insert, 3, 100, true, 1}, {Op::Insert, 10, 101, false, 0}, {Op::Delete, 1, 3, true, 3},
        {Op::Delete, 5, 9, false, 0},  {Op::Move, 0, 4, true, 1},       {Op::Move, 4, 0, true, 1},
        {Op::Move, 2, 2, true, 0},     {Op::Move, 1, 6, false, 0},      {Op::Set, 2, 200, true, 1},
        {Op::Set, 2, 200, true, 0},    {Op::Set, 6, 1, false, 0},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = state.acquisitions();
        const auto recorded = d.recorded();
        bool ok = false;
        switch (c.op) {
            case Op::Insert:
                ok = m.insert(c.a, i(static_cast<std::int64_t>(c.b))).has_value();
                if (ok) model.insert(model.begin() + static_cast<std::ptrdiff_t>(c.a), static_cast<std::int64_t>(c.b));
                break;
            case Op::Delete:
                ok = m.delete_(c.a, c.b).has_value();
                if (ok) {
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(c.a),
                                model.begin() + static_cast<std::ptrdiff_t>(c.a + c.b));
                }
                break;
            case Op::Move:
                ok = m.mov(c.a, c.b).has_value();
                if (ok) {
                    // The target of a move is an index in the list after the element was taken
                    // out, so the model erases first and inserts second. Moving 0 to 4 in [0, 3,
                    // 4, 5, 6, 7] gives [3, 4, 5, 6, 0, 7].
                    const std::int64_t v = model[c.a];
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(c.a));
                    model.insert(model.begin() + static_cast<std::ptrdiff_t>(c.b), v);
                }
                break;
            case Op::Set:
                ok = m.set(c.a, i(static_cast<std::int64_t>(c.b))).has_value();
                if (ok) model[c.a] = static_cast<std::int64_t>(c.b);
                break;
        }
        const std::string what = std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.a) + " " +
                                 std::to_string(c.b);
        EXPECT_EQ(ok, c.ok) << what;
        // One hold is expected in all cases, including refused writes and those that change
        // nothing, such as a move onto itself or a set to the equal value. It is compared before
        // the value is read below, so that read cannot add to the count.
        EXPECT_EQ(state.acquisitions() - before, 1u) << what;
        EXPECT_EQ(d.recorded() - recorded, c.atoms) << what;
        std::string want = "List([";
        for (std::size_t k = 0; k < model.size(); ++k) want += (k ? ", I64(" : "I64(") + std::to_string(model[k]) + ")";
        EXPECT_EQ(shown(m.get_value()), want + "])") << what;
    }
}

// Attaching a detached list copies it with its children. The list's own inserts are recorded first
// and the content of the child map follows, so the child's container exists before anything is
// written into it.
TEST(ListHandler, ContainersAndAttachingADetachedList) {
    HandlerDoc d;
    MapHandler root = d.map("root");
    ListHandler src = ListHandler::new_detached_state();
    ASSERT_TRUE(src.insert(0, i(1)).has_value());
    ASSERT_TRUE(src.insert(1, i(2)).has_value());
    MapHandler child = MapHandler::new_detached_state();
    ASSERT_TRUE(child.insert("k", VeskValue(true)).has_value());
    ASSERT_TRUE(src.insert_container(2, child.to_handler()).has_value());

    const Counter at = d.with_open([](Transaction& t) { return t.next_counter; });
    auto list = root.insert_container("l", src.to_handler());
    ASSERT_TRUE(list.has_value());
    auto ops = d.ops();
    // root map op, three inserts at 0, 1, 2, then the child's map op.
    std::vector<std::string> kinds;
    for (const CrdtOp& op : ops) {
        if (op.counter < at) continue;
        if (op.content.as_map() != nullptr) {
            kinds.push_back("map");
        } else if (const auto* ins = op.content.as_list()->get_if<ListOp::Insert>()) {
            // Inserts at neighbouring positions may share one op. An op at 0 with an atom length
            // of 2 is expanded to ins0 and ins1, so the expected list holds whether or not they
            // were folded.
            for (std::uint64_t k = 0; k < op.content.atom_len(); ++k) kinds.push_back("ins" + std::to_string(ins->pos + k));
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"map", "ins0", "ins1", "ins2", "map"}));
    ListHandler lh = *list->as<ListHandler>();
    // The element read back is a handler for the copied map and not a plain value, so its content
    // can be read directly.
    auto third = lh.get(2);
    ASSERT_TRUE(third.has_value() && third->has_value());
    const Handler& ch = std::get<Handler>(**third);
    EXPECT_EQ(ch.id().get_type(), ContainerType::Map);
    EXPECT_EQ(shown(ch.get_value()), "Map({\"k\": Bool(true)})");

    // A container's id is made of the peer, the counter of the op that creates it and its type.
    // The counter noted here, before the insert, is therefore the one expected in the new id.
    const Counter next = d.with_open([](Transaction& t) { return t.next_counter; });
    auto made = d.with_open([&](Transaction& t) { return lh.insert_container_with_txn(t, 0, TextHandler::new_detached_state().to_handler()); });
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->id(), ContainerID::normal(d.doc.peer_id(), next, ContainerType::Text));
}

// The list belongs to d while the transaction belongs to `other`. The delete has to report an
// error and leave the foreign transaction empty. A failure that comes after some ops were recorded
// is covered by the test with the failing third delete, further down.
TEST(ListHandler, AFailingDeleteKeepsTheOpsRecordedBeforeIt) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(l.insert(0, i(k)).has_value());
    // Another document's transaction refuses the first op: nothing recorded there.
    HandlerDoc other;
    auto r = other.with_open([&](Transaction& t) { return l.delete_with_txn(t, 0, 5); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(other.recorded(), 0);
}

// Each mov(0, 4) takes the first element to the end, so three of them turn 0 1 2 3 4 into 3 4 0 1
// 2.
TEST(MovableListHandler, DeletesUseOpIndexesAndHintsUserIndexes) {
    HandlerDoc d;
    MovableListHandler m = d.movable("m");
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(m.insert(static_cast<std::uint64_t>(k), i(k)).has_value());
    // A local move removes the element's old item, so op and user indexes agree here.
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(m.mov(0, 4).has_value());
    EXPECT_EQ(shown(m.get_value()), "List([I64(3), I64(4), I64(0), I64(1), I64(2)])");
    const Counter first = d.with_open([](Transaction& t) { return t.next_counter; });
    ASSERT_TRUE(m.delete_(0, 2).has_value());
    EXPECT_EQ(shown(m.get_value()), "List([I64(0), I64(1), I64(2)])");
    std::vector<std::int64_t> positions;
    for (const CrdtOp& op : d.ops()) {
        // Inserts and moves made earlier are still in the same pending transaction, so ops below
        // the noted counter are passed over.
        if (op.counter < first) continue;
        const auto* del = op.content.as_list()->get_if<ListOp::Delete>();
        ASSERT_NE(del, nullptr);
        positions.push_back(del->span.span.pos);
    }
    // Two deletes at op position 0 (the pending change folds them into one run).
    ASSERT_FALSE(positions.empty());
    for (std::int64_t p : positions) EXPECT_EQ(p, 0);
    EXPECT_EQ(d.with_open([](Transaction& t) { return t.next_counter; }) - first, 2);
    const auto* hints = d.with_open([&](Transaction& t) { return t.hints_of(m.attached()->idx); });
    // The hint describes the delete in user indexes, whereas the ops above carry op indexes. Both
    // are 0 here; the test with leftover items below is where they differ.
    ASSERT_NE(hints, nullptr);
    const auto* last = hints->back().get_if<OpHint::ListDelete>();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->span.pos, 0);

    // Inserting at the user length uses the op length.
    ASSERT_TRUE(m.insert(3, i(9)).has_value());
    EXPECT_EQ(shown(m.get_value()), "List([I64(0), I64(1), I64(2), I64(9)])");
}

// Both calls use the same detached handler, so only the value decides which error comes out. A
// container id as a plain value is refused first, as a bad argument; an ordinary value gets past
// that check and then fails because the handler is detached.
TEST(MovableListHandler, DetachedChecksRunInOrder) {
    HandlerDoc d;
    MovableListHandler det = MovableListHandler::new_detached_state();
    auto r = d.with_open([&](Transaction& t) { return det.insert_with_txn(t, 0, VeskValue(ContainerID::normal(1, 0, ContainerType::Map))); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::ArgErr);
    auto w = d.with_open([&](Transaction& t) { return det.insert_with_txn(t, 0, i(1)); });
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().debug(), "MisuseDetachedContainer { method: \"with_state\" }");
}

// One edit that is run on an attached and a detached list. `after` and `ok` hold for both, while
// `ops` counts what the attached one records.
struct MoveSetStep {
    const char* what;
    std::function<Result<void>(MovableListHandler&)> run;
    const char* after;
    std::int64_t ops;
    bool ok;
};

// Attached and detached lists have to agree after each step. The steps run in sequence on the same
// two lists, so each `after` is the starting point of the next row.
TEST(MovableListHandler, MoveAndSet) {
    HandlerDoc d;
    MovableListHandler m = d.movable("m");
    MovableListHandler det = MovableListHandler::new_detached_state();
    for (const char* v : {"a", "b", "c", "d"}) {
        ASSERT_TRUE(m.insert(*m.len(), str(v)).has_value());
        ASSERT_TRUE(det.insert(*det.len(), str(v)).has_value());
    }
    // Moves count the target after removal: mov(0, 2) on a b c d gives b c a d. A move onto itself
    // and a set to the value already there succeed but record nothing, and index 4 is past the
    // last of four elements.
    const MoveSetStep steps[] = {
        {"mov(0, 2)", [](auto& h) { return h.mov(0, 2); }, "[b, c, a, d]", 1, true},
        {"mov(3, 0)", [](auto& h) { return h.mov(3, 0); }, "[d, b, c, a]", 1, true},
        {"mov(1, 1)", [](auto& h) { return h.mov(1, 1); }, "[d, b, c, a]", 0, true},
        {"mov(4, 0)", [](auto& h) { return h.mov(4, 0); }, "[d, b, c, a]", 0, false},
        {"set(4, x)", [](auto& h) { return h.set(4, str("x")); }, "[d, b, c, a]", 0, false},
        {"set(1, x)", [](auto& h) { return h.set(1, str("x")); }, "[d, x, c, a]", 1, true},
        {"set(1, x) again", [](auto& h) { return h.set(1, str("x")); }, "[d, x, c, a]", 0, true},
    };
    auto letters = [](const Result<VeskValue>& v) {
        std::string out = "[";
        for (const VeskValue& e : *v->as_list()->data) {
            // The opening bracket is already in `out`, so a size above 1 means that an element
            // precedes this one.
            if (out.size() > 1) out += ", ";
            out += std::string(*e.as_string()->data);
        }
        return out + "]";
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const auto before = d.recorded();
        auto r = s.run(m);
        EXPECT_EQ(r.has_value(), s.ok);
        if (!s.ok) {
            EXPECT_EQ(r.error().kind(), VeskError::Kind::OutOfBound);
        }
        EXPECT_EQ(d.recorded() - before, s.ops);
        EXPECT_EQ(letters(m.get_value()), s.after);
        auto dr = s.run(det);
        EXPECT_EQ(dr.has_value(), s.ok);
        EXPECT_EQ(letters(det.get_value()), s.after);
    }
    d.doc.commit();
    EXPECT_EQ(letters(m.get_value()), "[d, x, c, a]");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using namespace vesk::testing;

// Positions count Unicode scalars, so the emoji is one place wide. The text has length 3,
// inserting at 3 appends, and with c added 5 is past the end. Deleting one scalar at 1 takes out
// the whole emoji.
TEST(TextHandler, PlainInsertsAndDeletesInScalars) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "a😀b").has_value());
    EXPECT_EQ(*t.len_unicode(), 3u);
    ASSERT_TRUE(t.insert(3, "c").has_value());
    auto past = t.insert(5, "x");
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().kind(), VeskError::Kind::OutOfBound);
    ASSERT_TRUE(t.delete_(1, 1).has_value());
    EXPECT_EQ(*t.to_string(), "abc");
    // Position plus length wraps to 1 here, which lies inside the text; it must be refused all the
    // same.
    EXPECT_FALSE(t.delete_(std::numeric_limits<std::uint64_t>::max(), 2).has_value());
    d.doc.commit();
    EXPECT_EQ(*t.to_string(), "abc");
}

// Each insert starts where the previous one ended, so the three are merged into a single op and a
// single hint. Counter increments, by contrast, keep one hint per call.
TEST(TextHandler, TypingInOneTransactionLeavesOneHint) {
    HandlerDoc d;
    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "a").has_value());
    ASSERT_TRUE(t.insert(1, "b").has_value());
    ASSERT_TRUE(t.insert(2, "c").has_value());
    const auto* hints = d.with_open([&](Transaction& tx) { return tx.hints_of(t.attached()->idx); });
    ASSERT_NE(hints, nullptr);
    EXPECT_EQ(hints->size(), 1u);
    EXPECT_EQ(d.ops().size(), 1u);
}

TEST(TextHandler, DetachedTextsAreCopiedIntoTheDocument) {
    HandlerDoc d;
    MapHandler root = d.map("root");
    TextHandler src = TextHandler::new_detached_state();
    // The accented letter takes two bytes, so a copy that mixed up bytes and scalars would not
    // read back the same.
    ASSERT_TRUE(src.insert(0, "hé").has_value());
    auto attached = root.insert_container("t", src.to_handler());
    ASSERT_TRUE(attached.has_value());
    EXPECT_EQ(*attached->as<TextHandler>()->to_string(), "hé");
    // A copy of an attached text.
    auto copy = root.insert_container("u", *attached);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(*copy->as<TextHandler>()->to_string(), "hé");
    // The second insert had an attached source, so it must create a container of its own with a
    // new id.
    EXPECT_NE(copy->id(), attached->id());
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using namespace vesk::testing;

// The emoji takes 4 bytes, 2 UTF-16 units and 1 scalar, which separates the units: the same text
// is 6 bytes, 4 UTF-16 units or 3 scalars long.
TEST(TextHandler, LengthsAndPositionsInEveryUnit) {
    HandlerDoc d;
    TextHandler empty = d.text("e");
    for (PositionKind k : {PositionKind::Bytes, PositionKind::Unicode, PositionKind::Utf16}) EXPECT_EQ(*empty.len(k), 0u);
    EXPECT_EQ(*empty.convert_pos(0, PositionKind::Unicode, PositionKind::Bytes), std::optional<std::uint64_t>(0));
    // A position past the end converts to nothing and is not an error; in an empty text that
    // already holds for 1.
    EXPECT_EQ(*empty.convert_pos(1, PositionKind::Unicode, PositionKind::Bytes), std::nullopt);

    TextHandler t = d.text("t");
    ASSERT_TRUE(t.insert(0, "a😀b").has_value());
    EXPECT_EQ(*t.len(PositionKind::Unicode), 3u);
    EXPECT_EQ(*t.len(PositionKind::Bytes), 6u);
    EXPECT_EQ(*t.len(PositionKind::Utf16), 4u);
    // Scalar 2 is the b, after 1 + 4 bytes, hence 5. The same place is unit 3 in UTF-16, after 1 +
    // 2 units.
    EXPECT_EQ(*t.convert_pos(2, PositionKind::Unicode, PositionKind::Bytes), std::optional<std::uint64_t>(5));
    EXPECT_EQ(*t.convert_pos(3, PositionKind::Utf16, PositionKind::Unicode), std::optional<std::uint64_t>(2));
    // Byte 2 lies inside the emoji, which covers bytes 1 to 4. The conversion rounds down to the
    // scalar that contains it.
    EXPECT_EQ(*t.convert_pos(2, PositionKind::Bytes, PositionKind::Unicode), std::optional<std::uint64_t>(1));
    EXPECT_EQ(*t.convert_pos(1, PositionKind::Entity, PositionKind::Unicode), std::nullopt);
    EXPECT_EQ(*t.convert_pos(1, PositionKind::Unicode, PositionKind::Entity), std::nullopt);
    // With the same unit on both sides the position is returned as given, with no bound check: 99
    // comes back from a text of 6 bytes.
    EXPECT_EQ(*t.convert_pos(99, PositionKind::Bytes, PositionKind::Bytes), std::optional<std::uint64_t>(99));

    // Edits are stricter than conversions: a position inside a character is an error here and is
    // not rounded down.
    auto mid8 = t.insert(2, "x", PositionKind::Bytes);
    ASSERT_FALSE(mid8.has_value());
    EXPECT_EQ(mid8.error().debug(), "UTF8InUnicodeCodePoint { pos: 2 }");
    // The start at 1 is a valid boundary, but the end at 2 falls between the two halves of the
    // emoji. The error names the end, not the start.
    auto mid16 = t.delete_(1, 1, PositionKind::Utf16);
    ASSERT_FALSE(mid16.has_value());
    EXPECT_EQ(mid16.error().debug(), "UTF16InUnicodeCodePoint { pos: 2 }");
    EXPECT_TRUE(t.delete_(0, 0, PositionKind::Bytes).has_value());
    ASSERT_TRUE(t.insert(6, "!", PositionKind::Bytes).has_value());
    EXPECT_FALSE(t.insert(8, "!", PositionKind::Bytes).has_value());
    // The four bytes from 1 are exactly the emoji, so both ends of the range are character
    // boundaries and the delete goes through.
    ASSERT_TRUE(t.delete_(1, 4, PositionKind::Bytes).has_value());
    EXPECT_EQ(*t.to_string(), "ab!");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using namespace vesk::testing;

// Unlike HandlerDoc::ops(), this returns an empty list when no transaction is open.
std::vector<CrdtOp> pending_ops(HandlerDoc& d) {
    auto slot = d.doc.inner().txn->lock();
    std::vector<CrdtOp> out;
    if (!slot->has_value()) return out;
    for (const CrdtOp& op : (*slot)->pending_ops) out.push_back(op);
    return out;
}

// Ops must be recorded in op indexes even where these differ from what the user sees. Extra items
// are planted in the state by hand, so that user index 0 is op index 3.
TEST(MovableListHandler, OpIndexesCountTheItemsBeforeTheFirstVisibleElement) {
    HandlerDoc d;
    MovableListHandler m = d.movable("m");
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(m.insert(static_cast<std::uint64_t>(k), VeskValue(std::int64_t{k})).has_value());
    d.doc.commit();
    {
        // Three items another peer's moves left behind, before every visible element.
        auto state = d.doc.inner().state->lock();
        // The state is changed directly, outside any transaction. The enclosing block matters: it
        // gives the state lock back before the handler writes below, which take that lock
        // themselves.
        auto st = state->store().get_or_create_mut(m.attached()->idx);
        ASSERT_TRUE(st.has_value());
        MovableListState* l = (*st)->as<MovableListState>();
        ASSERT_NE(l, nullptr);
        // Only items are added and no elements, so the visible list stays at five while the op
        // length grows to 8. With three items in front, user index 1 becomes op index 4.
        for (Counter c = 0; c < 3; ++c) l->insert_item_at(0, IdFull{77, static_cast<Lamport>(500 + c), 500 + c});
        ASSERT_EQ(l->op_len(), 8u);
        ASSERT_EQ(*l->translate_index(1, ListIndexKind::User, ListIndexKind::Op), 4u);
    }
    const Counter first = d.with_open([](Transaction& t) { return t.next_counter; });
    ASSERT_TRUE(m.delete_(0, 2).has_value());
    EXPECT_EQ(shown(m.get_value()), "List([I64(2), I64(3), I64(4)])");
    // Op positions 3, then (op index of user 1 = 4) − 1 = 3: the pending change may fold
    // the two into one run, which starts at 3 and covers two atoms.
    std::vector<std::int64_t> positions;
    for (const CrdtOp& op : pending_ops(d)) {
        if (op.counter < first) continue;
        const auto* del = op.content.as_list()->get_if<ListOp::Delete>();
        ASSERT_NE(del, nullptr);
        positions.push_back(del->span.span.pos);
    }
    ASSERT_FALSE(positions.empty());
    for (std::int64_t p : positions) EXPECT_EQ(p, 3);
    EXPECT_EQ(d.with_open([](Transaction& t) { return t.next_counter; }) - first, 2);
    const auto* hints = d.with_open([&](Transaction& t) { return t.hints_of(m.attached()->idx); });
    ASSERT_NE(hints, nullptr);
    // The hints stay in user indexes: they say 0 where the recorded ops say 3.
    for (const OpHint& h : *hints) {
        if (const auto* del = h.get_if<OpHint::ListDelete>()) {
            EXPECT_EQ(del->span.pos, 0);
        }
    }

    // Inserting at the user length (3) places the item at the op length (6).
    const Counter at = d.with_open([](Transaction& t) { return t.next_counter; });
    ASSERT_TRUE(m.insert(3, VeskValue(std::int64_t{9})).has_value());
    // Without this flag the test would pass when no op had the expected counter and the loop
    // checked nothing.
    bool seen = false;
    for (const CrdtOp& op : pending_ops(d)) {
        if (op.counter != at) continue;
        const auto* ins = op.content.as_list()->get_if<ListOp::Insert>();
        ASSERT_NE(ins, nullptr);
        EXPECT_EQ(ins->pos, 6u);
        seen = true;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(shown(m.get_value()), "List([I64(2), I64(3), I64(4), I64(9)])");
}

// The list a list event leaves when applied to `list`; moved-in values are counted.
void apply_list_event(std::vector<std::string>& list, const ListDelta& delta, int& moved_in) {
    // `at` is the position in the list as already edited. A delete leaves it in place, because the
    // following elements move up, and each inserted value pushes it on by one. For example, delete
    // 1, retain 2, insert a turns a b c d into b c a d.
    std::size_t at = 0;
    for (const ListDeltaItem& item : delta.items()) {
        if (item.retain) {
            at += item.len;
            continue;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at),
                   list.begin() + static_cast<std::ptrdiff_t>(at + item.delete_len));
        for (const ValueOrChild& v : item.value) {
            // Only string values are handled; std::get would throw on a child container.
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::string(*std::get<VeskValue>(v).as_string()->data));
            ++at;
            if (item.attr.from_move) ++moved_in;
        }
    }
}

std::string letters_of(const VeskValue& v) {
    std::string out;
    for (const VeskValue& e : *v.as_list()->data) out += std::string(*e.as_string()->data);
    return out;
}

// The same edits are followed along three paths that must agree: the handler's own value, a shadow
// list fed by events alone, and a fresh state that replays the recorded ops.
TEST(MovableListHandler, MovesAndSetsBecomeEventsAndReplayIntoAFreshState) {
    HandlerDoc d;
    MovableListHandler m = d.movable("m");
    std::vector<std::string> shadow;
    int moved_in = 0;
    int events = 0;
    Subscription sub = d.doc.subscribe_root([&](const SubscriberEvent& e) {
        for (const ContainerEvent* c : e.events) {
            // The subscription is on the root and may report other containers, so events are
            // matched by the list's index.
            if (c->idx != m.attached()->idx) continue;
            ASSERT_NE(c->diff.as_list(), nullptr);
            apply_list_event(shadow, *c->diff.as_list(), moved_in);
            ++events;
        }
    });
    std::vector<CrdtOp> history;
    // The pending ops are copied before the commit, because afterwards the transaction that held
    // them is finished. The replay at the end needs them all, in order.
    auto commit = [&] {
        for (const CrdtOp& op : pending_ops(d)) history.push_back(op);
        d.doc.commit();
    };
    for (const char* v : {"a", "b", "c", "d"}) ASSERT_TRUE(m.insert(*m.len(), str(v)).has_value());
    commit();
    EXPECT_EQ(shadow, (std::vector<std::string>{"a", "b", "c", "d"}));

    struct Step {
        const char* what;
        std::function<Result<void>()> run;
        const char* after;
        int moved_in;
    };
    // A move reaches subscribers as a removal and an insert marked as coming from a move, so one
    // moved-in value is counted. A set replaces a value in place and counts none.
    const Step steps[] = {
        {"mov(0, 2)", [&] { return m.mov(0, 2); }, "bcad", 1},
        {"mov(3, 0)", [&] { return m.mov(3, 0); }, "dbca", 1},
        {"set(1, x)", [&] { return m.set(1, str("x")); }, "dxca", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int before_events = events;
        const int before_moved = moved_in;
        ASSERT_TRUE(s.run().has_value());
        commit();
        // Each commit reports its changes to the list as a single event, even though a move both
        // removes and inserts.
        EXPECT_EQ(events - before_events, 1);
        EXPECT_EQ(moved_in - before_moved, s.moved_in);
        EXPECT_EQ(letters_of(*m.get_value()), s.after);
        std::string shown_shadow;
        for (const std::string& x : shadow) shown_shadow += x;
        EXPECT_EQ(shown_shadow, s.after);
    }

    // The committed ops, applied in order to a fresh state, give the same list.
    MovableListState fresh(m.attached()->idx);
    const PeerID peer = d.doc.peer_id();
    for (const CrdtOp& op : history) {
        const ListOp* list = op.content.as_list();
        ASSERT_NE(list, nullptr);
        // All ops come from one peer, so the counter can stand in for the Lamport time: both give
        // the same order.
        const IdFull id{peer, static_cast<Lamport>(op.counter), op.counter};
        if (const auto* ins = list->get_if<ListOp::Insert>()) {
            // A recorded insert holds only a range into the document's arena, which the fresh
            // state does not have. The values are therefore fetched and passed along; moves and
            // sets are applied as recorded.
            auto values = d.doc.inner().arena->get_values(ins->slice.start, ins->slice.end);
            ASSERT_TRUE(values.has_value());
            fresh.apply_local_op(RawOpContent(RawListInsert{std::move(*values), ins->pos}), id);
        } else {
            fresh.apply_local_op(RawOpContent(op.content), id);
        }
    }
    EXPECT_EQ(letters_of(fresh.get_value()), "dxca");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using namespace vesk::testing;

// A delete of several elements is not all or nothing: what was recorded before the failure stays
// recorded and applied.
TEST(ListHandler, AFailingThirdDeleteOfFiveLeavesTheFirstTwoRecorded) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(l.insert(static_cast<std::uint64_t>(k), VeskValue(std::int64_t{k})).has_value());
    d.doc.commit();
    // A new peer whose counter range leaves room for exactly two ops: the third fails.
    d.doc.renew_peer_id();
    d.doc.start_auto_commit();
    // Two ops use up the counters max - 2 and max - 1, which leaves the next counter at the
    // maximum and no number for the third.
    const Counter room = std::numeric_limits<Counter>::max() - 2;
    d.with_open([&](Transaction& t) {
        t.first_counter = room;
        t.next_counter = room;
        return 0;
    });
    // The transaction is the list's own this time, so the refusal comes from the counter range and
    // not from a foreign document.
    auto r = d.with_open([&](Transaction& t) { return l.delete_with_txn(t, 0, 5); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::Unknown);
    EXPECT_EQ(d.with_open([](Transaction& t) { return t.next_counter; }), std::numeric_limits<Counter>::max());
    // Elements 0 and 1 are already gone from the state, and the error does not bring them back.
    EXPECT_EQ(shown(l.get_value()), "List([I64(2), I64(3), I64(4)])");
    // The two recorded deletes commit as they are.
    d.doc.commit();
    EXPECT_EQ(shown(l.get_value()), "List([I64(2), I64(3), I64(4)])");
}

}  // namespace
}  // namespace vesk
