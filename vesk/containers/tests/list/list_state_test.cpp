/*
 * Tests ListState through its ways in: diffs, local operations, direct edits and snapshots.
 * Elements are compared with plain models, and the event returned by a diff is replayed on the
 * earlier values to see whether it gives the same list. Diffs and payloads that do not fit come
 * back as errors and leave the state alone, while misuse by a caller stops with FatalError.
 * Reading a snapshot takes two calls in order: read_list_value yields the values and the bytes it
 * used, and from_snapshot takes those values with the remaining bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "state_test_util.hpp"
#include "vesk/containers/list/list_state.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk_test/alloc_probe.hpp"

namespace vesk {
namespace {

using testing::TestDoc;
using testing::hex;
using testing::AllocProbe;

const ContainerIdx kList = ContainerIdx::from_index_and_type(0, ContainerType::List);
constexpr PeerID P = 7;

VeskValue s(const char* text) { return VeskValue::string(text); }
// These containers differ only in their counter, so a test can recognise a child by the number it
// passed.
ContainerID child(Counter c) { return ContainerID::normal(9, c, ContainerType::Map); }

// Values are inserted one by one with ids counting up from first, so neighbouring plain values
// have consecutive ids and may be held in one run.
ListState list_of(const std::vector<VeskValue>& values, IdFull first = IdFull{1, 0, 0}) {
    ListState st(kList);
    for (std::size_t i = 0; i < values.size(); ++i) st.insert(i, values[i], first.inc(static_cast<std::int32_t>(i)));
    return st;
}

// Debug text includes the type of a value, so the string "1" and the integer 1 do not compare
// equal.
std::vector<std::string> texts(const ListState& st) {
    std::vector<std::string> out;
    for (const VeskValue& v : st.values()) out.push_back(debug_string(v));
    return out;
}

ListRawItem retain(std::uint64_t n) { return ListRawRetain{n}; }
ListRawItem del(std::uint64_t n) { return ListRawDeleteItem{n}; }
// An insert names a range in the document's value table, while ins_value carries the value itself.
// In both the id belongs to the first inserted value.
ListRawItem ins(SliceRange r, IdFull id) { return ListRawInsert{SliceWithId{r, id, std::nullopt}}; }
ListRawItem ins_value(VeskValue v, IdFull id) { return ListRawInsert{SliceWithId{std::move(v), id, std::nullopt}}; }

// Applies an event delta to plain values, as a subscriber would.
std::vector<std::string> apply_event(std::vector<std::string> old, const ListDelta& delta) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Positions in the delta refer to the old values. A retain copies from them, with at()
    // throwing if the event keeps more than there was; a replace adds its values first and then
    // skips the deleted ones.
    for (const auto& item : delta.items()) {
        if (item.retain) {
            for (std::uint64_t i = 0; i < item.len; ++i) out.push_back(old.at(at++));
            continue;
        }
        for (const ValueOrChild& v : item.value) out.push_back(debug_string(v));
        at += item.delete_len;
    }
    while (at < old.size()) out.push_back(old[at++]);
    return out;
}

TEST(ListStateDiff, RetainInsertDeleteGivesListIdsAndEvent) {
    TestDoc doc;
    // The values go into the document's table, and the diff below refers to them by range, so the
    // state must be given access to that table.
    auto range = doc.arena.alloc_values(VeskValueList{s("x"), s("y"), s("z")});
    ASSERT_TRUE(range.has_value());
    ListState st = list_of({s("a"), s("b"), s("c")});
    const std::vector<std::string> before = texts(st);
    // Keeps "a" and "b", inserts x, y, z behind them, and then deletes "c": the delete counts from
    // the position after the inserted values.
    std::vector<ListRawItem> diff{retain(2), ins(*range, IdFull{P, 20, 10}), del(1)};

    auto event = st.apply_diff_and_convert(diff, doc.access);
    ASSERT_TRUE(event.has_value()) << event.error().display();
    EXPECT_EQ(texts(st), (std::vector<std::string>{"String(\"a\")", "String(\"b\")", "String(\"x\")",
                                                   "String(\"y\")", "String(\"z\")"}));
    // The diff carries one id for three values; lamport and counter both go up by one per value,
    // from (20, 10) to (22, 12).
    EXPECT_EQ(st.element_at(2)->id, (IdFull{P, 20, 10}));
    EXPECT_EQ(st.element_at(3)->id, (IdFull{P, 21, 11}));
    EXPECT_EQ(st.element_at(4)->id, (IdFull{P, 22, 12}));
    // Retain 2, Replace{3 values}, Replace{delete 1}: the two replaces merge.
    auto items = event->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].retain);
    EXPECT_EQ(items[0].len, 2u);
    EXPECT_FALSE(items[1].retain);
    EXPECT_EQ(items[1].value.size(), 3u);
    EXPECT_EQ(items[1].delete_len, 1u);
    // Replaying the event on the old values must end in the same list as the state, which ties the
    // event to the change made.
    EXPECT_EQ(apply_event(before, *event), texts(st));

    // The plain form does the same.
    ListState plain = list_of({s("a"), s("b"), s("c")});
    // The form that returns no event must leave the same elements as the converting one.
    ASSERT_TRUE(plain.apply_diff(diff, doc.access).has_value());
    EXPECT_EQ(texts(plain), texts(st));
}

TEST(ListStateDiff, CheckDiffTable) {
    // The state is const: the check walks the diff with a running position and length, and changes
    // nothing.
    const ListState st = list_of({s("a"), s("b")});
    const IdFull id{P, 0, 0};
    const SliceRange one{0, 1};
    struct Case {
        std::vector<ListRawItem> diff;
        std::string error;  // empty: accepted
    };
    // The length in a message includes what the diff has inserted so far. With 2 elements, one
    // insert makes 3, so retain(2) ends at 3 and passes, while retain(3) ends at 4 and fails. Sums
    // must not wrap: retain(1) followed by a retain of 2^64 - 1 is reported as 2^64, a number that
    // 64 bits cannot hold. When several steps are wrong, the first is reported.
    const std::vector<Case> cases = {
        {{retain(3)}, "Unknown Error (list diff retains 3 items but state only has 2)"},
        {{retain(2), del(1)}, "Unknown Error (list diff deletes 1 at 2 but state only has 2)"},
        {{ins(one, id), retain(2)}, ""},
        {{ins(one, id), retain(3)}, "Unknown Error (list diff retains 4 items but state only has 3)"},
        {{retain(~std::uint64_t{0}), retain(2)},
         "Unknown Error (list diff retains 18446744073709551615 items but state only has 2)"},
        {{retain(1), retain(~std::uint64_t{0})},
         "Unknown Error (list diff retains 18446744073709551616 items but state only has 2)"},
        {{retain(2), retain(1), ins(one, id)}, "Unknown Error (list diff retains 3 items but state only has 2)"},
        {{retain(1), del(~std::uint64_t{0})},
         "Unknown Error (list diff deletes 18446744073709551615 at 1 but state only has 2)"},
        {{retain(2), ins(one, id), del(0)}, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Errors are compared in full, numbers included, so the position and length kept by the
        // check are tested along with the refusal.
        auto r = st.check_diff(cases[i].diff);
        if (cases[i].error.empty()) {
            EXPECT_TRUE(r.has_value()) << i;
        } else {
            ASSERT_FALSE(r.has_value()) << i;
            EXPECT_EQ(r.error().kind(), VeskError::Kind::Unknown) << i;
            EXPECT_EQ(r.error().display(), cases[i].error) << i;
        }
    }
    EXPECT_EQ(st.len(), 2u);
}

TEST(ListStateDiff, EmptyRangeInsertsNothingAndKeepsPosition) {
    TestDoc doc;
    ListState st = list_of({s("a"), s("b")});
    std::vector<ListRawItem> diff{ins(SliceRange{5, 5}, IdFull{P, 0, 0}), ins(SliceRange{6, 2}, IdFull{P, 0, 0}),
                                  del(1)};
    // The first range is empty and the second runs backwards; both count as no values, although
    // the table holds none at those places. The position stays at 0, so the delete takes "a".
    auto event = st.apply_diff_and_convert(diff, doc.access);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(texts(st), (std::vector<std::string>{"String(\"b\")"}));
}

TEST(ListStateDiff, NineValuesMakeEventItemsOfEightAndOne) {
    TestDoc doc;
    VeskValueList nine;
    for (int i = 0; i < 9; ++i) nine.push_back(VeskValue(i));
    auto range = doc.arena.alloc_values(nine);
    ListState st(kList);
    auto event = st.apply_diff_and_convert(std::vector<ListRawItem>{ins(*range, IdFull{P, 0, 0})}, doc.access);
    ASSERT_TRUE(event.has_value());
    auto items = event->items();
    // An item of the event holds at most eight values, so nine need a second item even though they
    // were inserted by one step.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].value.size(), 8u);
    EXPECT_EQ(items[1].value.size(), 1u);
}

TEST(ListStateDiff, ChildContainersBecomeChildReferences) {
    TestDoc doc;
    ListState st(kList);
    auto event = st.apply_diff_and_convert(
        std::vector<ListRawItem>{ins_value(VeskValue(child(1)), IdFull{P, 0, 0})}, doc.access);
    ASSERT_TRUE(event.has_value());
    const auto items = event->items();
    // In the event the child appears as a reference made of the arena's index and the document
    // handle, while the state keeps the container id as the value.
    const auto& v = items.at(0).value[0];
    ASSERT_TRUE(std::holds_alternative<ChildContainerRef>(v));
    EXPECT_EQ(std::get<ChildContainerRef>(v).idx, doc.arena.find_idx(child(1)).value());
    EXPECT_EQ(std::get<ChildContainerRef>(v).doc, doc.handle);
    EXPECT_EQ(st.child_index(child(1)), 0u);

    // Expresses the whole state as one delta against an empty list, here a single insert.
    auto whole = st.to_diff(doc.access);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->items().size(), 1u);
}

TEST(ListStateDiff, DroppedDocumentIsFatalWhenAChildMustBeReferenced) {
    TestDoc doc;
    // The weak handle points to no document while the arena is still usable, so what fails is the
    // making of a child reference and not the lookup of its index.
    DocAccess gone{doc.arena, DocWeak{}};
    ListState st = list_of({VeskValue(child(1))});
    try {
        (void)st.to_diff(gone);
        FAIL() << "expected a fatal stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "document dropped during a state operation");
    }
    // Plain values need no document.
    ListState plain = list_of({s("a")});
    // Converting the same way succeeds without a child, so a dropped document matters just where a
    // reference to it is needed.
    EXPECT_TRUE(plain.to_diff(gone).has_value());
}

TEST(ListStateDiff, FailedInsertChangesNothing) {
    TestDoc doc;
    ListState st = list_of({s("a"), VeskValue(child(1)), s("c")});
    const auto before = texts(st);
    const IdFull first = st.element_at(0)->id;

    // Values outside the value table.
    std::vector<ListRawItem> outside{retain(1), del(1), ins(SliceRange{0, 3}, IdFull{P, 0, 0})};
    // The retain and the delete come before the bad insert. Had they been applied first, child(1)
    // would be gone, so the unchanged list shows that the values are resolved before the state is
    // touched.
    auto r = st.apply_diff(outside, doc.access);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
    EXPECT_FALSE(st.apply_diff_and_convert(outside, doc.access).has_value());
    EXPECT_EQ(texts(st), before);
    EXPECT_EQ(st.element_at(0)->id, first);
    EXPECT_EQ(st.child_index(child(1)), 1u);

    // The arena refuses one more container.
    doc.arena.set_index_base_for_test(DocArena::kMaxContainers, 0);
    // The delete ahead of the insert covers "a" and child(1), which must both survive the refusal.
    // The new child must not be left registered in the state either.
    std::vector<ListRawItem> full{del(2), ins_value(VeskValue(child(2)), IdFull{P, 0, 0})};
    auto refused = st.apply_diff(full, doc.access);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "Unknown Error (too many containers in one document)");
    EXPECT_FALSE(st.apply_diff_and_convert(full, doc.access).has_value());
    EXPECT_EQ(texts(st), before);
    EXPECT_EQ(st.child_index(child(1)), 1u);
    EXPECT_FALSE(st.child_index(child(2)).has_value());

    // A diff that does not fit is refused before anything changes.
    EXPECT_FALSE(st.apply_diff(std::vector<ListRawItem>{del(1), retain(5)}, doc.access).has_value());
    EXPECT_EQ(texts(st), before);
}

// --- local ops and elements ---

RawOpContent local_delete(std::int64_t pos, std::int64_t signed_len) {
    // The sign of the length gives the direction in which the span runs from pos.
    return RawOpContent(OpContent(ListOp::Delete{DeleteSpanWithId{ID{P, 0}, DeleteSpan{pos, signed_len}}}));
}

TEST(ListStateLocalOps, DeleteSpansInBothDirections) {
    std::vector<VeskValue> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(VeskValue(i));
    struct Case {
        std::int64_t pos, len;
        std::vector<int> left;
    };
    // A positive length deletes from pos upwards, so (5, 3) removes 5, 6 and 7. A negative one
    // deletes down to and including pos, so (5, -3) removes 3, 4 and 5, and (9, -10) empties the
    // list. A length of 0 removes nothing.
    const std::vector<Case> cases = {
        {5, -3, {0, 1, 2, 6, 7, 8, 9}},
        {5, 3, {0, 1, 2, 3, 4, 8, 9}},
        {0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {9, -10, {}},
        {9, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        ListState st = list_of(ten);
        // The result lists the child containers removed, and there are none among plain numbers.
        EXPECT_TRUE(st.apply_local_op(local_delete(c.pos, c.len), IdFull{P, 0, 0}).empty());
        std::vector<int> left;
        for (const VeskValue& v : st.values()) left.push_back(static_cast<int>(*v.as_i64()));
        EXPECT_EQ(left, c.left) << c.pos << " " << c.len;
    }
}

TEST(ListStateLocalOps, InsertGivesEachValueItsAtom) {
    ListState st = list_of({s("a"), s("b")});
    // The op brings one id for both values: "x" takes (40, 3) and "y" the next, (41, 4).
    auto removed = st.apply_local_op(RawOpContent(RawListInsert{VeskValueList{s("x"), s("y")}, 1}), IdFull{P, 40, 3});
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(texts(st), (std::vector<std::string>{"String(\"a\")", "String(\"x\")", "String(\"y\")",
                                                   "String(\"b\")"}));
    EXPECT_EQ(st.element_at(2)->id, (IdFull{P, 41, 4}));
}

TEST(ListStateLocalOps, DeletingAChildReportsItAndForgetsIt) {
    ListState st = list_of({s("a"), VeskValue(child(1)), s("b"), VeskValue(child(2))});
    EXPECT_EQ(st.child_index(child(2)), 3u);
    // The two deleted elements are "a" and child(1), and just the container is reported. Two
    // elements fewer in front move child(2) from position 3 to 1.
    auto removed = st.apply_local_op(local_delete(0, 2), IdFull{P, 0, 0});
    EXPECT_EQ(removed, std::vector<ContainerID>{child(1)});
    EXPECT_FALSE(st.child_index(child(1)).has_value());
    EXPECT_FALSE(st.contains_child(child(1)));
    EXPECT_EQ(st.child_index(child(2)), 1u);
    // The single removal hands the value itself to the caller and drops the child's position as
    // the range delete does.
    VeskValue taken = st.remove_at(1);
    EXPECT_EQ(*taken.as_container(), child(2));
    EXPECT_FALSE(st.child_index(child(2)).has_value());
}

TEST(ListStateLocalOps, InternalStopsKeepTheirTexts) {
    ListState st = list_of({s("a")});
    try {
        st.insert(3, s("x"), IdFull{});
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Index 3 out of range. The length is 1");
    }
    // Text and counter operations do not belong to a list, and the state stops on them instead of
    // ignoring them.
    EXPECT_THROW(st.apply_local_op(RawOpContent(RawTextInsert{"x", 0}), IdFull{}), FatalError);
    EXPECT_THROW(st.apply_local_op(RawOpContent(OpContent(CounterAdd{1.0})), IdFull{}), FatalError);
    EXPECT_EQ(st.len(), 1u);
}

TEST(ListStateElements, ChildPositionsFollowEditsInALargeList) {
    ListState st(kList);
    std::vector<std::int64_t> model;
    std::mt19937_64 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t at = st.len() == 0 ? 0 : rng() % (st.len() + 1);
        if (i % 7 == 0) {
            // The lamport stays at 0 for every insert of this test, so no two elements have
            // consecutive ids and the list cannot gather them into runs. It grows to many leaves,
            // which is what looking up a child's position has to climb through.
            st.insert(at, VeskValue(child(i)), IdFull{P, 0, i});
            // A child is stored as -i - 1, so that child 0 becomes -1 and can be told apart from
            // the plain value 0.
            model.insert(model.begin() + static_cast<long>(at), -i - 1);
        } else {
            st.insert(at, VeskValue(i), IdFull{P, 0, i});
            model.insert(model.begin() + static_cast<long>(at), i);
        }
        if (i % 3 == 0 && st.len() > 5) {
            // The start is at most len - 5, so the three deleted elements always lie inside the
            // list.
            std::uint64_t from = rng() % (st.len() - 4);
            st.delete_range(from, from + 3, nullptr);
            model.erase(model.begin() + static_cast<long>(from), model.begin() + static_cast<long>(from + 3));
        }
    }
    ASSERT_EQ(st.len(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
        if (model[i] < 0) {
            // Undoes the encoding: -1 gives child 0 and -8 gives child 7.
            EXPECT_EQ(st.child_index(child(static_cast<Counter>(-model[i] - 1))), i);
        } else {
            EXPECT_EQ(*st.element_at(i)->value.as_i64(), model[i]);
        }
    }
}

// Writes the state, reads it back and writes it again: every element, id and child
// position survives, and the bytes are stable.
void expect_round_trip(const ListState& st) {
    ByteVec once;
    st.write_snapshot(once);
    // Yields the values and the number of bytes they took; the ids start right behind them, hence
    // the subspan below.
    auto value = read_list_value(once);
    ASSERT_TRUE(value.has_value());
    auto back = ListState::from_snapshot(kList, value->first, ByteSpan(once).subspan(value->second));
    ASSERT_TRUE(back.has_value()) << back.error().display();
    back->elements().check_invariants();
    ASSERT_EQ(back->len(), st.len());
    for (std::uint64_t i = 0; i < st.len(); ++i) {
        const auto want = st.element_at(i);
        const auto got = back->element_at(i);
        EXPECT_EQ(got->id, want->id);
        EXPECT_EQ(got->value, want->value);
        // Child positions are looked up again in the state that was read back, so reading must
        // rebuild them from the values.
        if (const auto c = want->value.as_container()) {
            EXPECT_EQ(back->child_index(*c), i);
        }
    }
    ByteVec twice;
    back->write_snapshot(twice);
    // The second writing must match byte for byte, so the bytes depend on the elements and not on
    // how edits happened to cut the runs.
    EXPECT_EQ(once, twice) << st.len();
}

// Runs form from ops of consecutive atoms, split under edits inside them and join again
// when later atoms continue them. A model of (value, id) per element checks every
// position, id and child after each step; the snapshot round trip keeps it all.
TEST(ListStateElements, RunsFollowAModelUnderEditsInsideAndAcrossThem) {
    struct Slot {
        VeskValue value;
        IdFull id;
    };
    ListState st(kList);
    std::vector<Slot> model;
    std::mt19937_64 rng(23);
    // One lamport clock serves the three peers while each peer has its own counter. Two ops of a
    // peer thus continue each other only if no other peer wrote in between.
    Lamport lamport = 0;
    Counter counter[3] = {0, 0, 0};
    Counter children = 0;
    for (int step = 0; step < 1500; ++step) {
        const std::uint64_t n = st.len();
        const std::uint64_t roll = rng() % 10;
        // Short lists always take the insert branch, which also keeps the remainders by n further
        // down from dividing by zero.
        if (roll < 5 || n < 4) {
            // An op of up to 150 values from one of three peers, now and then a child among them.
            const std::size_t k = 1 + rng() % (roll == 0 ? 150 : 6);
            const std::size_t peer = rng() % 3;
            const std::uint64_t at = rng() % (n + 1);
            VeskValueList values;
            for (std::size_t i = 0; i < k; ++i) {
                if (rng() % 25 == 0) {
                    values.emplace_back(child(children++));
                } else {
                    values.emplace_back(static_cast<std::int64_t>(step * 1000 + static_cast<int>(i)));
                }
            }
            const IdFull id{peer + 1, lamport, counter[peer]};
            for (std::size_t i = 0; i < k; ++i) {
                // Value i of the op gets the op's id moved on by i, which is what the state has to
                // reproduce from its runs.
                model.insert(model.begin() + static_cast<long>(at + i), Slot{values[i], id.inc(static_cast<std::int32_t>(i))});
            }
            // The direct insert and the local operation are picked at random and must have the
            // same effect on the list.
            if (rng() % 2 == 0) {
                st.insert_values(at, values, id);
            } else {
                EXPECT_TRUE(st.apply_local_op(RawOpContent(RawListInsert{values, at}), id).empty());
            }
            // Both clocks advance by the number of values. After 3 values at lamport 10 and
            // counter 5, an immediate next op of that peer starts at 13 and 8.
            lamport += static_cast<Lamport>(k);
            counter[peer] += static_cast<Counter>(k);
        } else if (roll < 8) {
            // A delete inside one run or across several.
            const std::uint64_t from = rng() % n;
            // The count is drawn from what is left behind from, so the range stays inside the
            // list; most deletes are short and some reach up to 200 elements.
            const std::uint64_t count = 1 + rng() % std::min<std::uint64_t>(n - from, roll == 7 ? 200 : 3);
            std::vector<ContainerID> expected;
            for (std::uint64_t i = from; i < from + count; ++i) {
                if (auto c = model[i].value.as_container()) expected.push_back(*c);
            }
            std::vector<ContainerID> removed;
            st.delete_range(from, from + count, &removed);
            // Removed children must be reported in list order, also when the range spans several
            // runs.
            EXPECT_EQ(removed, expected) << step;
            model.erase(model.begin() + static_cast<long>(from), model.begin() + static_cast<long>(from + count));
        } else {
            const std::uint64_t at = rng() % n;
            EXPECT_EQ(st.remove_at(at), model[at].value) << step;
            model.erase(model.begin() + static_cast<long>(at));
        }
        ASSERT_EQ(st.len(), model.size()) << step;
        // The length is compared after each step, but the walk over the whole model runs on every
        // 50th step and on the last one, 1499, to keep the test quick.
        if (step % 50 != 0 && step != 1499) continue;
        st.elements().check_invariants();
        for (std::size_t i = 0; i < model.size(); ++i) {
            const auto e = st.element_at(i);
            ASSERT_TRUE(e.has_value());
            ASSERT_EQ(e->value, model[i].value) << step << " at " << i;
            ASSERT_EQ(e->id, model[i].id) << step << " at " << i;
            if (auto c = model[i].value.as_container()) {
                ASSERT_EQ(st.child_index(*c), i) << step;
            }
        }
    }
    // Runs join: far fewer leaves than elements, none past the longest run.
    std::uint64_t leaves = 0;
    auto it = st.elements().iter();
    while (const ListRun* r = it.next()) {
        ++leaves;
        EXPECT_LE(r->len(), ListRun::kMaxLen);
        // A child stands alone in its run, so a run of several values must not report one.
        EXPECT_TRUE(r->len() == 1 || !r->holds_child());
    }
    // Demands more than four elements per run on average; without joining after edits, the number
    // of leaves would creep towards the number of elements.
    EXPECT_LT(leaves * 4, st.len()) << "elements " << st.len();

    std::vector<ID> ids;
    // The range is half open: from 3 up to but excluding len - 2, which makes len - 5 ids. Entry i
    // therefore matches model slot i + 3.
    st.ids_in(3, st.len() - 2, ids);
    ASSERT_EQ(ids.size(), st.len() - 5);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], model[i + 3].id.id());

    expect_round_trip(st);
}

// A list of samples written in one op is held as runs: about its values' own bytes,
// not a tree leaf per sample.
TEST(ListStateElements, TwoHundredDoublesCostAboutTheirValues) {
    VeskValueList samples;
    for (int i = 0; i < 200; ++i) samples.emplace_back(0.001 * i);
    // Created after the samples, so their memory is not counted and what remains is that of the
    // list.
    AllocProbe probe;
    {
        ListState st(kList);
        st.insert_values(0, samples, IdFull{P, 0, 0});
        // Read before values() is called, because that builds a second list of values which would
        // be counted as well.
        const std::size_t held = probe.live_bytes();
        RecordProperty("bytes", std::to_string(held));
        EXPECT_LE(held, samples.size() * sizeof(VeskValue) + 1024);  // 3,872 bytes measured
        EXPECT_EQ(st.values(), samples);
    }
}

// --- payload ---

struct Parsed {
    // The peer table and the still encoded columns, so that a test can look at sizes or decode a
    // single column by itself.
    std::vector<PeerID> peers;
    std::vector<ByteVec> columns;
};

// Reads the table part of a payload by hand: the value section, peers, fields, columns.
Parsed parse_payload(const ByteVec& bytes) {
    // The values are read by the library function, and its byte count tells where the hand-read
    // part begins.
    auto value = read_list_value(bytes);
    EXPECT_TRUE(value.has_value());
    compact::Reader r(ByteSpan(bytes).subspan(value->second));
    Parsed p;
    std::uint64_t peers = r.u64().value();
    for (std::uint64_t i = 0; i < peers; ++i) {
        auto b = r.take(8).value();
        PeerID x = 0;
        // A peer takes 8 bytes, lowest byte first: byte k is shifted up by 8 * k bits.
        for (int k = 0; k < 8; ++k) x |= PeerID{b[static_cast<std::size_t>(k)]} << (8 * k);
        p.peers.push_back(x);
    }
    // The table has one field; after it come the number of columns and the columns themselves,
    // each with its length in front.
    EXPECT_EQ(r.u64().value(), 1u);
    std::uint64_t cols = r.u64().value();
    for (std::uint64_t i = 0; i < cols; ++i) {
        auto c = r.bytes().value();
        p.columns.emplace_back(c.begin(), c.end());
    }
    // Nothing may follow the last column, so stray bytes at the end of a snapshot fail here.
    EXPECT_TRUE(r.at_end());
    return p;
}

TEST(ListPayload, EmptyListBytes) {
    ByteVec out;
    ListState(kList).write_snapshot(out);
    // A list without elements still writes its counts, and its columns are present with length
    // zero, so a reader needs no special case.
    EXPECT_EQ(hex(out), "00 00 01 03 00 00 00");
    auto value = read_list_value(out);
    ASSERT_TRUE(value.has_value());
    auto back = ListState::from_snapshot(kList, value->first, ByteSpan(out).subspan(value->second));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->len(), 0u);
}

TEST(ListPayload, OneOpRunCollapsesToAFewBytes) {
    std::vector<VeskValue> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(VeskValue(i * 3));
    // Twenty elements of one peer with consecutive ids, the shape that a single op leaves behind.
    ListState st = list_of(twenty, IdFull{0x1122334455667788ull, 100, 40});
    ByteVec out;
    st.write_snapshot(out);
    Parsed p = parse_payload(out);
    EXPECT_EQ(p.peers, std::vector<PeerID>{0x1122334455667788ull});
    ASSERT_EQ(p.columns.size(), 3u);
    std::size_t with_lengths = 0;
    // Adds one byte per column for its length prefix.
    for (const ByteVec& c : p.columns) with_lengths += c.size() + 1;
    // The ids of 20 elements take at most 20 bytes, under one byte each, which holds only if
    // steady steps are stored as repeats.
    EXPECT_LE(with_lengths, 20u);
}

TEST(ListPayload, ThirdColumnHoldsLamportMinusCounter) {
    // Lamport 20 and counter 10 are stored as their difference, 10. Within a run both clocks rise
    // together, so this column stays constant there.
    ListState st = list_of({s("a")}, IdFull{P, 20, 10});
    ByteVec out;
    st.write_snapshot(out);
    Parsed p = parse_payload(out);
    columnar::DeltaRleDecoder<std::int32_t> col(p.columns.at(2));
    auto all = col.decode_all();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, std::vector<std::int32_t>{10});
}

ListState random_list(std::mt19937_64& rng, std::size_t n) {
    ListState st(kList);
    // Few peers, one of them close to the 64-bit limit, so the table is shared by many elements
    // and has to carry full-width ids.
    const PeerID peers[] = {1, 0xFFFFFFFFFFFFFFFEull, 77};
    for (std::size_t i = 0; i < n; ++i) {
        VeskValue v;
        switch (rng() % 6) {
            case 0: v = VeskValue(static_cast<std::int64_t>(rng())); break;
            case 1: v = VeskValue::string(std::string(rng() % 20, 'q')); break;
            // The loop index gives each child a different id, so a child has one position in the
            // list.
            case 2: v = VeskValue(child(static_cast<Counter>(i))); break;
            case 3: v = VeskValue(0.25 * static_cast<double>(i)); break;
            case 4: v = VeskValue::list({VeskValue(true), VeskValue()}); break;
            default: v = VeskValue(); break;
        }
        // Lamports above 2^31 and negative counters exercise the wrapping difference.
        IdFull id{peers[rng() % 3], static_cast<Lamport>(rng()), static_cast<Counter>(rng())};
        st.insert(st.len() == 0 ? 0 : rng() % (st.len() + 1), std::move(v), id);
    }
    return st;
}

TEST(ListPayload, AnyListRoundTripsToIdenticalBytes) {
    std::mt19937_64 rng(3);
    // Covers the empty list, the smallest ones, and sizes large enough to spread over many leaves.
    for (std::size_t n : {0u, 1u, 2u, 13u, 200u, 1500u}) {
        ListState st = random_list(rng, n);
        expect_round_trip(st);
    }
}

// --- malformed payloads ---

TEST(ListPayload, MalformedPayloadsAreRefusedWithTheirErrors) {
    // Two values with ids (peer 7, counter 0 and 1, lamport = counter).
    ListState two = list_of({VeskValue(1), VeskValue(2)}, IdFull{P, 0, 0});
    ByteVec good;
    two.write_snapshot(good);
    // values | 01 <peer 7> | 01 03 | peers [0, 0] | counters [0, 1] | differences [0, 0]
    const std::string values2 = "02 03 02 03 04";
    const std::string values3 = "03 03 02 03 04 03 06";
    const std::string peer7 = "01 07 00 00 00 00 00 00 00";
    const std::string table2 = "01 03 02 04 00 03 03 00 02 02 04 00";
    const std::string table3 = "01 03 02 06 00 04 01 00 04 02 02 06 00";
    // Ties the hand-written pieces to real output. The cases below swap or cut one piece at a
    // time, so what they test is that one departure.
    ASSERT_EQ(hex(good), values2 + " " + peer7 + " " + table2);

    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::string state_failed = "Decode error: (Decode list state failed)";
    // The row count must agree with the value count in both directions, as the cases with 3 rows
    // for 2 values and 2 rows for 3 values show. A peer index must lie inside the table: with one
    // entry, index 1 is already out. The last two cases fail in the first reading step and carry
    // the message of the value section instead of that of the state.
    const std::vector<Case> cases = {
        {"truncated peer table", values2 + " 01 07 00 00", state_failed},
        {"peer index 1 with a one-entry table", values2 + " " + peer7 + " 01 03 03 03 02 00 03 03 00 02 02 04 00",
         state_failed},
        {"3 rows for 2 values", values2 + " " + peer7 + " " + table3, state_failed},
        {"2 rows for 3 values", values3 + " " + peer7 + " " + table2, state_failed},
        {"field count 0", values2 + " " + peer7 + " 00 03 02 04 00 03 03 00 02 02 04 00", state_failed},
        {"column count 2", values2 + " " + peer7 + " 01 02 02 04 00 03 03 00 02", state_failed},
        {"column with an invalid run header", values2 + " " + peer7 + " 01 03 02 00 00 03 03 00 02 02 04 00",
         "Decode error: (Failed to decode Columnar: "},
        {"truncated column", values2 + " " + peer7 + " 01 03 02 04 00 03 03 00 02 02 04", state_failed},
        {"value section not a list", "05", "Decode error: (Decode list value failed)"},
        {"value cut short", "02 03 02", "Decode error: (Decode list value failed)"},
    };
    for (const Case& c : cases) {
        ByteVec bytes = testing::unhex(c.bytes);
        auto value = read_list_value(bytes);
        // Failures of either reading step end up in one result, so the table can hold cases for
        // both.
        Result<ListState> st = value.has_value()
                                   ? ListState::from_snapshot(kList, value->first, ByteSpan(bytes).subspan(value->second))
                                   : Result<ListState>(ve_core::unexpected(value.error()));
        ASSERT_FALSE(st.has_value()) << c.name;
        // Compares the beginning only, since the columnar error goes on with details after its
        // colon.
        EXPECT_EQ(st.error().display().substr(0, c.error.size()), c.error) << c.name << ": " << st.error().display();
    }
    // The value handed over must itself be a list.
    auto not_list = ListState::from_snapshot(kList, VeskValue(3), ByteSpan(good).subspan(5));
    // The value section of the good payload is five bytes long, 02 03 02 03 04, so the state part
    // handed over is intact and the integer 3 is the sole reason for refusal.
    ASSERT_FALSE(not_list.has_value());
    EXPECT_EQ(not_list.error().display(), "Decode error: (Decode list value failed)");
}

// Runs of doubles (a waveform) read on a short path; what comes back, how many bytes it
// takes and every failure are those of the general value walk, whatever surrounds the run.
TEST(ListPayload, ValueSectionsWithRunsOfDoublesReadAsTheGeneralWalkReadsThem) {
    struct Case {
        const char* name;
        std::string bytes;
        // The debug text tells Double(1.0) from I64(1), so reading a number as the wrong type is
        // noticed.
        std::string value;  // "" for a failure
        std::size_t used = 0;
    };
    const std::string one = "02 00 00 00 00 00 00 F0 3F";    // 1.0
    const std::string half = "02 00 00 00 00 00 00 E0 3F";   // 0.5
    // A double takes 9 bytes with its tag and the count takes 1, so two doubles use 1 + 9 + 9 =
    // 19. An integer of two bytes between them makes 21, and a tag spelled in two bytes makes 20.
    // In the third case the count is 1, so reading must stop after 10 bytes even though what
    // follows looks like another double.
    const std::vector<Case> cases = {
        {"two doubles", "02 " + one + " " + half, "List([Double(1.0), Double(0.5)])", 19},
        {"doubles around an integer", "03 " + one + " 03 06 " + half, "List([Double(1.0), I64(3), Double(0.5)])", 21},
        {"a run followed by the state part", "01 " + one + " 02 " + half, "List([Double(1.0)])", 10},
        {"the double tag spelled in two bytes", "02 82 00 00 00 00 00 00 00 F0 3F " + half,
         "List([Double(1.0), Double(0.5)])", 20},
        {"a double cut short", "02 " + one + " 02 00 00 00", "", 0},
        {"more doubles counted than written", "03 " + one + " " + half, "", 0},
    };
    for (const Case& c : cases) {
        const ByteVec bytes = testing::unhex(c.bytes);
        auto value = read_list_value(bytes);
        if (c.value.empty()) {
            ASSERT_FALSE(value.has_value()) << c.name;
            EXPECT_EQ(value.error().display(), "Decode error: (Decode list value failed)") << c.name;
            continue;
        }
        ASSERT_TRUE(value.has_value()) << c.name << ": " << value.error().display();
        EXPECT_EQ(debug_string(value->first), c.value) << c.name;
        // The byte count matters as much as the value, since the caller starts reading the state
        // part at that offset.
        EXPECT_EQ(value->second, c.used) << c.name;
    }
    // Many samples written and read back give the same doubles, bit for bit.
    std::vector<VeskValue> samples;
    for (int i = 0; i < 200; ++i) samples.emplace_back(static_cast<double>(i) / 7.0 - 3.0);
    // Negative zero compares equal to zero, so equality alone would not notice a lost sign; the
    // sign bit is checked at the end.
    samples[50] = VeskValue(-0.0);
    ByteVec out;
    write_list_value(out, samples);
    auto back = read_list_value(out);
    ASSERT_TRUE(back.has_value());
    // The section was written alone, so reading it has to use up every byte.
    EXPECT_EQ(back->second, out.size());
    ASSERT_EQ(back->first.as_list()->data->size(), samples.size());
    EXPECT_TRUE(back->first == VeskValue::list(samples));
    EXPECT_TRUE(std::signbit(*(*back->first.as_list()->data)[50].as_double()));
}

}  // namespace
}  // namespace vesk
