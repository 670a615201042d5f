/*
 * Hands hand-built changes and their hints straight to `commit_diffs` and checks the event diffs
 * that come back, with no transaction involved. `DiffFixture` assembles a change op by op, files
 * each hint under its container, and `run` turns both into diffs. Text and list results are
 * compared through the compact notation of `describe`; map and counter results are read field by
 * field. The cases cover how ops and hints pair up, how each diff is stamped and ordered, and how
 * a mismatch stops the run.
 */
#include <gtest/gtest.h>

#include <string>

#include "txn_fixture.hpp"
#include "vesk/document/txn/commit_diffs.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// r<n> retain, i'<text>' / i<n> insert (m: from a move), d<n> delete; {k} attributes.
std::string describe(const EventDiff& d) {
    std::string out;
    auto sep = [&] {
        if (!out.empty()) out += " ";
    };
    // Map and counter diffs match neither branch and come out as an empty string, so tests must
    // read those through `as_map` and `as_counter`.
    if (const TextDelta* t = d.as_text()) {
        for (const auto& item : t->items()) {
            sep();
            if (item.retain) {
                out += "r" + std::to_string(item.len);
            } else {
                // One item can both insert and delete; the two parts are then joined without a
                // space, as in i'x'd2.
                if (item.value.unicode_len() > 0) out += "i'" + std::string(item.value.bytes()) + "'";
                if (item.delete_len > 0) out += "d" + std::to_string(item.delete_len);
            }
            // Only attribute keys are printed, so a wrong attribute value would not show up in the
            // text.
            for (const auto& [k, v] : item.attr.entries) out += "{" + k + "}";
        }
    } else if (const ListDelta* l = d.as_list()) {
        for (const auto& item : l->items()) {
            sep();
            if (item.retain) {
                out += "r" + std::to_string(item.len);
            } else {
                if (item.value.size() > 0) out += "i" + std::to_string(item.value.size()) + (item.attr.from_move ? "m" : "");
                if (item.delete_len > 0) out += "d" + std::to_string(item.delete_len);
            }
        }
    }
    return out;
}

// The change starts at counter 0 with Lamport 10, so the op at counter c has Lamport 10 + c. `doc`
// has to stay declared before `arena`, which is initialised from it.
struct DiffFixture {
    VeskDoc doc = VeskDoc::make();
    DocArena& arena = *doc.inner().arena;
    CrdtChange change;
    std::unordered_map<ContainerIdx, std::vector<OpHint>> hints;
    Counter next = 0;

    DiffFixture() {
        change.id = ID{1, 0};
        change.lamport = 10;
    }
    ContainerIdx root(const char* name, ContainerType t) { return root_of(doc, name, t); }
    // One op (never merged with the one before) and, when given, one hint.
    void op(ContainerIdx idx, RawOpContent raw, std::optional<OpHint> hint) {
        // A failed assertion returns from this helper only; the test body carries on with a change
        // that lacks the op.
        auto stored = arena.prepare_op_content(raw);
        ASSERT_TRUE(stored.has_value());
        change.ops.push_back(CrdtOp(next, idx, std::move(*stored)));
        // Counters advance by the atoms an op holds, not by one per op, which keeps the change's
        // counters contiguous.
        next += static_cast<Counter>(raw.atom_len());
        if (hint.has_value()) hints[idx].push_back(std::move(*hint));
    }
    std::vector<ContainerStateDiff> run() { return commit_diffs(hints, change, arena, doc.inner().self()); }
};

// Throws `std::bad_variant_access` when the diff holds another alternative, which fails the test.
const EventDiff& event(const ContainerStateDiff& d) { return std::get<EventDiff>(d.diff); }

TEST(CommitDiffs, FiveCharactersUnderOneHint) {
    DiffFixture f;
    const ContainerIdx t = f.root("t", ContainerType::Text);
    f.op(t, RawTextInsert{"hello", 2}, OpHint(OpHint::TextInsert{{}, 2, 5, 5}));
    auto out = f.run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].idx, t);
    EXPECT_EQ(describe(event(out[0])), "r2 i'hello'");
}

TEST(CommitDiffs, AListInsertHintOverTwoOpsGivesOneDiffPerOp) {
    DiffFixture f;
    const ContainerIdx l = f.root("l", ContainerType::List);
    // The hint covers three items from position 1, but this op brings two. The remaining one is
    // left for the next op, which has no hint of its own and lands at 1 + 2 = 3.
    f.op(l, RawListInsert{{VeskValue(1), VeskValue(2)}, 1}, OpHint(OpHint::ListInsert{1, 3}));
    f.op(l, RawListInsert{{VeskValue(3)}, 3}, std::nullopt);
    auto out = f.run();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(describe(event(out[0])), "r1 i2");
    EXPECT_EQ(describe(event(out[1])), "r3 i1");
}

