// Moving a document to older versions and back through its public checkout, attach
// and detached editing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "handler/handler_fixture.hpp"
#include "txn/txn_fixture.hpp"

namespace vesk::testing {
namespace {

// A document's root map, list, text and counter as one text.
std::string whole(HandlerDoc& h) {
    return shown(h.map("m").get_value()) + " " + shown(h.list("l").get_value()) + " " +
           shown(h.text("t").get_value()) + " " + shown(root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter).get_value());
}

// Three versions of edits on every kind; returns each version's frontiers and value.
struct Versions {
    std::vector<Frontiers> frontiers;
    std::vector<std::string> values;
};

Versions build_versions(HandlerDoc& h) {
    Versions v;
    CounterHandler c = root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(h.map("m").insert("k" + std::to_string(i), VeskValue(std::int64_t{i})).has_value());
        EXPECT_TRUE(h.list("l").insert(0, VeskValue(std::int64_t{i * 10})).has_value());
        EXPECT_TRUE(h.text("t").insert(0, std::string(1, static_cast<char>('a' + i))).has_value());
        if (i == 1) {
            EXPECT_TRUE(h.text("t").delete_(1, 1).has_value());
        }
        EXPECT_TRUE(c.increment(1.5 * (i + 1)).has_value());
        h.doc.commit();
        v.frontiers.push_back(h.doc.oplog_frontiers());
        v.values.push_back(whole(h));
    }
    return v;
}

TEST(Checkout, ToTheCurrentVersionChangesNothing) {
    HandlerDoc h;
    build_versions(h);
    const Frontiers now = h.doc.state_frontiers();
    ASSERT_TRUE(h.doc.checkout(now).has_value());
    EXPECT_FALSE(h.doc.is_detached());
    EXPECT_EQ(h.doc.state_frontiers(), now);
    EXPECT_TRUE(h.map("m").insert("x", VeskValue(1)).has_value());
}

TEST(Checkout, UnknownVersionsAreRefusedAndChangeNothing) {
    HandlerDoc h;
    build_versions(h);
    const ID next{h.doc.peer_id(), static_cast<Counter>(h.doc.oplog_vv().get(h.doc.peer_id()))};
    int events = 0;
    Subscription sub = h.doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
    const std::string before = whole(h);
    for (const Frontiers& f : {Frontiers(next), Frontiers(ID{42, 0})}) {
        auto r = h.doc.checkout(f);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::FrontiersNotFound);
    }
    EXPECT_FALSE(h.doc.is_detached());
    EXPECT_EQ(whole(h), before);
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(h.map("m").insert("x", VeskValue(1)).has_value());
}

TEST(Checkout, OlderVersionsShowTheirValuesAndAttachRestoresTheLatest) {
    HandlerDoc h;
    Versions v = build_versions(h);
    EventMirror mirror;
    mirror.text = *h.text("t").to_string();
    mirror.counter = *root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter).get_value()->as_double();
    Subscription sub = h.doc.subscribe_root([&](const SubscriberEvent& e) { mirror.apply(e); });
    for (std::size_t i = 0; i < v.frontiers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(h.doc.checkout(v.frontiers[i]).has_value());
        EXPECT_EQ(whole(h), v.values[i]);
        EXPECT_EQ(h.doc.state_frontiers(), v.frontiers[i]);
        EXPECT_EQ(mirror.text, *h.text("t").to_string());
        EXPECT_EQ(h.doc.is_detached(), true);
        // Without detached editing nothing can be written on an old version.
        auto w = h.map("m").insert("x", VeskValue(1));
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().kind(), VeskError::Kind::AutoCommitNotStarted);
    }
    ASSERT_TRUE(h.doc.checkout(v.frontiers[0]).has_value());
    const std::string old_text = mirror.text;
    ASSERT_TRUE(h.doc.attach().has_value());
    EXPECT_FALSE(h.doc.is_detached());
    EXPECT_EQ(whole(h), v.values.back());
    EXPECT_NE(old_text, mirror.text);
    EXPECT_EQ(mirror.text, *h.text("t").to_string());
    EXPECT_EQ(mirror.counter, *root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter).get_value()->as_double());
    EXPECT_TRUE(h.map("m").insert("x", VeskValue(1)).has_value());
}

TEST(Checkout, ImportsWhileDetachedChangeOnlyTheHistory) {
    HandlerDoc a;
    Versions v = build_versions(a);
    HandlerDoc b;
    ASSERT_TRUE(b.doc.import(*a.doc.export_(ExportMode::snapshot())).has_value());
    ASSERT_TRUE(b.doc.checkout(v.frontiers[1]).has_value());
    ASSERT_TRUE(a.map("m").insert("late", VeskValue(7)).has_value());
    a.doc.commit();
    ASSERT_TRUE(b.doc.import(*a.doc.export_(ExportMode::all_updates())).has_value());
    EXPECT_EQ(whole(b), v.values[1]);
    EXPECT_EQ(b.doc.oplog_vv(), a.doc.oplog_vv());
    ASSERT_TRUE(b.doc.attach().has_value());
    EXPECT_EQ(whole(b), whole(a));
}

TEST(Checkout, DetachedEditingBranchesUnderAFreshPeer) {
    std::vector<std::uint64_t> peers{11, 12, 13, 14};
    ScriptedEntropy entropy(peers);
    VeskDoc doc = VeskDoc::make(Clock::system(), entropy);
    doc.set_detached_editing(true);
    doc.start_auto_commit();
    MapHandler m = root_handler<MapHandler>(doc, "m", ContainerType::Map);
    ASSERT_TRUE(m.insert("a", VeskValue(1)).has_value());
    doc.commit();
    const Frontiers v1 = doc.oplog_frontiers();
    ASSERT_TRUE(m.insert("b", VeskValue(2)).has_value());
    doc.commit();
    EXPECT_EQ(doc.peer_id(), 11u);
    ASSERT_TRUE(doc.checkout(v1).has_value());
    EXPECT_EQ(doc.peer_id(), 12u);
    ASSERT_TRUE(m.insert("c", VeskValue(3)).has_value());
    doc.commit();
    EXPECT_EQ(shown(m.get_value()), R"(Map({"a": I64(1), "c": I64(3)}))");
    ASSERT_TRUE(doc.attach().has_value());
    EXPECT_EQ(doc.peer_id(), 13u);
    EXPECT_FALSE(doc.is_detached());
    // The edit on the old version is a concurrent branch: both survive.
    EXPECT_EQ(shown(m.get_value()), R"(Map({"a": I64(1), "b": I64(2), "c": I64(3)}))");
    EXPECT_EQ(doc.oplog_frontiers().size(), 2u);
    VeskDoc other = VeskDoc::make();
    ASSERT_TRUE(other.import(*doc.export_(ExportMode::all_updates())).has_value());
    EXPECT_EQ(shown(root_handler<MapHandler>(other, "m", ContainerType::Map).get_value()), shown(m.get_value()));
}

}  // namespace
}  // namespace vesk::testing
