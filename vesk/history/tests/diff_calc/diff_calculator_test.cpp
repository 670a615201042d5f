#include "vesk/history/diff_calc/diff_calculator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diff_calc_test_util.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk::testutil {
namespace {

VeskValue i64(std::int64_t v) { return VeskValue(v); }

TEST(DiffDriver, EqualVersionsGiveNothingAndLeaveAOnceCalculatorUnused) {
    History h;
    const ID a = h.commit(A, {h.set("k", i64(1))});
    DiffCalculator calc(RetainMode::Once);
    // A peer at counter 0 on one side only is still equal.
    VersionVector with_zero = h.vv_of(Frontiers(a));
    with_zero.set(9, 0);
    auto r = calc.diff_calc_checkout(*h.log, h.vv_of(Frontiers(a)), Frontiers(a), with_zero, Frontiers(a));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->entries.empty());
    EXPECT_EQ(r->mode, DiffMode::Linear);
    EXPECT_EQ(calc.calculator_count(), 0u);
    EXPECT_FALSE(calc.used());
    auto again = h.diff(calc, Frontiers(), Frontiers(a));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->entries.size(), 1u);
    EXPECT_TRUE(calc.used());
}

TEST(DiffDriver, ModeFollowsHowTheVersionsRelate) {
    History h;
    const ID a = h.commit(A, {h.set("k", i64(1))});
    const ID b = h.commit(B, Frontiers(a), {h.set("k", i64(2))});
    const ID c = h.commit(C, Frontiers(a), {h.set("k", i64(3))});
    // Empty target: the ancestor is empty and the mode Checkout.
    EXPECT_EQ(h.diff_ok(Frontiers(b), Frontiers()).mode, DiffMode::Checkout);
    // One chain of one peer: Linear.
    const ID a2 = h.commit(A, Frontiers(a), {h.set("k", i64(4))});
    EXPECT_EQ(h.diff_ok(Frontiers(a), Frontiers(a2)).mode, DiffMode::Linear);
    // The target holds the source and more, on another peer: Import.
    EXPECT_EQ(h.diff_ok(Frontiers(a), Frontiers(b)).mode, DiffMode::Import);
    // Branches: Checkout.
    EXPECT_EQ(h.diff_ok(Frontiers(b), Frontiers(c)).mode, DiffMode::Checkout);
    // A target strictly greater that is no single chain: Import.
    EXPECT_EQ(h.diff_ok(Frontiers(b), fr({b, c})).mode, DiffMode::Import);
    // A Retained calculator runs its containers as Checkout and still returns the mode.
    auto retained = h.diff_ok(Frontiers(a), Frontiers(a2), RetainMode::Retained);
    EXPECT_EQ(retained.mode, DiffMode::Linear);
    const auto* e = entry_for(retained, h.map);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mode, DiffMode::Checkout);
}

TEST(DiffDriver, OnceCalculatorReusedIsAFatalStop) {
    History h;
    const ID a = h.commit(A, {h.set("k", i64(1))});
    DiffCalculator calc(RetainMode::Once);
    ASSERT_TRUE(h.diff(calc, Frontiers(), Frontiers(a)).has_value());
    try {
        (void)h.diff(calc, Frontiers(a), Frontiers());
        FAIL() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "DiffCalculator with retain_mode Once can only be used once");
    }
}

// Feeds only the ops inside [ancestor, union), cutting ops at either bound.
TEST(DiffDriver, RangeInsideOneNodeCutsOpsAtTheBounds) {
    History h;
    // One change: text "abcdef" typed as one op of 6 atoms, then 4 more characters.
    const ID a = h.commit(A, {h.ins_text(0, "abcdef")});
    const ID b = h.commit(A, Frontiers(a), {h.ins_text(6, "ghij")});
    // From counter 3 to counter 8 of peer A: the atoms d..h.
    const Frontiers from(ID{A, 2});
    const Frontiers to(ID{A, 7});
    auto r = h.diff_ok(from, to, RetainMode::Retained);
    const auto* e = entry_for(r, h.text);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->diff.has_value());
    EXPECT_EQ(apply_text("abc", *e->diff->as_richtext()), "abcdefgh");
    // The same range in Linear mode.
    auto lin = h.diff_ok(from, to);
    EXPECT_EQ(lin.mode, DiffMode::Linear);
    EXPECT_EQ(apply_text("abc", *entry_for(lin, h.text)->diff->as_richtext()), "abcdefgh");
    (void)b;
}