TEST(CommitDiffs, AMoveDeletesTheItemAndInsertsItWhereItLands) {
    DiffFixture f;
    const ContainerIdx l = f.root("l", ContainerType::MovableList);
    // The op names only indices and an element id; the value 7 comes from the hint. The target
    // index counts after the removal: in [7, 8, 9], deleting index 0 leaves [8, 9], and retaining
    // 2 puts 7 at the end.
    f.op(l, RawOpContent(OpContent(ListOp::Move{0, IdLp{1, 0}, 2})), OpHint(OpHint::ListMove{VeskValue(7), 0, 2}));
    auto out = f.run();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(describe(event(out[0])), "d1 r2 i1m");
}

TEST(CommitDiffs, SettingThenDeletingAKeyComposesToTheDeletion) {
    DiffFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    f.op(m, RawOpContent(OpContent(MapKeySet{InternalString("k"), VeskValue(1)})),
         OpHint(OpHint::MapSet{VeskValue(1), InternalString("k")}));
    f.op(m, RawOpContent(OpContent(MapKeySet{InternalString("k"), std::nullopt})),
         OpHint(OpHint::MapSet{std::nullopt, InternalString("k")}));
    auto out = f.run();
    ASSERT_EQ(out.size(), 2u);
    // The diffs are reached through const references, so clones are composed and `out` stays
    // intact.
    auto composed = EventDiff::compose(event(out[0]).clone(), event(out[1]).clone());
    ASSERT_TRUE(composed.has_value());
    // `at` throws if the key is gone: a deletion must survive composition as an entry without a
    // value. Its stamp is the second op's, 10 + 1 = 11.
    const ResolvedMapValue& entry = composed->as_map()->updated.at(InternalString("k"));
    EXPECT_FALSE(entry.value.has_value());
    EXPECT_EQ(entry.idlp, (IdLp{1, 11}));
}

TEST(CommitDiffs, StampsAreTheOpsOwnLamportsAndContainersComeInIndexOrder) {
    DiffFixture f;
    const ContainerIdx a = f.root("a", ContainerType::Map);
    const ContainerIdx b = f.root("b", ContainerType::Map);
    // The expected order below rests on `a` having the lower index, so that is checked first.
    ASSERT_LT(a, b);
    auto set = [&](ContainerIdx idx, const char* key) {
        f.op(idx, RawOpContent(OpContent(MapKeySet{InternalString(key), VeskValue(1)})),
             OpHint(OpHint::MapSet{VeskValue(1), InternalString(key)}));
    };
    set(b, "x");  // lamport 10
    set(a, "y");  // lamport 11
    set(b, "z");  // lamport 12
    // The hints sit in an unordered map, whose iteration order is unspecified, so the result must
    // not depend on it. The op on `a` was second but comes first; within `b` the ops keep their
    // own order, 10 before 12.
    auto out = f.run();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].idx, a);
    EXPECT_EQ(event(out[0]).as_map()->updated.at(InternalString("y")).idlp, (IdLp{1, 11}));
    EXPECT_EQ(out[1].idx, b);
    EXPECT_EQ(event(out[1]).as_map()->updated.at(InternalString("x")).idlp, (IdLp{1, 10}));
    EXPECT_EQ(out[2].idx, b);
    EXPECT_EQ(event(out[2]).as_map()->updated.at(InternalString("z")).idlp, (IdLp{1, 12}));
}

TEST(CommitDiffs, MarksCarryTheirStyleAndEndAnchorsGiveNothing) {
    DiffFixture f;
    const ContainerIdx t = f.root("t", ContainerType::Text);
    f.op(t, RawTextInsert{"abcd", 0}, OpHint(OpHint::TextInsert{{}, 0, 4, 4}));
    // The range 1 to 3 excludes its end: one character is skipped and two are styled, giving r1
    // r2{bold}.
    f.op(t,
         RawOpContent(OpContent(ListOp::StyleStart{1, 3, InternalString("bold"), VeskValue(true), TextStyleInfo{}})),
         OpHint(OpHint::TextMark{VeskValue(true), InternalString("bold"), 1, 3}));
    f.op(t, RawOpContent(OpContent(ListOp::StyleEnd{})), OpHint(OpHint::TextMarkEnd{}));
    auto out = f.run();
    // Three ops went in, and the end anchor adds no diff, not even an empty one.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(describe(event(out[1])), "r1 r2{bold}");
}

