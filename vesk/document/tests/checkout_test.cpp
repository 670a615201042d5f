// Moving a document to older versions and back through its public checkout, attach
// and detached editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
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
    // values[i] is the whole document right after the commit that gave frontiers[i], so the two
    // vectors must grow together.
    std::vector<std::string> values;
};

// Each round commits one version. The text goes "a", then "ba" cut to "b", then "cb"; the list
// ends as [20, 10, 0]; the counter reads 1.5, 4.5 and 9. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
Versions build_versions(HandlerDoc& h) {
    Versions v;
    CounterHandler c = root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(h.map("m").insert("k" + std::to_string(i), VeskValue(std::int64_t{i})).has_value());
        EXPECT_TRUE(h.list("l").insert(0, VeskValue(std::int64_t{i * 10})).has_value());
        EXPECT_TRUE(h.text("t").insert(0, std::string(1, static_cast<char>('a' + i))).has_value());
        if (i == 1) {
            // Removes the "a" of the first version, so moving back to that version has to restore
            // deleted text and not just drop later inserts.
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
    // Checking out the version an attached document already shows leaves it attached, so the
    // insert below works without a call to attach.
    EXPECT_FALSE(h.doc.is_detached());
    EXPECT_EQ(h.doc.state_frontiers(), now);
    EXPECT_TRUE(h.map("m").insert("x", VeskValue(1)).has_value());
}

TEST(Checkout, UnknownVersionsAreRefusedAndChangeNothing) {
    HandlerDoc h;
    build_versions(h);
    // A version vector entry is the peer's next free counter: after counters 0 to n-1 it reads n.
    // The ID built here is one past the peer's last operation, the nearest one that does not exist
    // yet.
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
    // The mirror is fed changes, so it has to start from the content shown when the subscription
    // begins, here "cb" and 9. From then on it matches the document only if each move's event
    // describes that move exactly.
    mirror.text = *h.text("t").to_string();
    mirror.counter = *root_handler<CounterHandler>(h.doc, "c", ContainerType::Counter).get_value()->as_double();
    Subscription sub = h.doc.subscribe_root([&](const SubscriberEvent& e) { mirror.apply(e); });
    for (std::size_t i = 0; i < v.frontiers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(h.doc.checkout(v.frontiers[i]).has_value());
        EXPECT_EQ(whole(h), v.values[i]);
        EXPECT_EQ(h.doc.state_frontiers(), v.frontiers[i]);
        EXPECT_EQ(mirror.text, *h.text("t").to_string());
        // The last pass reaches the newest version from an older one, and the document still
        // counts as detached: arriving at the latest version by checkout does not attach it.
        EXPECT_EQ(h.doc.is_detached(), true);
        // Without detached editing nothing can be written on an old version.
        auto w = h.map("m").insert("x", VeskValue(1));
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error().kind(), VeskError::Kind::AutoCommitNotStarted);
    }
    ASSERT_TRUE(h.doc.checkout(v.frontiers[0]).has_value());
    // This is "a", while the latest text is "cb". The inequality checked after the attach shows
    // that the subscriber was told of that move too.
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
    // The import puts the late edit into b's history while b's state stays at the second version.
    // The attach below then brings the state up to it.
    EXPECT_EQ(whole(b), v.values[1]);
    EXPECT_EQ(b.doc.oplog_vv(), a.doc.oplog_vv());
    ASSERT_TRUE(b.doc.attach().has_value());
    EXPECT_EQ(whole(b), whole(a));
}

TEST(Checkout, DetachedEditingBranchesUnderAFreshPeer) {
    std::vector<std::uint64_t> peers{11, 12, 13, 14};
    // The script supplies 11 when the document is made, 12 at the checkout and 13 at the attach.
    // The entropy object is declared before the document so that it outlives it, since later peer
    // ids are drawn from it too.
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
    // Peer 11 has already used counter 1 for "b". Writing "c" from v1 under the same peer would
    // give two different operations the ID 1@11, so the branch starts at 0@12 instead.
    EXPECT_EQ(doc.peer_id(), 12u);
    ASSERT_TRUE(m.insert("c", VeskValue(3)).has_value());
    doc.commit();
    EXPECT_EQ(shown(m.get_value()), R"(Map({"a": I64(1), "c": I64(3)}))");
    ASSERT_TRUE(doc.attach().has_value());
    EXPECT_EQ(doc.peer_id(), 13u);
    EXPECT_FALSE(doc.is_detached());
    // The edit on the old version is a concurrent branch: both survive.
    EXPECT_EQ(shown(m.get_value()), R"(Map({"a": I64(1), "b": I64(2), "c": I64(3)}))");
    // The heads are "b" from peer 11 and "c" from peer 12. Neither edit was made with knowledge of
    // the other, so both remain as heads.
    EXPECT_EQ(doc.oplog_frontiers().size(), 2u);
    VeskDoc other = VeskDoc::make();
    ASSERT_TRUE(other.import(*doc.export_(ExportMode::all_updates())).has_value());
    EXPECT_EQ(shown(root_handler<MapHandler>(other, "m", ContainerType::Map).get_value()), shown(m.get_value()));
}