TEST(DiffDriver, FilterSkipsContainersAndStartsNoCalculator) {
    History h;
    const ID a = h.commit(A, {h.set("k", i64(1)), h.add(2.0)});
    DiffCalculator calc(RetainMode::Retained);
    const ContainerIdx m = h.map;
    auto r = h.diff(calc, Frontiers(), Frontiers(a), [m](ContainerIdx i) { return !(i == m); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(entry_for(*r, h.map), nullptr);
    EXPECT_NE(entry_for(*r, h.counter), nullptr);
    EXPECT_EQ(calc.find(h.map), nullptr);
}

TEST(DiffDriver, MapSettingAChildReportsTheChildRecreated) {
    History h;
    const ContainerID child = ContainerID::normal(A, 0, ContainerType::List);
    const ID a = h.commit(A, {h.set("child", VeskValue(child))});
    auto r = h.diff_ok(Frontiers(), Frontiers(a), RetainMode::Retained);
    ASSERT_EQ(r.entries.size(), 2u);
    const ContainerDiffEntry& parent = r.entries[0];
    EXPECT_EQ(parent.idx, h.map);
    const ContainerDiffEntry& kid = r.entries[1];
    EXPECT_TRUE(kid.recreated);
    EXPECT_FALSE(kid.diff.has_value());
    EXPECT_EQ(kid.mode, DiffMode::Checkout);
    EXPECT_EQ(h.doc.arena->idx_to_id(kid.idx), child);
}

// A child whose own ops cancel out still has to be rebuilt when its parent's diff
// creates it, also once its depth is known before the walk (the second run).
TEST(DiffDriver, ChildWhoseOpsCancelIsStillReportedRecreated) {
    History h;
    const ContainerID child = ContainerID::normal(A, 0, ContainerType::List);
    auto kid = h.doc.arena->id_to_idx(child);
    ASSERT_TRUE(kid.has_value());
    const ID a = h.commit(A, {h.set("child", VeskValue(child)), h.ins_list(0, {i64(1)}, *kid),
                              h.del(*kid, 0, 1, ID{A, 1})});
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto r = h.diff_ok(Frontiers(), Frontiers(a));
        const ContainerDiffEntry* e = entry_for(r, *kid);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->recreated);
    }
}

// An op cut at the lower bound is fed on the version just before its first fed atom:
// a calculator that already holds the op's earlier atoms must keep seeing them.
TEST(DiffDriver, OpCutAtTheLowerBoundKeepsItsEarlierAtomsVisible) {
    History h;
    const ID a = h.commit(A, {h.ins_list(0, {i64(1), i64(2), i64(3), i64(4)})});
    const ID mid{A, 1};
    DiffCalculator retained(RetainMode::Retained);
    ASSERT_TRUE(h.diff(retained, Frontiers(), Frontiers(mid)).has_value());
    auto r = h.diff(retained, Frontiers(mid), Frontiers(a));
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    auto fresh = h.diff_ok(Frontiers(mid), Frontiers(a), RetainMode::Retained);
    const auto* e = entry_for(*r, h.list);
    const auto* f = entry_for(fresh, h.list);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(debug_string(*e->diff), debug_string(*f->diff));
    const auto& items = f->diff->as_list()->items();
    ASSERT_EQ(items.size(), 2u) << debug_string(*f->diff);
    EXPECT_EQ(std::get<ListRawRetain>(items[0]).n, 2u);
    EXPECT_EQ(std::get<ListRawInsert>(items[1]).slice.atom_len(), 2u);
}

