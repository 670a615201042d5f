/*
 * These tests drive map handlers in both their forms, attached to a document and detached from it,
 * and check what a reader sees against what the document records. Most of them take the recorded
 * op count or the op list from a HandlerDoc around a write, so that a refused or needless write
 * can be shown to leave no trace. Detached maps are filled, then inserted under a root map, and
 * the resulting ops, ids, events and exported bytes are compared with expected ones. Randomised
 * cases run the same edits against a std::map as the model. The last cases export snapshots after
 * refused writes and load them into blank documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../io/peer_fixture.hpp"
#include "handler_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Error display wraps this text as "Invalid argument (...)". A direct insert and the attaching of
// a detached map are both held to the complete message, so a change of wording has to be made here
// too.
constexpr const char* kContainerValue =
    "Cannot insert a VeskValue::Container directly. To create child container, use insert_container";

// Two values written to one key in turn. ops_for_second is the number of ops the second write
// should record, and it also picks the detached expectation: 0 means the write counts as no change
// and succeeds, 1 means it would change something and is refused.
struct RewriteCase {
    const char* name;
    VeskValue first;
    VeskValue second;
    std::int64_t ops_for_second;
};

TEST(MapHandler, RewritingAValueRecordsOnlyWhatChanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Equality here follows type first, then the value's own comparison. NaN never equals itself,
    // so writing it again records an op; -0.0 equals 0.0, so that write is dropped; 5 and 5.0, or
    // true and 1, differ in type and count as a change.
    const RewriteCase cases[] = {
        {"same string", str("x"), str("x"), 0},
        {"NaN over NaN", VeskValue(nan), VeskValue(nan), 1},
        {"0.0 over -0.0", VeskValue(-0.0), VeskValue(0.0), 0},
        {"I64 5 over Double 5.0", VeskValue(5.0), VeskValue(std::int64_t{5}), 1},
        {"true over I64 1", VeskValue(std::int64_t{1}), VeskValue(true), 1},
        {"other string", str("x"), str("y"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerDoc d;
        MapHandler m = d.map("m");
        ASSERT_TRUE(m.insert("k", c.first).has_value());
        // Counted after the first write, so the difference below belongs to the second write
        // alone.
        const auto before = d.recorded();
        ASSERT_TRUE(m.insert("k", c.second).has_value());
        EXPECT_EQ(d.recorded() - before, c.ops_for_second);

        // Detached: the equality test runs before the detached refusal.
        MapHandler det = MapHandler::new_detached_state();
        ASSERT_TRUE(det.insert("k", c.first).has_value());
        // A detached map has no place in a transaction, so a write that changes something is
        // refused. Writing "x" over "x" returns success before that check is reached, while "y"
        // over "x" gets as far as the error.
        auto r = d.with_open([&](Transaction& t) { return det.insert_with_txn(t, "k", c.second); });
        if (c.ops_for_second == 0) {
            EXPECT_TRUE(r.has_value());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().debug(), "MisuseDetachedContainer { method: \"inner_state\" }");
        }
    }
}

TEST(MapHandler, AContainerValueIsRefusedEvenWhereTheKeyHoldsIt) {
    HandlerDoc d;
    MapHandler m = d.map("m");
    // After this the key "c" holds exactly the id that is inserted as a value below. If the
    // equality shortcut ran before the check for container values, that insert would count as no
    // change and succeed, so the check has to come first.
    auto child = m.insert_container("c", MapHandler::new_detached_state().to_handler());
    ASSERT_TRUE(child.has_value());
    const auto before = d.recorded();
    auto r = m.insert("c", VeskValue(child->id()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::ArgErr);
    EXPECT_EQ(r.error().display(), std::string("Invalid argument (") + kContainerValue + ")");
    EXPECT_EQ(d.recorded(), before);
}

TEST(MapHandler, DeletingAnAbsentKeySucceedsAndRecordsOnlyWhenAttached) {
    HandlerDoc d;
    MapHandler m = d.map("m");
    ASSERT_TRUE(m.delete_("nothing").has_value());
    // The one op is the delete itself: fetching the root map recorded nothing, and the delete is
    // not dropped although the key was never set.
    EXPECT_EQ(d.recorded(), 1);
    MapHandler det = MapHandler::new_detached_state();
    ASSERT_TRUE(det.delete_("nothing").has_value());
    // The detached map has no link to d, so the count stays where the attached delete left it.
    EXPECT_EQ(d.recorded(), 1);
}

TEST(MapHandler, ChildrenReadAsHandlersOfTheSameDocument) {
    HandlerDoc d;
    MapHandler m = d.map("m");
    auto child = m.insert_container("c", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(child.has_value());
    auto got = m.get("c");
    // Two layers are tested: the outer result says whether the read worked, the inner optional
    // whether the key is present.
    ASSERT_TRUE(got.has_value() && got->has_value());
    const Handler* h = std::get_if<Handler>(&**got);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->as<ListHandler>(), nullptr);
    // The child handler must carry the same document handle, since later writes through it go to
    // that document.
    EXPECT_TRUE(h->as<ListHandler>()->attached()->doc == d.doc.handle());
    EXPECT_EQ(h->id(), child->id());
    // get_raw gives the stored value, which for a child is its container id, where get wraps the
    // same child in a handler.
    auto raw = m.get_raw("c");
    ASSERT_TRUE(raw.has_value() && raw->has_value());
    ASSERT_TRUE((*raw)->is_container());
    EXPECT_EQ(*(*raw)->as_container(), child->id());

    MapHandler det = MapHandler::new_detached_state();
    ASSERT_TRUE(det.insert_container("child", MapHandler::new_detached_state().to_handler()).has_value());
    // No op of a document created this child, so its id shows counter 0 and the largest 64-bit
    // unsigned number in the place of the peer.
    EXPECT_EQ(shown(det.get_value()), "Map({\"child\": Container(Normal(Map 0@18446744073709551615))})");
}

TEST(MapHandler, EachInsertedContainerIsNewAndTakesItsOpCounter) {
    HandlerDoc d;
    MapHandler m = d.map("m");
    // Moves the op counter on before the container is made, so an id wrongly built with counter 0
    // would not match.
    ASSERT_TRUE(m.insert("a", VeskValue(std::int64_t{1})).has_value());
    // Read before the insert: this is the counter the creating op is about to take, and the new
    // container's id is built from it, the document's peer and the type.
    const Counter op_counter = d.with_open([](Transaction& t) { return t.next_counter; });
    auto first = m.insert_container("c", MapHandler::new_detached_state().to_handler());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id(), ContainerID::normal(d.doc.peer_id(), op_counter, ContainerType::Map));
    auto second = m.insert_container("c", MapHandler::new_detached_state().to_handler());
    ASSERT_TRUE(second.has_value());
    // Both inserts pass an empty map under the same key, yet the second is not treated as a
    // rewrite of an equal value. It makes a new container, and the key then points to that one.
    EXPECT_NE(first->id(), second->id());
    auto raw = m.get_raw("c");
    ASSERT_TRUE(raw.has_value() && raw->has_value());
    EXPECT_EQ(*(*raw)->as_container(), second->id());
}

TEST(MapHandler, KeysAreLiveAndInByteOrder) {
    HandlerDoc d;
    MapHandler m = d.map("m");
    // Upper case sorts first in byte order: "B" is 0x42, "a" is 0x61. The deleted "c" must not be
    // listed, even though its delete was recorded as an op.
    for (const char* k : {"b", "a", "c", "B"}) ASSERT_TRUE(m.insert(k, VeskValue(true)).has_value());
    ASSERT_TRUE(m.delete_("c").has_value());
    auto keys = m.keys();
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(*keys, (std::vector<std::string>{"B", "a", "b"}));

    MapHandler det = MapHandler::new_detached_state();
    for (const char* k : {"b", "a", "B"}) ASSERT_TRUE(det.insert(k, VeskValue(true)).has_value());
    EXPECT_EQ(*det.keys(), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(MapHandler, AttachingADetachedMapWritesEntriesInKeyOrderParentsFirst) {
    HandlerDoc d;
    MapHandler root = d.map("root");
    MapHandler src = MapHandler::new_detached_state();
    ListHandler inner = ListHandler::new_detached_state();
    // One value in the list makes one op when it is attached, which lets the op list below show
    // where a child's content falls among its parent's entries.
    ASSERT_TRUE(inner.insert(0, str("x")).has_value());
    ASSERT_TRUE(src.insert("b", VeskValue(std::int64_t{1})).has_value());
    ASSERT_TRUE(src.insert_container("a", inner.to_handler()).has_value());
    ASSERT_TRUE(src.insert("c", str("z")).has_value());

    auto attached = root.insert_container("m", src.to_handler());
    ASSERT_TRUE(attached.has_value());
    // Map op a (creating the list), the list's insert, then b and c.
    auto ops = d.ops();
    // Index 0 is the root map's op that sets "m"; the four after it are the content. The list's
    // insert comes straight after "a", since the list must exist before anything is written into
    // it and "b" comes later in key order.
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[1].content.as_map()->key, InternalString("a"));
    EXPECT_NE(ops[2].content.as_list(), nullptr);
    EXPECT_EQ(ops[3].content.as_map()->key, InternalString("b"));
    EXPECT_EQ(ops[4].content.as_map()->key, InternalString("c"));
    // Inserting does not turn src into an attached handler. It stays detached and keeps its
    // entries, but remembers the container made from it, which attached_copy returns.
    EXPECT_FALSE(src.is_attached());
    ASSERT_TRUE(src.attached_copy().has_value());
    EXPECT_EQ(src.attached_copy()->id, attached->id());

    // The same source twice: two containers with equal values.
    auto again = root.insert_container("m2", src.to_handler());
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->id(), attached->id());
    auto v1 = attached->get_value();
    auto v2 = again->get_value();
    ASSERT_TRUE(v1.has_value() && v2.has_value());
    // The texts cannot be equal, because each copy holds a list with its own id. The first copy
    // takes counters 0 to 4 and the second 5 to 9, so the list ids start with 1 and 6, both one
    // digit long, and the lengths agree.
    EXPECT_EQ(debug_string(*v1).size(), debug_string(*v2).size());
    // Two inserts later the source still holds its own three entries.
    EXPECT_EQ(src.get_value()->as_map()->data->size(), 3u);
}

// A detached map can hold a container id as a plain value; attaching it refuses that
// entry as a single insert does, after the entries before it, and leaves the rest out.
TEST(MapHandler, AttachingADetachedMapWithAContainerValueStopsAtThatEntry) {
    HandlerDoc d;
    MapHandler root = d.map("root");
    MapHandler src = MapHandler::new_detached_state();
    ASSERT_TRUE(src.insert("a", VeskValue(std::int64_t{1})).has_value());
    // The refused value sits under the middle key, so the result shows both sides of the stop: "a"
    // was written, "c" was not.
    ASSERT_TRUE(src.insert("b", VeskValue(root.id())).has_value());
    ASSERT_TRUE(src.insert("c", VeskValue(std::int64_t{3})).has_value());
    auto r = root.insert_container("m", src.to_handler());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), std::string("Invalid argument (") + kContainerValue + ")");
    auto ops = d.ops();
    // Nothing is rolled back on the failure: the op that made the new map and the entry before the
    // refused one stay recorded.
    ASSERT_EQ(ops.size(), 2u);  // the new map's key, then "a"
    EXPECT_EQ(ops[1].content.as_map()->key, InternalString("a"));
}

TEST(MapHandler, InsertingAnAttachedMapCopiesItUnderNewIds) {
    HandlerDoc d;
    MapHandler root = d.map("root");
    auto a = root.insert_container("a", MapHandler::new_detached_state().to_handler());
    ASSERT_TRUE(a.has_value());
    MapHandler am = *a->as<MapHandler>();
    ASSERT_TRUE(am.insert("k", str("v")).has_value());
    auto list = am.insert_container("l", ListHandler::new_detached_state().to_handler());
    ASSERT_TRUE(list.has_value());
    ASSERT_TRUE(list->as<ListHandler>()->insert(0, VeskValue(std::int64_t{7})).has_value());
    // Taken before the copy and compared after it. The text includes the id of the nested list, so
    // a copy that moved the list out of its source would show up too.
    const std::string before = shown(am.get_value());

    auto copy = root.insert_container("b", am.to_handler());
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(copy->id(), am.id());
    EXPECT_EQ(shown(am.get_value()), before);
    MapHandler cm = *copy->as<MapHandler>();
    // shown takes a Result, so the value read is wrapped in one again before it is compared.
    EXPECT_EQ(shown(cm.get_raw("k").has_value() ? Result<VeskValue>(**cm.get_raw("k")) : Result<VeskValue>()),
              "String(\"v\")");
    auto cl = cm.get("l");
    ASSERT_TRUE(cl.has_value() && cl->has_value());
    const Handler& ch = std::get<Handler>(**cl);
    // Copying goes all the way down: the nested list gets an id of its own, and its content, the
    // single 7, is written into the new list.
    EXPECT_NE(ch.id(), list->id());
    EXPECT_EQ(shown(ch.get_value()), "List([I64(7)])");
}

TEST(MapHandler, WritesFollowTheDocumentRules) {
    // A document showing an older version without detached editing refuses.
    {
        HandlerDoc d;
        MapHandler m = d.map("m");
        d.doc.commit();
        // Sets up the state by hand: the document is marked detached and its transaction slot is
        // emptied, so the insert finds no open transaction and may not start one.
        d.doc.inner().detached.store(true);
        {
            // The guard lives in this inner block, so the transaction lock is released before the
            // insert below is tried.
            auto slot = d.doc.inner().txn->lock();
            slot->reset();
        }
        auto r = m.insert("k", str("v"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::AutoCommitNotStarted);
        EXPECT_EQ(r.error().display(),
                  "Auto commit has not started. The doc is readonly when detached and detached editing is not "
                  "enabled.");
    }
    // A handler of document A inside document B's transaction.
    {
        HandlerDoc a;
        HandlerDoc b;
        MapHandler ma = a.map("m");
        // The transaction belongs to b and the map to a. The mismatch must be found before
        // anything is written, which the zero count for b confirms.
        auto r = b.with_open([&](Transaction& t) { return ma.insert_with_txn(t, "k", str("v")); });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::UnmatchedContext);
        EXPECT_EQ(b.recorded(), 0);
    }
    // A list deleted from its parent map.
    {
        HandlerDoc d;
        MapHandler m = d.map("m");
        auto l = m.insert_container("l", ListHandler::new_detached_state().to_handler());
        ASSERT_TRUE(l.has_value());
        // The handler l outlives its container. The delete touches the parent's key, and the write
        // through the old handler has to notice that its container is no longer reachable.
        ASSERT_TRUE(m.delete_("l").has_value());
        auto r = l->as<ListHandler>()->insert(0, VeskValue(true));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::ContainerDeleted);
    }
    // Reads while the caller holds the transaction lock take only the state lock.
    {
        HandlerDoc d;
        MapHandler m = d.map("m");
        ASSERT_TRUE(m.insert("k", str("v")).has_value());
        // get_value runs inside the callback, before the transaction is released. If it tried to
        // take the transaction lock it would wait for its own caller. Reading "w" also shows that
        // writes of the open transaction are visible at once.
        auto r = d.with_open([&](Transaction& t) {
            auto w = m.insert_with_txn(t, "k", str("w"));
            EXPECT_TRUE(w.has_value());
            return m.get_value();
        });
        EXPECT_EQ(shown(r), "Map({\"k\": String(\"w\")})");
    }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

using namespace vesk::testing;

// Attaching walks from a map into its children, so a loop of containers would make that walk
// endless. Both the direct loop and one through another container are refused at insert time.
TEST(MapHandler, ADetachedContainerCannotHoldItself) {
    MapHandler a = MapHandler::new_detached_state();
    ListHandler b = ListHandler::new_detached_state();
    auto self = a.insert_container("self", a.to_handler());
    ASSERT_FALSE(self.has_value());
    EXPECT_EQ(self.error().kind(), VeskError::Kind::ArgErr);
    ASSERT_TRUE(a.insert_container("b", b.to_handler()).has_value());
    // Here b is already inside a, so putting a into b would close the loop a, b, a.
    auto loop = b.insert_container(0, a.to_handler());
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error().kind(), VeskError::Kind::ArgErr);
    // The map still attaches.
    HandlerDoc d;
    // This also shows that the refused inserts left no part of a loop behind, as the attach
    // finishes.
    EXPECT_TRUE(d.map("root").insert_container("a", a.to_handler()).has_value());
}


// Keys that order differently by their first byte, share their first eight bytes, are
// proper prefixes of others or carry bytes above 0x7f, then plain ones up to `n`.
std::vector<std::string> key_pool(std::size_t n) {
    // "keyframe" is exactly eight bytes long and begins three of the other keys, so those four
    // cannot be told apart by their first eight bytes.
    std::vector<std::string> keys = {"",          "a",           "B",        "b",     "keyframes", "keyframes_b",
                                     "keyframe",  "keyframes_a", "k\xc3\xa9", "k\x01", "track_index", "z"};
    // 7919 shares no factor with 1000, so the numbers do not repeat within the first 1000 steps:
    // key0, key919, key838 and so on. Their order is scattered as well.
    for (std::size_t i = 0; keys.size() < n; ++i) keys.push_back("key" + std::to_string(i * 7919 % 1000));
    // Cuts the fixed list when n is below twelve: n = 4 leaves "", "a", "B" and "b".
    keys.resize(n);
    return keys;
}

// std::string compares its chars as unsigned bytes, so walking the std::map gives byte order, with
// "k\x01" before "k\xc3\xa9". That is the order the handler's keys are checked against.
std::vector<std::string> model_keys(const std::map<std::string, std::int64_t>& model) {
    std::vector<std::string> out;
    for (const auto& [k, v] : model) out.push_back(k);
    return out;
}

// A detached map reads like an ordered map whatever order its keys were set,
// overwritten and deleted in, with few keys (compared one by one) or many (found
// through their order, part of it built between writes), and attaches as it reads.
TEST(MapHandler, ADetachedMapReadsLikeAnOrderedMapWhateverItsWriteOrder) {
    for (const std::size_t n : {4u, 12u, 60u}) {
        for (const std::uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << n << " keys, seed " << seed);
            const std::vector<std::string> pool = key_pool(n);
            // A fixed seed makes a failing run repeatable, and the trace above names the key count
            // and seed to repeat.
            std::mt19937_64 rng(seed);
            MapHandler det = MapHandler::new_detached_state();
            std::map<std::string, std::int64_t> model;
            // The step number is the value written, so no two writes store the same value and a
            // stale entry shows itself.
            for (std::int64_t step = 0; step < 400; ++step) {
                const std::string& key = pool[rng() % pool.size()];
                // Half the steps write and a sixth each delete, read one key, or list them all.
                // The reads fall between writes, so a result prepared for one read has to hold up
                // after the next change.
                switch (rng() % 6) {
                    case 0:
                    case 1:
                    case 2:
                        ASSERT_TRUE(det.insert(key, VeskValue(step)).has_value());
                        model[key] = step;
                        break;
                    case 3:
                        // The key may be absent, which must succeed and leave the map as it was,
                        // just as erase does on the model.
                        ASSERT_TRUE(det.delete_(key).has_value());
                        model.erase(key);
                        break;
                    case 4: {
                        auto got = det.get_raw(key);
                        ASSERT_TRUE(got.has_value());
                        const auto it = model.find(key);
                        // An absent key is an empty optional, not an error, and it must be absent
                        // in the model too.
                        ASSERT_EQ(got->has_value(), it != model.end()) << key;
                        if (it != model.end()) EXPECT_EQ(**got, VeskValue(it->second)) << key;
                        break;
                    }
                    default:
                        ASSERT_EQ(*det.keys(), model_keys(model));
                        ASSERT_EQ(*det.len(), model.size());
                }
            }
            ASSERT_EQ(*det.keys(), model_keys(model));
            HandlerDoc d;
            auto attached = d.map("root").insert_container("m", det.to_handler());
            ASSERT_TRUE(attached.has_value());
            const MapHandler m = *attached->as<MapHandler>();
            EXPECT_EQ(*m.keys(), model_keys(model));
            for (const auto& [k, v] : model) EXPECT_EQ(**m.get_raw(k), VeskValue(v)) << k;
            // One op per key, in key byte order.
            const auto ops = d.ops();
            // One op per live key and one for the root's "m". Deleted keys and overwritten values
            // must leave no op behind.
            ASSERT_EQ(ops.size(), model.size() + 1);
            for (std::size_t i = 1; i < ops.size(); ++i) {
                EXPECT_EQ(ops[i].content.as_map()->key.as_str(), model_keys(model)[i - 1]);
            }
        }
    }
}

// What the events of a document say, container by container.
std::vector<std::string> shown_events(const SubscriberEvent& e) {
    std::vector<std::string> out;
    // The container id is part of the text, so equal diffs on two different containers do not
    // compare equal.
    for (const ContainerEvent* c : e.events) out.push_back(debug_string(c->id) + " " + debug_string(c->diff));
    return out;
}

// Describes a final entry instead of holding a built container, so that the two documents can each
// make it their own way. The list is looked at only when value is empty.
struct ClipEntry {
    std::string key;
    // A plain value, or (empty value) a child: a two-key map when `list` is empty, else
    // a list of these values.
    std::optional<VeskValue> value;
    std::vector<VeskValue> list;
};

// Attaching a detached map records what writing its final entries one by one, in key
// order, into a new attached map records: the same updates byte for byte, the same
// snapshot, the same events, and a peer importing the updates holds the same.
TEST(MapHandler, AttachingADetachedMapRecordsWhatKeyOrderedWritesRecord) {
    // Three is the least that still has both children, which sit at sorted positions 1 and 2.
    for (const std::size_t n : {3u, 11u, 40u}) {
        SCOPED_TRACE(::testing::Message() << n << " keys");
        // The final entries, in key order; children under two of the keys.
        std::vector<std::string> keys = key_pool(n);
        std::sort(keys.begin(), keys.end());
        std::vector<ClipEntry> entries;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i == 1) {
                entries.push_back({keys[i], std::nullopt, {}});
            } else if (i == 2) {
                entries.push_back({keys[i], std::nullopt, {VeskValue(0.5), VeskValue(0.25), VeskValue(1.0)}});
            } else {
                // Mixes types by position: index 3 gives the string "v" plus its key, index 4 the
                // integer 4.
                entries.push_back({keys[i], i % 3 == 0 ? VeskValue::string("v" + keys[i]) : VeskValue(std::int64_t(i)), {}});
            }
        }
        auto child_map = [] {
            MapHandler c = MapHandler::new_detached_state();
            // Sets "v" before "t", the reverse of key order, while the attached side below writes
            // "t" first. The bytes can match only if nested maps are put in key order as well.
            EXPECT_TRUE(c.insert("v", VeskValue(0.75)).has_value());
            EXPECT_TRUE(c.insert("t", VeskValue(2.0)).has_value());
            return c;
        };

        // Detached: written in a shuffled order, with overwrites and a key set then deleted.
        SeededEntropy entropy_a(11);
        // Both documents draw from entropy seeded with 11. With different peer ids the op ids
        // would differ, and the exported bytes could never be equal.
        auto a = seeded_doc(entropy_a);
        std::vector<std::string> events_a;
        Subscription sub_a = a->doc.subscribe_root([&](const SubscriberEvent& e) {
            for (auto& s : shown_events(e)) events_a.push_back(std::move(s));
        });
        MapHandler src = MapHandler::new_detached_state();
        std::vector<std::size_t> order(entries.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937_64(n));
        // This key is not in the pool and is deleted again before attaching, so any trace of it
        // would make the two documents differ.
        ASSERT_TRUE(src.insert("zz-gone", VeskValue(true)).has_value());
        for (const std::size_t i : order) {
            const ClipEntry& e = entries[i];
            // Each key first gets a throwaway value that the final one replaces. In the detached
            // map that must leave nothing to record.
            ASSERT_TRUE(src.insert(e.key, VeskValue::string("draft")).has_value());
            if (e.value.has_value()) {
                ASSERT_TRUE(src.insert(e.key, *e.value).has_value());
            } else if (e.list.empty()) {
                ASSERT_TRUE(src.insert_container(e.key, child_map().to_handler()).has_value());
            } else {
                ListHandler l = ListHandler::new_detached_state();
                ASSERT_TRUE(l.insert_many(0, e.list).has_value());
                ASSERT_TRUE(src.insert_container(e.key, l.to_handler()).has_value());
            }
        }
        ASSERT_TRUE(src.delete_("zz-gone").has_value());
        ASSERT_TRUE(a->map("root").insert_container("m", src.to_handler()).has_value());
        a->doc.commit();

        // Attached: the same entries written one by one in key order.
        SeededEntropy entropy_b(11);
        auto b = seeded_doc(entropy_b);
        std::vector<std::string> events_b;
        Subscription sub_b = b->doc.subscribe_root([&](const SubscriberEvent& e) {
            for (auto& s : shown_events(e)) events_b.push_back(std::move(s));
        });
        // The map is made empty first and then filled, so the op that sets "m" comes ahead of its
        // entries, as it does when a filled map is attached.
        auto made = b->map("root").insert_container("m", MapHandler::new_detached_state().to_handler());
        ASSERT_TRUE(made.has_value());
        MapHandler m = *made->as<MapHandler>();
        for (const ClipEntry& e : entries) {
            if (e.value.has_value()) {
                ASSERT_TRUE(m.insert(e.key, *e.value).has_value());
            } else if (e.list.empty()) {
                auto c = m.insert_container(e.key, MapHandler::new_detached_state().to_handler());
                ASSERT_TRUE(c.has_value());
                MapHandler cm = *c->as<MapHandler>();
                ASSERT_TRUE(cm.insert("t", VeskValue(2.0)).has_value());
                ASSERT_TRUE(cm.insert("v", VeskValue(0.75)).has_value());
            } else {
                auto c = m.insert_container(e.key, ListHandler::new_detached_state().to_handler());
                ASSERT_TRUE(c.has_value());
                ASSERT_TRUE(c->as<ListHandler>()->insert_many(0, e.list).has_value());
            }
        }
        b->doc.commit();

        const ByteVec updates = updates_since(a->doc);
        EXPECT_EQ(updates, updates_since(b->doc));
        EXPECT_EQ(snapshot_bytes(a->doc), snapshot_bytes(b->doc));
        // Without this, two empty event lists would compare equal and prove nothing.
        EXPECT_FALSE(events_a.empty());
        EXPECT_EQ(events_a, events_b);
        const VeskValue root(ContainerID::root(InternalString("root"), ContainerType::Map));
        // A different seed, so the importing peer is not built from the same random draws as the
        // author of the updates.
        SeededEntropy entropy_c(12);
        auto c = seeded_doc(entropy_c);
        ASSERT_TRUE(c->doc.import(updates).has_value());
        EXPECT_EQ(deep_shown(c->doc, root), deep_shown(a->doc, root));
        EXPECT_EQ(deep_shown(b->doc, root), deep_shown(a->doc, root));
    }
}

// Saves twice (the second save reads what the first stored) and loads each save into a
// blank document, which must hold the map "m"'s "kept" entry.
void expect_saves_twice_and_loads(VeskDoc& doc) {
    // Ends the pending transaction first, so that the exports below start from committed edits. A
    // failing assertion in this helper leaves only the helper, and the calling test goes on.
    doc.commit();
    for (int round = 0; round < 2; ++round) {
        auto snapshot = doc.export_(ExportMode::snapshot());
        ASSERT_TRUE(snapshot.has_value());
        // A new blank document for each round, so the second snapshot has to be complete on its
        // own.
        VeskDoc fresh = VeskDoc::make();
        ASSERT_TRUE(fresh.import(*snapshot).has_value());
        auto kept = root_handler<MapHandler>(fresh, "m", ContainerType::Map).get_raw("kept");
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(*kept, std::optional<VeskValue>(str("v")));
    }
}

// Texts inside values are stored as text: a value holding bytes that are not UTF-8
// is refused by every write that carries one, and the document still saves and loads.
TEST(MapHandler, TextInAValueThatIsNotUtf8IsRefusedAndTheDocumentStillSaves) {
    // The byte 0xff occurs nowhere in valid UTF-8. The values below hide a bad byte deeper, in a
    // map key and in a list item after a good one, so the check has to descend into nested values.
    const VeskValue bad = VeskValue::string("v\xff");
    VeskValueMap keyed;
    keyed.emplace(std::string("k\xfe"), VeskValue(std::int64_t{1}));
    const VeskValue bad_key_inside = VeskMapValue::from_map(std::move(keyed));
    const VeskValue bad_in_list = VeskListValue{Rc<VeskValueList>::make(VeskValueList{str("ok"), bad})};

    HandlerDoc d;
    MapHandler m = d.map("m");
    ListHandler l = d.list("l");
    MovableListHandler ml = d.movable("ml");
    TextHandler t = d.text("t");
    ASSERT_TRUE(m.insert("kept", str("v")).has_value());
    // The movable list needs an item at 0 for the set below, and the text needs characters under
    // the mark. Otherwise those writes could fail for their position and not for their value.
    ASSERT_TRUE(ml.insert(0, str("first")).has_value());
    ASSERT_TRUE(t.insert(0, "hello").has_value());
    const auto before = d.recorded();

    // A name for the trace and the write to run. The closures refer to the handlers and values
    // above, so they must run while this test's locals are alive.
    struct Write {
        const char* name;
        std::function<Result<void>()> run;
    };
    const Write writes[] = {
        {"map value", [&] { return m.insert("a", bad); }},
        {"map key inside a value", [&] { return m.insert("b", bad_key_inside); }},
        {"string inside a list value", [&] { return m.insert("c", bad_in_list); }},
        {"list insert", [&] { return l.insert(0, bad); }},
        {"movable list insert", [&] { return ml.insert(0, bad); }},
        {"movable list set", [&] { return ml.set(0, bad); }},
        {"mark value", [&] { return t.mark(0, 2, "bold", bad); }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        auto r = w.run();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::ArgErr);
    }
    // One comparison after all seven writes: none of them may have recorded even part of an op.
    EXPECT_EQ(d.recorded(), before);

    expect_saves_twice_and_loads(d.doc);
    auto loaded = VeskDoc::make();
    ASSERT_TRUE(loaded.import(*d.doc.export_(ExportMode::snapshot())).has_value());
    EXPECT_EQ(*root_handler<TextHandler>(loaded, "t", ContainerType::Text).to_string(), "hello");
}

// A key is stored as text: bytes that are not UTF-8 would make the history block
// holding them undecodable, and every later save would fail.
TEST(MapHandler, AKeyThatIsNotUtf8IsRefusedAndTheDocumentStillSaves) {
    // Three ways to be invalid: a byte UTF-8 never uses, the first byte of a two-byte sequence
    // with nothing after it, and an encoded surrogate (U+D800), which UTF-8 forbids. The length 1
    // is passed for the second one explicitly.
    const std::string bad_keys[] = {"k\xff", std::string("\xc3", 1), "\xed\xa0\x80"};
    for (const std::string& key : bad_keys) {
        SCOPED_TRACE(::testing::PrintToString(key));
        HandlerDoc d;
        MapHandler m = d.map("m");
        ASSERT_TRUE(m.insert("kept", str("v")).has_value());
        const auto before = d.recorded();
        auto set = m.insert(key, VeskValue(std::int64_t{1}));
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(set.error().kind(), VeskError::Kind::ArgErr);
        auto child = m.insert_container(key, MapHandler::new_detached_state().to_handler());
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error().kind(), VeskError::Kind::ArgErr);
        // Deleting an absent key normally records an op that carries the key, so the delete has to
        // refuse a bad key too.
        auto del = m.delete_(key);
        ASSERT_FALSE(del.has_value());
        EXPECT_EQ(del.error().kind(), VeskError::Kind::ArgErr);
        EXPECT_EQ(d.recorded(), before);

        // A detached map refuses it too, so attaching it cannot carry the key in.
        MapHandler det = MapHandler::new_detached_state();
        EXPECT_FALSE(det.insert(key, VeskValue(std::int64_t{2})).has_value());
        ASSERT_TRUE(det.insert("ok", VeskValue(std::int64_t{2})).has_value());
        // After the refused insert the detached map holds just "ok", and it must still attach.
        ASSERT_TRUE(m.insert_container("child", det.to_handler()).has_value());

        expect_saves_twice_and_loads(d.doc);
    }
}

}  // namespace
}  // namespace vesk