TEST(CommitDiffs, DeletionsAndCountersAndChildContainers) {
    DiffFixture f;
    const ContainerIdx l = f.root("l", ContainerType::List);
    const ContainerIdx c = f.root("c", ContainerType::Counter);
    const ContainerIdx m = f.root("m", ContainerType::Map);
    // A negative length runs backwards from the position: 4 with -3 covers items 4, 3 and 2, so
    // the diff retains 2 and deletes 3.
    f.op(l, RawOpContent(OpContent(ListOp::Delete{DeleteSpanWithId{ID{1, 0}, DeleteSpan{4, -3}}})),
         OpHint(OpHint::ListDelete{DeleteSpan{4, -3}}));
    f.op(c, RawOpContent(OpContent(CounterAdd{2.5})), OpHint(OpHint::CounterAdd{2.5}));
    const ContainerID child = ContainerID::normal(1, 2, ContainerType::Text);
    f.op(m, RawOpContent(OpContent(MapKeySet{InternalString("c"), VeskValue(child)})),
         OpHint(OpHint::MapSet{VeskValue(child), InternalString("c")}));
    auto out = f.run();
    ASSERT_EQ(out.size(), 3u);
    // Looks a diff up by container, so this test does not depend on the order of the results.
    auto of = [&](ContainerIdx idx) -> const EventDiff& {
        for (const auto& d : out) {
            if (d.idx == idx) return event(d);
        }
        throw std::runtime_error("no diff");
    };
    EXPECT_EQ(describe(of(l)), "r2 d3");
    ASSERT_NE(of(c).as_counter(), nullptr);
    EXPECT_EQ(*of(c).as_counter(), 2.5);
    ASSERT_NE(of(m).as_map(), nullptr);
    const auto& entry = of(m).as_map()->updated.at(InternalString("c"));
    ASSERT_TRUE(entry.value.has_value());
    // A child container arrives as a reference that carries its index and the document handle, not
    // as a plain value.
    const auto* ref = std::get_if<ChildContainerRef>(&*entry.value);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->idx, *f.arena.find_idx(child));
    EXPECT_EQ(ref->doc, f.doc.handle());
}

TEST(CommitDiffs, OpsAndHintsThatDoNotMatchStop) {
    {
        DiffFixture f;
        const ContainerIdx m = f.root("m", ContainerType::Map);
        f.op(m, RawOpContent(OpContent(MapKeySet{InternalString("k"), VeskValue(1)})), std::nullopt);
        f.hints[m];  // the container is known, its hint missing
        // The inner catch checks the message, then rethrows so that `EXPECT_THROW` still sees the
        // exception.
        EXPECT_THROW(
            {
                try {
                    f.run();
                } catch (const FatalError& e) {
                    EXPECT_STREQ(e.what(), "Missing hint for op");
                    throw;
                }
            },
            FatalError);
    }
    {
        DiffFixture f;
        const ContainerIdx l = f.root("l", ContainerType::List);
        // The hint promises three items and the op holds one. With no further op to use up the
        // other two, the run has to stop.
        f.op(l, RawListInsert{{VeskValue(1)}, 0}, OpHint(OpHint::ListInsert{0, 3}));
        try {
            f.run();
            ADD_FAILURE() << "no stop";
        } catch (const FatalError& e) {
            // `rfind` with position 0 tests for a prefix, leaving the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind("Op/hint length mismatch", 0), 0u) << e.what();
        }
    }
}

TEST(CommitDiffs, AnOpRunningPastItsHintIsCutBetweenHints) {
    // Ops merge where hints may not (here: typing with different styles in force).
    DiffFixture f;
    const ContainerIdx t = f.root("t", ContainerType::Text);
    f.op(t, RawTextInsert{"abc", 0}, OpHint(OpHint::TextInsert{{}, 0, 1, 1}));
    HintStyles bold{{InternalString("bold"), StyleStamp{VeskValue(true), 1, 3}}};
    // Pushed directly, without an op: the single op "abc" must be split over two hints, one
    // character plain and two bold. The second diff therefore starts at position 1.
    f.hints[t].push_back(OpHint(OpHint::TextInsert{bold, 1, 2, 2}));
    auto out = f.run();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(describe(event(out[0])), "i'a'");
    EXPECT_EQ(describe(event(out[1])), "r1 i'bc'{bold}");
}

}  // namespace
}  // namespace vesk