// A change whose first op in the range is not its first op: that op is fed on the
// version holding the change's earlier ops, which a kept tracker replayed before. Fed
// on the change's start instead, the tracker would hide "a" while placing "b" (typed
// before it) and put "b" after it; a later diff reads the wrong order.
TEST(DiffDriver, AChangeEnteredMidwayIsFedOnItsEarlierOps) {
    History h;
    const ID ab = h.commit(A, {h.ins_text(0, "a"), h.ins_text(0, "b"), h.ins_text(2, "c")});
    const Frontiers after_a(ID{A, 0});
    const Frontiers after_b(ID{A, 1});
    DiffCalculator retained(RetainMode::Retained);
    ASSERT_TRUE(h.diff(retained, Frontiers(), after_a).has_value());
    auto mid = h.diff(retained, after_a, after_b);
    ASSERT_TRUE(mid.has_value()) << mid.error().debug();
    EXPECT_EQ(apply_text("a", *entry_for(*mid, h.text)->diff->as_richtext()), "ba");
    auto whole = h.diff(retained, Frontiers(), Frontiers(ab));
    ASSERT_TRUE(whole.has_value()) << whole.error().debug();
    EXPECT_EQ(apply_text("", *entry_for(*whole, h.text)->diff->as_richtext()), "bac");
}

TEST(DiffDriver, CounterIncrementsThatCancelGiveNoEntry) {
    History h;
    const ID a = h.commit(A, {h.add(0.1), h.add(0.2)});
    const ID b = h.commit(A, Frontiers(a), {h.add(-0.3)});
    auto r = h.diff_ok(Frontiers(), Frontiers(b));
    EXPECT_EQ(entry_for(r, h.counter), nullptr);
    auto r2 = h.diff_ok(Frontiers(), Frontiers(a));
    ASSERT_NE(entry_for(r2, h.counter), nullptr);
    EXPECT_NEAR(entry_for(r2, h.counter)->diff->as_counter()->amount, 0.3, 1e-12);
}

TEST(DiffDriver, BranchesOfOppositeIncrementsCancelAcrossACheckout) {
    History h;
    const ID a = h.commit(A, {h.add(1.0)});
    const ID b = h.commit(B, Frontiers(a), {h.add(5.0)});
    const ID c = h.commit(C, Frontiers(a), {h.add(-5.0)});
    // From b (1 + 5) to c (1 − 5): −10.
    auto r = h.diff_ok(Frontiers(b), Frontiers(c));
    ASSERT_NE(entry_for(r, h.counter), nullptr);
    EXPECT_DOUBLE_EQ(entry_for(r, h.counter)->diff->as_counter()->amount, -10.0);
    // From a to the merge: +5 − 5 = 0, no entry.
    auto m = h.diff_ok(Frontiers(a), fr({b, c}));
    EXPECT_EQ(entry_for(m, h.counter), nullptr);
}

TEST(DiffDriver, MapCheckoutReportsRemovalsAndKeysRewrittenToTheirValue) {
    History h;
    const ID a = h.commit(A, {h.set("gone", i64(1)), h.set("same", i64(7))});
    const ID b = h.commit(B, Frontiers(a), {h.set("same", i64(8))});
    const ID c = h.commit(B, Frontiers(b), {h.set("same", i64(7)), h.set("new", i64(3))});
    // From a to c: "same" was rewritten back to 7: the value is as it was, but the
    // write later writes are judged against is c's, so the entry carries it; "new"
    // appears.
    auto r = h.diff_ok(Frontiers(a), Frontiers(c), RetainMode::Retained);
    const auto* e = entry_for(r, h.map);
    ASSERT_NE(e, nullptr);
    const MapRawDiff& d = *e->diff->as_map();
    auto same = d.updated.find(InternalString("same"));
    ASSERT_NE(same, d.updated.end());
    const auto* rewritten = std::get_if<MapValue>(&same->second);
    ASSERT_NE(rewritten, nullptr);
    EXPECT_EQ(*rewritten->value, i64(7));
    EXPECT_EQ(rewritten->peer, B);
    ASSERT_TRUE(d.updated.contains(InternalString("new")));
    // Back to the empty version: every key is removed.
    auto back = h.diff_ok(Frontiers(c), Frontiers(), RetainMode::Retained);
    const MapRawDiff& bd = *entry_for(back, h.map)->diff->as_map();
    EXPECT_EQ(bd.updated.size(), 3u);
    for (const auto& [k, ch] : bd.updated) EXPECT_TRUE(std::holds_alternative<MapRemove>(ch)) << k.as_str();
}

