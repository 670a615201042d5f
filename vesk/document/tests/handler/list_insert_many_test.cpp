/*
 * Checks that putting a whole run of values into a list with one insert_many call leaves the same
 * content and history as inserting the values one by one. Two documents are driven side by side,
 * by run and by element, and compared through their recorded history, their printed values and
 * their exported bytes. Other cases cut runs with edits on two peers, expect refused calls to
 * leave no trace, and build lists detached before placing them in a document. The helpers supply
 * ascending doubles and snapshot bytes, and each case builds its own documents, so no state passes
 * between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../txn/txn_fixture.hpp"
#include "handler_fixture.hpp"
#include "vesk/document/io/export.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Yields from, from+1, and so on as doubles: numbers(2, 3) gives 2.0, 3.0, 4.0. A count of zero
// gives an empty list.
VeskValueList numbers(int from, int count) {
    VeskValueList out;
    for (int k = 0; k < count; ++k) out.emplace_back(static_cast<double>(from + k));
    return out;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed export is
// therefore reported here, and the caller carries on with empty bytes.
ByteVec snapshot(VeskDoc& doc) {
    auto bytes = doc.export_(ExportMode::snapshot());
    EXPECT_TRUE(bytes.has_value());
    return bytes.has_value() ? *bytes : ByteVec{};
}

TEST(ListInsertMany, ARunReadsBackAsSingleInsertsAtTheSamePlaceWould) {
    // One peer for both, so that the sizes compared below differ by the history alone.
    ManualClock clock;
    ScriptedEntropy e1({41}), e2({41});
    HandlerDoc many;
    HandlerDoc single;
    // The documents are replaced before any handler is taken, so a and b below belong to the
    // documents with the scripted peer. Auto commit has to be started again on the new ones.
    many.doc = VeskDoc::make(clock, e1);
    single.doc = VeskDoc::make(clock, e2);
    many.doc.start_auto_commit();
    single.doc.start_auto_commit();
    ListHandler a = many.list("l");
    ListHandler b = single.list("l");
    for (ListHandler* l : {&a, &b}) {
        ASSERT_TRUE(l->insert(0, VeskValue(-1.0)).has_value());
        ASSERT_TRUE(l->insert(1, VeskValue(-2.0)).has_value());
    }
    const std::size_t ops_before = many.ops().size();
    // Position 1 lies between -1 and -2, so the run must split existing content rather than
    // append: the result is -1, 0..9999, -2. The op count grows by one for all 10000 values.
    ASSERT_TRUE(a.insert_many(1, numbers(0, 10000)).has_value());
    EXPECT_EQ(many.ops().size(), ops_before + 1);
    // The index climbs with k so that each value lands right after the one before it; k = 9999
    // goes to index 10000, just ahead of -2. Inserting each at index 1 would reverse the run.
    for (int k = 0; k < 10000; ++k) ASSERT_TRUE(b.insert(1 + k, VeskValue(static_cast<double>(k))).has_value());
    EXPECT_EQ(many.recorded(), single.recorded());
    EXPECT_EQ(shown(a.get_value()), shown(b.get_value()));
    EXPECT_EQ(*a.len(), 10002u);

    // Committed and exported, the history holds the same atoms either way.
    const ByteVec from_many = snapshot(many.doc);
    HandlerDoc copy;
    ASSERT_TRUE(copy.doc.import(from_many).has_value());
    EXPECT_EQ(shown(copy.list("l").get_value()), shown(b.get_value()));
    const double ratio = static_cast<double>(from_many.size()) / static_cast<double>(snapshot(single.doc).size());
    EXPECT_NEAR(ratio, 1.0, 0.1);
}

// A list written in one op is held as runs; edits on two peers cut those runs in
// different places, and the peers, a third document opened from a snapshot and each
// element read alone all agree.
TEST(ListInsertMany, RunsCutByEditsOnTwoPeersConverge) {
    HandlerDoc a;
    HandlerDoc b;
    ListHandler la = a.list("w");
    ListHandler lb = b.list("w");
    ASSERT_TRUE(la.insert_many(0, numbers(0, 300)).has_value());
    a.doc.commit();
    ASSERT_TRUE(b.doc.import(snapshot(a.doc)).has_value());

    // Removes the values 100..149, leaving 250 elements. The insert at 10 makes that 251, so
    // position 250 below falls just before the last value, 299.
    ASSERT_TRUE(la.delete_(100, 50).has_value());  // inside the runs
    ASSERT_TRUE(la.insert(10, VeskValue(-5.0)).has_value());
    ASSERT_TRUE(la.insert_many(250, numbers(1000, 20)).has_value());
    ASSERT_TRUE(lb.delete_(140, 30).has_value());  // overlaps a's deletion
    // On this peer index 120 is between the values 119 and 120, both of which the other peer has
    // deleted. The new run must survive although its neighbours on both sides are gone after the
    // merge.
    ASSERT_TRUE(lb.insert_many(120, numbers(2000, 70)).has_value());
    ASSERT_TRUE(lb.delete_(0, 1).has_value());
    a.doc.commit();
    b.doc.commit();
    // Both exports are taken before either import, so each holds edits made without knowledge of
    // the other peer's.
    auto from_a = a.doc.export_(ExportMode::all_updates());
    auto from_b = b.doc.export_(ExportMode::all_updates());
    ASSERT_TRUE(from_a.has_value() && from_b.has_value());
    ASSERT_TRUE(a.doc.import(*from_b).has_value());
    ASSERT_TRUE(b.doc.import(*from_a).has_value());

    const auto value = la.get_value();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(shown(value), shown(lb.get_value()));
    const VeskValueList& items = *value->as_list()->data;
    // The deletions 100..149 and 140..169 overlap in ten values and together remove 70, not 80;
    // value 0 makes 71. The inserts add 1 + 20 + 70 = 91, giving 320 elements.
    ASSERT_EQ(items.size(), 300u - 71u + 91u);
    // The first op's values that survive keep their order: 1..99 and 170..299.
    std::vector<double> kept;
    for (const VeskValue& v : items) {
        // The range test drops the later inserts, which are -5, 1000..1019 and 2000..2069, and
        // keeps what is left of 0..299.
        if (const auto d = v.as_double(); d && *d >= 0 && *d < 300) kept.push_back(*d);
    }
    std::vector<double> want;
    for (int k = 1; k < 300; ++k) {
        if (k < 100 || k >= 170) want.push_back(k);
    }
    EXPECT_EQ(kept, want);
    for (std::uint64_t i = 0; i < items.size(); ++i) {
        auto one = la.get(i);
        // Two layers are checked: the outer one for an error, the inner one for an element being
        // there at that index.
        ASSERT_TRUE(one.has_value() && one->has_value());
        ASSERT_EQ(shown(handler_or_value_to_value(**one)), shown(items[i])) << i;
    }
    HandlerDoc opened;
    ASSERT_TRUE(opened.doc.import(snapshot(b.doc)).has_value());
    EXPECT_EQ(shown(opened.list("w").get_value()), shown(value));
}

TEST(ListInsertMany, RefusalsRecordNothing) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    ASSERT_TRUE(l.insert_many(0, numbers(0, 2)).has_value());
    const auto before = d.recorded();

    auto past = l.insert_many(3, numbers(0, 5));
    ASSERT_FALSE(past.has_value());
    // rfind with start 0 matches at the beginning or not at all, so this is a prefix test and the
    // info text stays free to change. Position 3 is one past the end of two elements; position 2
    // would be accepted, as the empty run below shows.
    EXPECT_EQ(past.error().debug().rfind("OutOfBound { pos: 3, len: 2, info: \"", 0), 0u) << past.error().debug();

    VeskValueList with_container = numbers(0, 2);
    // The container ID comes last, after two plain values, so a call that inserted as it went
    // would have left 0 and 1 behind.
    with_container.emplace_back(ContainerID::root(InternalString("x"), ContainerType::Map));
    auto refused = l.insert_many(0, std::move(with_container));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), VeskError::Kind::ArgErr);

    EXPECT_EQ(d.recorded(), before);
    EXPECT_EQ(shown(l.get_value()), "List([Double(0.0), Double(1.0)])");
    // An empty run at a valid position succeeds yet adds nothing to the history.
    ASSERT_TRUE(l.insert_many(2, {}).has_value());
    EXPECT_EQ(d.recorded(), before);
}

TEST(ListInsertMany, ADetachedListTakesTheRunAndCopiesItIn) {
    HandlerDoc d;
    ListHandler det = ListHandler::new_detached_state();
    ASSERT_FALSE(det.insert_many(1, numbers(0, 1)).has_value());
    ASSERT_TRUE(det.insert_many(0, numbers(5, 3)).has_value());
    // Goes inside the earlier run, turning 5, 6, 7 into 5, x, 6, 7. The next call appends at
    // length 4, and the empty run at 6 is again exactly at the end.
    ASSERT_TRUE(det.insert_many(1, {VeskValue::string("x")}).has_value());
    ASSERT_TRUE(det.insert_many(4, numbers(8, 2)).has_value());
    ASSERT_TRUE(det.insert_many(6, {}).has_value());
    auto attached = d.map("m").insert_container("l", det.to_handler());
    ASSERT_TRUE(attached.has_value());
    EXPECT_EQ(shown(attached->get_value()),
              "List([Double(5.0), String(\"x\"), Double(6.0), Double(7.0), Double(8.0), Double(9.0)])");
}

// A list put into the document (fresh, or copied from one already there) goes in with
// its values and containers in order, writing the bytes that single inserts of the same
// elements would write.
TEST(ListInsertMany, AListPutIntoTheDocumentWritesWhatSingleInsertsWould) {
    const auto kv = [](std::int64_t v) {
        MapHandler m = MapHandler::new_detached_state();
        EXPECT_TRUE(m.insert("k", VeskValue(v)).has_value());
        return m.to_handler();
    };
    // Stops at the opening of the container's ID, so the check covers the order of the first three
    // elements without fixing the ID itself.
    const char* const want = "List([Double(0.0), Double(1.0), Container(";
    for (bool from_attached : {false, true}) {
        SCOPED_TRACE(from_attached ? "copied from an attached list" : "a detached list");
        ManualClock clock;
        ScriptedEntropy e1({41}), e2({41});
        VeskDoc runs = VeskDoc::make(clock, e1);
        VeskDoc singles = VeskDoc::make(clock, e2);
        runs.start_auto_commit();
        singles.start_auto_commit();
        MapHandler runs_root = root_handler<MapHandler>(runs, "m", ContainerType::Map);
        MapHandler singles_root = root_handler<MapHandler>(singles, "m", ContainerType::Map);

        // Builds 0, 1, a map with k = 7, 2, 3, 4, so the container separates two runs of plain
        // values.
        ListHandler source = ListHandler::new_detached_state();
        ASSERT_TRUE(source.insert_many(0, numbers(0, 2)).has_value());
        ASSERT_TRUE(source.insert_container(2, kv(7)).has_value());
        ASSERT_TRUE(source.insert_many(3, numbers(2, 3)).has_value());
        ListHandler singles_list = *singles_root.insert_container("a", ListHandler::new_detached_state().to_handler())
                                        ->as<ListHandler>();
        if (from_attached) {
            // Both documents first hold the list; then each puts a copy of it under "b".
            auto placed = runs_root.insert_container("a", source.to_handler());
            ASSERT_TRUE(placed.has_value());
            // From here source is the attached list under "a", and the insert under "b" has to
            // copy from the document.
            source = *placed->as<ListHandler>();
        }
        for (int k = 0; k < 6; ++k) {
            if (k == 2) {
                ASSERT_TRUE(singles_list.insert_container(2, kv(7)).has_value());
            } else {
                // The map takes index 2, so later values trail their index by one: k = 3 writes
                // 2.0 and k = 5 writes 4.0.
                ASSERT_TRUE(singles_list.insert(k, VeskValue(static_cast<double>(k < 2 ? k : k - 1))).has_value());
            }
        }
        const std::string where = from_attached ? "b" : "a";
        if (from_attached) {
            // The list under "b" is filled after "a" is complete, matching the order on the other
            // document. Byte equality depends on both histories making their changes in the same
            // sequence.
            ListHandler copy = *singles_root.insert_container("b", ListHandler::new_detached_state().to_handler())
                                    ->as<ListHandler>();
            for (int k = 0; k < 6; ++k) {
                if (k == 2) {
                    ASSERT_TRUE(copy.insert_container(2, kv(7)).has_value());
                } else {
                    ASSERT_TRUE(copy.insert(k, VeskValue(static_cast<double>(k < 2 ? k : k - 1))).has_value());
                }
            }
        }
        auto placed = runs_root.insert_container(where, source.to_handler());
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(shown(placed->get_value()).rfind(want, 0), 0u) << shown(placed->get_value());

        auto a = runs.export_(ExportMode::all_updates());
        auto b = singles.export_(ExportMode::all_updates());
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_TRUE(*a == *b);
        EXPECT_TRUE(*runs.export_(ExportMode::snapshot()) == *singles.export_(ExportMode::snapshot()));
    }
}

}  // namespace
}  // namespace vesk