// The words of a text, in order.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (char ch : text) {
        if (ch == ' ') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += ch;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// Three writers type into one text at once, each word in one insert at a word boundary,
// now and then deleting a word someone wrote, and exchange updates every few rounds. A
// reader takes each update as it arrives (diffed from the version before the import);
// a second reader holds the same history detached and is checked out to each version
// the first reaches (a walk from the two versions' common ancestor). Both tell their
// subscribers the same deltas and show the same text at every step, and all end with
// each word no one deleted, exactly once.
TEST(Checkout, ConcurrentWritersReachAnImportingReaderAsACheckedOutOne) {
    std::mt19937 rng(5);
    std::vector<std::unique_ptr<HandlerDoc>> writers;
    for (int i = 0; i < 3; ++i) writers.push_back(std::make_unique<HandlerDoc>());
    HandlerDoc importer;
    HandlerDoc mover;
    ASSERT_TRUE(mover.doc.checkout(Frontiers()).has_value());
    EventMirror imported;
    EventMirror checked_out;
    Subscription a = importer.doc.subscribe_root([&](const SubscriberEvent& e) { imported.apply(e); });
    Subscription b = mover.doc.subscribe_root([&](const SubscriberEvent& e) { checked_out.apply(e); });
    // Each entry is what that writer held at its last export, empty at first, so the next export
    // carries just what came after it.
    std::vector<VersionVector> sent(writers.size());
    std::set<std::string> written;
    std::set<std::string> deleted;
    int steps = 0;
    for (int round = 1; round <= 60; ++round) {
        for (std::size_t w = 0; w < writers.size(); ++w) {
            TextHandler t = writers[w]->text("t");
            const std::string text = *t.to_string();
            const std::vector<std::string> words = words_of(text);
            if (!words.empty() && rng() % 3 == 0) {
                // Every word is followed by one space: delete the word and its space.
                const std::string& victim = words[rng() % words.size()];
                // The added leading space lets the first word match like the others and makes the
                // index found the word's own index in text: in "x y ", " y " is found at 2, where
                // "y" starts. The spaces also keep "w0n1" from matching inside "w0n10".
                const std::size_t at = (" " + text).find(" " + victim + " ");
                ASSERT_NE(at, std::string::npos);
                ASSERT_TRUE(t.delete_(at, victim.size() + 1).has_value());
                deleted.insert(victim);
            }
            const std::string now = *t.to_string();
            // Inserting a word and its space at 0 or just after a space keeps the other words
            // whole, each followed by one space. For "ab c " the choices are 0, 3 and 5.
            std::vector<std::size_t> boundaries{0};
            for (std::size_t i = 0; i < now.size(); ++i)
                if (now[i] == ' ') boundaries.push_back(i + 1);
            const std::string word = "w" + std::to_string(w) + "n" + std::to_string(round);
            ASSERT_TRUE(t.insert(boundaries[rng() % boundaries.size()], word + " ").has_value());
            written.insert(word);
            writers[w]->doc.commit();
        }
        if (round % 3 != 0 && round != 60) continue;
        // All three updates are exported before any is imported, so what the writers typed since
        // the last exchange stays concurrent.
        std::vector<ByteVec> blobs;
        for (std::size_t w = 0; w < writers.size(); ++w) {
            blobs.push_back(*writers[w]->doc.export_(ExportMode::updates(sent[w])));
            sent[w] = writers[w]->doc.oplog_vv();
        }
        for (std::size_t from = 0; from < writers.size(); ++from) {
            for (std::size_t to = 0; to < writers.size(); ++to) {
                if (to != from) {
                    ASSERT_TRUE(writers[to]->doc.import(blobs[from]).has_value());
                }
            }
            ASSERT_TRUE(importer.doc.import(blobs[from]).has_value());
            ASSERT_TRUE(mover.doc.import(blobs[from]).has_value());
            ASSERT_TRUE(mover.doc.checkout(importer.doc.state_frontiers()).has_value());
            ++steps;
            const std::string text = *importer.text("t").to_string();
            ASSERT_EQ(*mover.text("t").to_string(), text) << "step " << steps;
            ASSERT_EQ(imported.text, text) << "step " << steps;
            ASSERT_EQ(checked_out.text, text) << "step " << steps;
        }
    }
    EXPECT_EQ(imported.text_deltas, checked_out.text_deltas);
    // The exchanges fall on rounds 3, 6 and so on to 60, which makes 20 with 3 updates each: 60
    // steps, each telling exactly one text delta.
    EXPECT_EQ(imported.text_deltas.size(), static_cast<std::size_t>(steps));
    const std::string text = *importer.text("t").to_string();
    for (auto& w : writers) EXPECT_EQ(*w->text("t").to_string(), text);
    std::vector<std::string> expected;
    // The set iterates in sorted order, so comparing it with the sorted words of the text shows a
    // lost, a revived and a repeated word alike.
    for (const std::string& w : written)
        if (!deleted.contains(w)) expected.push_back(w);
    std::vector<std::string> kept = words_of(text);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(written.size(), 180u);
    // With few deletes the run would hardly test them, so their number is checked as well.
    EXPECT_GT(deleted.size(), 20u);
}

}  // namespace
}  // namespace vesk::testing
