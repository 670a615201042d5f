// After an engine stop leaves the state part-applied, the state is rebuilt from the
// history at the version it was at: the same value, the same snapshot bytes, and a
// document that still takes edits and imports. A document loaded from a shallow
// snapshot rebuilds from the state its history starts at.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

const std::vector<ContainerID>& rebuilt_roots() {
    static const std::vector<ContainerID> r = {
        ContainerID::root(InternalString("m"), ContainerType::Map),
        ContainerID::root(InternalString("t"), ContainerType::Text),
        ContainerID::root(InternalString("l"), ContainerType::List),
    };
    return r;
}

struct Source {
    HandlerDoc doc;
    std::vector<Frontiers> versions;
};

// Three versions of a map, a text and a list holding a child map.
std::unique_ptr<Source> source() {
    auto s = std::make_unique<Source>();
    auto m = root_handler<MapHandler>(s->doc.doc, "m", ContainerType::Map);
    auto t = root_handler<TextHandler>(s->doc.doc, "t", ContainerType::Text);
    auto l = root_handler<ListHandler>(s->doc.doc, "l", ContainerType::List);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(m.insert(std::string(1, static_cast<char>('a' + i)), VeskValue(std::int64_t{i})).has_value());
        EXPECT_TRUE(t.insert(0, "word ").has_value());
        auto child = l.insert_container(0, MapHandler::new_detached_state().to_handler());
        EXPECT_TRUE(child.has_value() && child->as<MapHandler>()->insert("n", VeskValue(std::int64_t{i})).has_value());
        s->doc.doc.commit();
        s->versions.push_back(s->doc.doc.oplog_frontiers());
    }
    return s;
}

TEST(StopRebuild, RestoresTheSameValueAndSnapshotBytes) {
    struct Case {
        const char* name;
        std::function<ByteVec(Source&)> loaded_from;  // empty: the source itself
        bool older_version;
    };
    const std::vector<Case> cases = {
        {"edited here", nullptr, false},
        {"loaded from a snapshot", [](Source& s) { return snapshot_bytes(s.doc.doc); }, false},
        {"loaded from a shallow snapshot starting at an older version",
         [](Source& s) { return export_or_fail(s.doc.doc, ExportMode::shallow_snapshot(s.versions[1])); }, false},
        {"loaded from a shallow snapshot starting at its latest version",
         [](Source& s) { return export_or_fail(s.doc.doc, ExportMode::shallow_snapshot(s.versions[2])); }, false},
        {"looking at an older version", [](Source& s) { return snapshot_bytes(s.doc.doc); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = source();
        HandlerDoc loaded;
        VeskDoc& doc = c.loaded_from ? loaded.doc : src->doc.doc;
        if (c.loaded_from) {
            ASSERT_TRUE(doc.import(c.loaded_from(*src)).has_value());
        }
        if (c.older_version) {
            ASSERT_TRUE(doc.checkout(src->versions[1]).has_value());
        }
        const std::string value = deep_roots(doc, rebuilt_roots());
        const ByteVec snapshot = snapshot_bytes(doc);
        // A snapshot holds the latest version, whichever one the document shows.
        HandlerDoc reopened;
        ASSERT_TRUE(reopened.doc.import(snapshot).has_value());
        const std::string saved_value = deep_roots(reopened.doc, rebuilt_roots());

        rebuild_where_it_is(doc);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(deep_roots(doc, rebuilt_roots()), value);
        const ByteVec after = snapshot_bytes(doc);
        EXPECT_TRUE(after == snapshot) << snapshot.size() << " bytes before, " << after.size() << " after";
        HandlerDoc blank;
        ASSERT_TRUE(blank.doc.import(after).has_value());
        EXPECT_EQ(deep_roots(blank.doc, rebuilt_roots()), saved_value);

        // Still a working document: back at the latest version, it takes the source's
        // later edits and its own.
        if (c.older_version) {
            ASSERT_TRUE(doc.attach().has_value());
        }
        auto t = root_handler<TextHandler>(src->doc.doc, "t", ContainerType::Text);
        ASSERT_TRUE(t.insert(0, "later ").has_value());
        src->doc.doc.commit();
        ASSERT_TRUE(doc.import(updates_since(src->doc.doc)).has_value());
        auto m = root_handler<MapHandler>(doc, "m", ContainerType::Map);
        ASSERT_TRUE(m.insert("z", VeskValue(std::int64_t{9})).has_value());
        doc.commit();
        if (&doc != &src->doc.doc) {
            ASSERT_TRUE(src->doc.doc.import(updates_since(doc)).has_value());
        }
        EXPECT_EQ(deep_roots(doc, rebuilt_roots()), deep_roots(src->doc.doc, rebuilt_roots()));
    }
}

}  // namespace
}  // namespace vesk
