// An attached container inserted into another document is copied there by value:
// maps, lists and movable lists with their children, the copy owned by the receiving
// document, readable after a snapshot round trip, and independent of its source.
#include <gtest/gtest.h>

#include "../io/peer_fixture.hpp"
#include "handler_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

Handler child_of(const Result<Handler>& r) {
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().display());
    return *r;
}

TEST(CrossDocumentCopy, AttachedMapsAndListsCopyIntoAnotherDocumentByValue) {
    HandlerDoc a;
    MapHandler src = a.map("src");
    ASSERT_TRUE(src.insert("n", VeskValue(1)).has_value());
    ListHandler l = *child_of(src.insert_container("l", ListHandler::new_detached_state().to_handler())).as<ListHandler>();
    ASSERT_TRUE(l.insert(0, VeskValue(2)).has_value());
    MapHandler inner = *child_of(l.insert_container(1, MapHandler::new_detached_state().to_handler())).as<MapHandler>();
    ASSERT_TRUE(inner.insert("x", VeskValue::string("y")).has_value());
    TextHandler t = *child_of(src.insert_container("t", TextHandler::new_detached_state().to_handler())).as<TextHandler>();
    ASSERT_TRUE(t.insert(0, "hi").has_value());
    ListHandler sl = a.list("sl");
    MapHandler in_list = *child_of(sl.insert_container(0, MapHandler::new_detached_state().to_handler())).as<MapHandler>();
    ASSERT_TRUE(in_list.insert("k", VeskValue(4)).has_value());
    ASSERT_TRUE(sl.insert(1, VeskValue(5)).has_value());
    MovableListHandler sm = a.movable("sm");
    ListHandler in_movable = *child_of(sm.insert_container(0, ListHandler::new_detached_state().to_handler())).as<ListHandler>();
    ASSERT_TRUE(in_movable.insert(0, VeskValue(6)).has_value());
    a.doc.commit();
    const ByteVec a_before = snapshot_bytes(a.doc);

    const struct {
        const char* name;
        Handler source;
        std::string shown;
    } rows[] = {
        {"map", src.to_handler(), "{l: [I64(2), {x: String(\"y\")}], n: I64(1), t: String(\"hi\")}"},
        {"list", sl.to_handler(), "[{k: I64(4)}, I64(5)]"},
        {"movable list", sm.to_handler(), "[[I64(6)]]"},
    };
    HandlerDoc b;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(deep_shown(a.doc, VeskValue(row.source.id())), row.shown);
        Handler copy = child_of(b.map("m").insert_container(row.name, row.source));
        ASSERT_TRUE(copy.is_attached());
        EXPECT_EQ(copy.container_type(), row.source.container_type());
        EXPECT_EQ(deep_shown(b.doc, VeskValue(copy.id())), row.shown);
        b.doc.commit();

        // The copy lives in the receiving document: it survives a snapshot round trip,
        // and editing it leaves the source as it was.
        HandlerDoc c;
        ASSERT_TRUE(c.doc.import(snapshot_bytes(b.doc)).has_value());
        EXPECT_EQ(deep_shown(c.doc, VeskValue(copy.id())), row.shown);
        if (MapHandler* m = copy.as<MapHandler>()) {
            ASSERT_TRUE(m->insert("added", VeskValue(9)).has_value());
        } else if (ListHandler* cl = copy.as<ListHandler>()) {
            ASSERT_TRUE(cl->insert(0, VeskValue(9)).has_value());
        } else {
            ASSERT_TRUE(copy.as<MovableListHandler>()->insert(0, VeskValue(9)).has_value());
        }
        b.doc.commit();
        EXPECT_NE(deep_shown(b.doc, VeskValue(copy.id())), row.shown);
    }
    EXPECT_EQ(snapshot_bytes(a.doc), a_before);
}

}  // namespace
}  // namespace vesk
