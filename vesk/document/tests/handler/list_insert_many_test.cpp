#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../txn/txn_fixture.hpp"
#include "handler_fixture.hpp"
#include "vesk/document/io/export.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

VeskValueList numbers(int from, int count) {
    VeskValueList out;
    for (int k = 0; k < count; ++k) out.emplace_back(static_cast<double>(from + k));
    return out;
}

ByteVec snapshot(VeskDoc& doc) {
    auto bytes = doc.export_(ExportMode::snapshot());
    EXPECT_TRUE(bytes.has_value());
    return bytes.has_value() ? *bytes : ByteVec{};
}

TEST(ListInsertMany, ARunReadsBackAsSingleInsertsAtTheSamePlaceWould) {
    HandlerDoc many;
    HandlerDoc single;
    ListHandler a = many.list("l");
    ListHandler b = single.list("l");
    for (ListHandler* l : {&a, &b}) {
        ASSERT_TRUE(l->insert(0, VeskValue(-1.0)).has_value());
        ASSERT_TRUE(l->insert(1, VeskValue(-2.0)).has_value());
    }
    const std::size_t ops_before = many.ops().size();
    ASSERT_TRUE(a.insert_many(1, numbers(0, 10000)).has_value());
    EXPECT_EQ(many.ops().size(), ops_before + 1);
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

TEST(ListInsertMany, RefusalsRecordNothing) {
    HandlerDoc d;
    ListHandler l = d.list("l");
    ASSERT_TRUE(l.insert_many(0, numbers(0, 2)).has_value());
    const auto before = d.recorded();

    auto past = l.insert_many(3, numbers(0, 5));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().debug().rfind("OutOfBound { pos: 3, len: 2, info: \"", 0), 0u) << past.error().debug();

    VeskValueList with_container = numbers(0, 2);
    with_container.emplace_back(ContainerID::root(InternalString("x"), ContainerType::Map));
    auto refused = l.insert_many(0, std::move(with_container));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), VeskError::Kind::ArgErr);

    EXPECT_EQ(d.recorded(), before);
    EXPECT_EQ(shown(l.get_value()), "List([Double(0.0), Double(1.0)])");
    ASSERT_TRUE(l.insert_many(2, {}).has_value());
    EXPECT_EQ(d.recorded(), before);
}

TEST(ListInsertMany, ADetachedListTakesTheRunAndCopiesItIn) {
    HandlerDoc d;
    ListHandler det = ListHandler::new_detached_state();
    ASSERT_FALSE(det.insert_many(1, numbers(0, 1)).has_value());
    ASSERT_TRUE(det.insert_many(0, numbers(5, 3)).has_value());
    ASSERT_TRUE(det.insert_many(1, {VeskValue::string("x")}).has_value());
    auto attached = d.map("m").insert_container("l", det.to_handler());
    ASSERT_TRUE(attached.has_value());
    EXPECT_EQ(shown(attached->get_value()), "List([Double(5.0), String(\"x\"), Double(6.0), Double(7.0)])");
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
            source = *placed->as<ListHandler>();
        }
        for (int k = 0; k < 6; ++k) {
            if (k == 2) {
                ASSERT_TRUE(singles_list.insert_container(2, kv(7)).has_value());
            } else {
                ASSERT_TRUE(singles_list.insert(k, VeskValue(static_cast<double>(k < 2 ? k : k - 1))).has_value());
            }
        }
        const std::string where = from_attached ? "b" : "a";
        if (from_attached) {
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
