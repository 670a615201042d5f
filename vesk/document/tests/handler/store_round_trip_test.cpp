/*
 * Builds one nested document out of map, list, movable list and text handlers, commits it, checks
 * what reads back and then inserts the plain values a second time. Each child starts as a detached
 * handler, and the edits go through the attached handler that insert_container returns. The proof
 * that the rewrite is silent is the peer's counter in the oplog version vector: it is read after
 * the first commit and must be the same after the second.
 */
#include <gtest/gtest.h>

#include "handler_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// A project-shaped document written through the public forms only, committed, read
// back, then rewritten with the values it holds: nothing more is recorded.
TEST(HandlerRoundTrip, AProjectShapedDocumentReadsBackAndRewritesToNothing) {
    HandlerDoc d;
    MapHandler project = d.map("project");
    ASSERT_TRUE(project.insert("name", str("Demo")).has_value());
    auto settings_h = project.insert_container("settings", MapHandler::new_detached_state().to_handler());
    ASSERT_TRUE(settings_h.has_value());
    MapHandler settings = *settings_h->as<MapHandler>();
    ASSERT_TRUE(settings.insert("fps", VeskValue(30.0)).has_value());
    ASSERT_TRUE(settings.insert("width", VeskValue(std::int64_t{1920})).has_value());

    auto ids_h = project.insert_container("track_ids", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(ids_h.has_value());
    ListHandler ids = *ids_h->as<ListHandler>();
    for (const char* id : {"t1", "t2", "t3"}) ASSERT_TRUE(ids.insert(*ids.len(), str(id)).has_value());
    // Positions count from zero, so this removes t2 and leaves t1 and t3.
    ASSERT_TRUE(ids.delete_(1, 1).has_value());

    auto clips_h = project.insert_container("clips", MovableListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(clips_h.has_value());
    MovableListHandler clips = *clips_h->as<MovableListHandler>();
    for (int k = 0; k < 3; ++k) {
        MapHandler clip = MapHandler::new_detached_state();
        // The clip is filled while still detached, so its start value has to travel with it on
        // insertion. The clip at index 1 holds 1 * 10 = 10, which is checked below.
        ASSERT_TRUE(clip.insert("start", VeskValue(std::int64_t{k * 10})).has_value());
        ASSERT_TRUE(clips.insert_container(*clips.len(), clip.to_handler()).has_value());
    }
    auto caption_h = project.insert_container("caption", TextHandler::new_detached_state().to_handler());
    ASSERT_TRUE(caption_h.has_value());
    TextHandler caption = *caption_h->as<TextHandler>();
    ASSERT_TRUE(caption.insert(0, "Hello wörld").has_value());
    // Position 5 is the space after the five letters of Hello.
    ASSERT_TRUE(caption.delete_(5, 1).has_value());
    d.doc.commit();

    EXPECT_EQ(shown(settings.get_value()), shown(Result<VeskValue>(VeskValue::map({{"fps", VeskValue(30.0)},
                                                                                    {"width", VeskValue(std::int64_t{1920})}}))));
    EXPECT_EQ(shown(ids.get_value()), "List([String(\"t1\"), String(\"t3\")])");
    EXPECT_EQ(*clips.len(), 3u);
    auto second = clips.get(1);
    ASSERT_TRUE(second.has_value() && second->has_value());
    EXPECT_EQ(shown(std::get<Handler>(**second).get_value()), "Map({\"start\": I64(10)})");
    EXPECT_EQ(*caption.to_string(), "Hellowörld");

    // Rewrite every key with the value it holds.
    const Counter before = d.doc.oplog_vv().get(d.doc.peer_id());
    auto rewrite = [&](MapHandler& m) {
        auto keys = m.keys();
        ASSERT_TRUE(keys.has_value());
        for (const std::string& k : *keys) {
            auto raw = m.get_raw(k);
            ASSERT_TRUE(raw.has_value() && raw->has_value());
            // Containers are skipped because only plain values can be written back as they are.
            // For project that leaves just name, since settings, track_ids, clips and caption are
            // containers.
            if ((*raw)->is_container()) continue;
            ASSERT_TRUE(m.insert(k, **raw).has_value());
        }
    };
    rewrite(project);
    rewrite(settings);
    for (std::uint64_t k = 0; k < *clips.len(); ++k) {
        MapHandler clip = *std::get<Handler>(**clips.get(k)).as<MapHandler>();
        rewrite(clip);
    }
    d.doc.commit();
    EXPECT_EQ(d.doc.oplog_vv().get(d.doc.peer_id()), before);
}

}  // namespace
}  // namespace vesk