TEST(DiffDriver, ResultOrderedByDepthThenIndex) {
    History h;
    const ID a = h.commit(A, {h.add(1.0), h.set("k", i64(1)), h.ins_text(0, "x")});
    auto r = h.diff_ok(Frontiers(), Frontiers(a));
    ASSERT_EQ(r.entries.size(), 3u);
    for (std::size_t i = 1; i < r.entries.size(); ++i) {
        EXPECT_LT(r.entries[i - 1].idx.raw(), r.entries[i].idx.raw());
    }
}

TEST(DiffDriver, TwoChangesInOneNodeAreBothFed) {
    History h;
    const ID a = h.commit(A, {h.ins_list(0, {i64(1), i64(2)})});
    const ID b = h.commit(A, Frontiers(a), {h.ins_list(2, {i64(3)})});
    auto r = h.diff_ok(Frontiers(), Frontiers(b), RetainMode::Retained);
    const auto* e = entry_for(r, h.list);
    ASSERT_NE(e, nullptr);
    std::uint64_t inserted = 0;
    for (const auto& item : e->diff->as_list()->items()) {
        if (const auto* ins = std::get_if<ListRawInsert>(&item)) inserted += ins->slice.atom_len();
    }
    EXPECT_EQ(inserted, 3u);
}

std::string debug_of(const DiffCalcResult& r) {
    std::string out;
    for (const auto& e : r.entries) {
        out += std::to_string(e.idx.raw()) + (e.recreated ? " recreated " : " ");
        out += e.diff.has_value() ? debug_string(*e.diff) : std::string("-");
        out += "\n";
    }
    return out;
}

// Merges reuse the pages of the trackers and deltas dropped before them; a result
// built on reused pages is the same, and one kept past its history stays readable.
TEST(DiffDriver, MergesOverReusedPagesGiveTheSameResult) {
    auto h = std::make_unique<History>();
    std::vector<CrdtOp> ops_a;
    std::vector<CrdtOp> ops_b;
    for (std::uint32_t i = 0; i < 300; ++i) {
        ops_a.push_back(h->ins_text(i % 7 == 0 ? 0 : i, "a"));
        ops_b.push_back(h->ins_text(i % 5 == 0 ? 0 : i, "b"));
        ops_a.push_back(h->ins_list(i % 3 == 0 ? 0 : i, {i64(i)}));
        ops_b.push_back(h->ins_list(i % 4 == 0 ? 0 : i, {i64(-static_cast<std::int64_t>(i))}));
    }
    const ID a = h->commit(A, std::move(ops_a));
    const ID b = h->commit(B, std::move(ops_b));
    const auto& pages = h->log->diff_pages();
    const std::string first = debug_of(h->diff_ok(Frontiers(a), fr({a, b})));
    EXPECT_GT(pages->idle_bytes(), 0u);
    EXPECT_LE(pages->idle_bytes(), pages->limit());
    const std::string second = debug_of(h->diff_ok(Frontiers(a), fr({a, b})));
    EXPECT_EQ(second, first);
    DiffCalcResult kept = h->diff_ok(Frontiers(a), fr({a, b}));
    h.reset();
    EXPECT_EQ(debug_of(kept), first);
}

}  // namespace
}  // namespace vesk::testutil

namespace vesk::testutil {
namespace {

std::string shown_result(const DiffCalcResult& r) {
    std::string out = fmt::format("mode {}\n", static_cast<int>(r.mode));
    for (const ContainerDiffEntry& e : r.entries) {
        out += fmt::format("{} recreated {} mode {}: {}\n", e.idx.raw(), e.recreated, static_cast<int>(e.mode),
                           e.diff.has_value() ? debug_string(*e.diff) : std::string("none"));
    }
    return out;
}

// A Reused calculator answers every computation as a fresh Once calculator does, one
// after another, whatever mode the previous one ran in.
TEST(DiffDriver, AReusedCalculatorAnswersEachComputationAsAFreshOne) {
    History h;
    const ID a = h.commit(A, {h.ins_text(0, "hello"), h.set("k", VeskValue(1)), h.add(2)});
    const ID a2 = h.commit(A, a, {h.ins_text(5, " world"), h.add(1)});
    const ID b = h.commit(B, a, {h.ins_text(0, ">> "), h.set("k", VeskValue(2))});
    const ID c = h.commit(C, a2, {h.ins_text(2, "yy"), h.set("j", VeskValue(3))});
    const ID a3 = h.commit(A, a2, {h.ins_text(1, "x")});
    struct Step {
        const char* name;
        Frontiers from;
        Frontiers to;
    };
    const std::vector<Step> steps = {
        {"linear along one peer", Frontiers(a), Frontiers(a2)},
        {"import of another peer", Frontiers(a2), fr({a2, b})},
        {"linear again", Frontiers(a2), Frontiers(a3)},
        {"checkout across branches", Frontiers(b), Frontiers(c)},
        {"from nothing", Frontiers(), fr({a3, b, c})},
        {"to nothing", fr({a3, b, c}), Frontiers()},
        {"linear after a checkout", Frontiers(a), Frontiers(a3)},
        {"import after a linear one", Frontiers(c), fr({b, c})},
    };
    DiffCalculator reused(RetainMode::Reused);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        DiffCalculator once(RetainMode::Once);
        VersionVector from_vv = h.vv_of(step.from);
        const VersionVector to_vv = h.vv_of(step.to);
        auto expected = once.diff_calc_checkout(*h.log, from_vv, step.from, to_vv, step.to);
        auto got = reused.diff_calc_checkout(*h.log, from_vv, step.from, to_vv, step.to);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (!got.has_value()) {
            EXPECT_EQ(got.error().display(), expected.error().display());
            continue;
        }
        EXPECT_EQ(shown_result(*got), shown_result(*expected));
        EXPECT_FALSE(got->entries.empty());
    }
    EXPECT_FALSE(reused.used());
}

// Imports one after another, each concurrent with what the importer typed since the
// last: a Reused calculator keeps its text tracker from one to the next (it replays
// only what it lacks) and still answers each as a fresh calculator does.
TEST(DiffDriver, AReusedCalculatorKeepsItsTextTrackerAcrossImports) {
    History h;
    const ID a = h.commit(A, {h.ins_text(0, "hello"), h.set("k", VeskValue(1))});
    const ID a2 = h.commit(A, a, {h.ins_text(5, " world")});
    const ID b = h.commit(B, a, {h.ins_text(0, ">> "), h.del(h.text, 4, 1, ID{A, 1})});
    const ID c = h.commit(C, a, {h.ins_text(2, "yy"), h.set("k", VeskValue(3))});
    const ID a3 = h.commit(A, a2, {h.ins_text(1, "x"), h.del(h.text, 7, -2, ID{A, 7})});
    const ID b2 = h.commit(B, fr({a2, b, c}), {h.ins_text(3, "zz"), h.del(h.text, 0, 2, ID{B, 0})});
    const ID c2 = h.commit(C, fr({a2, b, c}), {h.ins_text(9, "q")});
    struct Step {
        const char* name;
        Frontiers from;
        Frontiers to;
    };
    const std::vector<Step> steps = {
        {"first import", Frontiers(a2), fr({a2, b})},
        {"second import of the round", fr({a2, b}), fr({a2, b, c})},
        {"next round, after typing", fr({a3, b, c}), fr({a3, b2})},
        {"and its second import", fr({a3, b2}), fr({a3, b2, c2})},
    };
    DiffCalculator reused(RetainMode::Reused);
    const SequenceTracker* kept = nullptr;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.name);
        DiffCalculator once(RetainMode::Once);
        const VersionVector from_vv = h.vv_of(step.from);
        const VersionVector to_vv = h.vv_of(step.to);
        auto expected = once.diff_calc_checkout(*h.log, from_vv, step.from, to_vv, step.to);
        auto got = reused.diff_calc_checkout(*h.log, from_vv, step.from, to_vv, step.to);
        ASSERT_TRUE(expected.has_value());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(shown_result(*got), shown_result(*expected));
        const auto* slot = reused.find(h.text);
        ASSERT_NE(slot, nullptr);
        const auto* text = std::get_if<RichtextCalc>(&slot->calc.variant());
        ASSERT_NE(text, nullptr);
        ASSERT_NE(text->tracker(), nullptr) << "the text tracker was not kept";
        if (i > 0) {
            EXPECT_EQ(text->tracker(), kept) << "the text tracker was rebuilt";
        }
        kept = text->tracker();
    }
}

}  // namespace
}  // namespace vesk::testutil
