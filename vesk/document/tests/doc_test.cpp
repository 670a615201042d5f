/*
 * Checks the rules a document keeps beyond single edits: which containers exist, when it can be
 * edited, how its peer id changes, and when open edits are committed and told to subscribers. Once
 * auto-commit has started, edits made through the fixture helpers wait in an open transaction
 * until a commit, a peer change or the release of the last handle closes it. Copies of a VeskDoc
 * are handles to one shared document. A scripted entropy source makes the peer ids known in
 * advance where a test depends on them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "txn/txn_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

TEST(Document, RootContainersAlwaysExistOthersOnlyWhenKnown) {
    VeskDoc doc = VeskDoc::make();
    EXPECT_TRUE(doc.has_container(ContainerID::root(InternalString("never-touched"), ContainerType::Text)));
    EXPECT_TRUE(doc.has_container(ContainerID::root(InternalString("m"), ContainerType::Map)));
    EXPECT_FALSE(doc.has_container(ContainerID::normal(5, 0, ContainerType::List)));

    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    // A child container takes the ID of the operation that creates it. The document has no
    // operations yet, so the insert below gets counter 0 and the ID can be written down
    // beforehand.
    const ContainerID child = ContainerID::normal(doc.peer_id(), 0, ContainerType::List);
    ASSERT_TRUE(map_set(doc, m, "c", VeskValue(child)).has_value());
    EXPECT_TRUE(doc.has_container(child));
}

TEST(Document, CanEditFollowsDetachedEditingOnlyWhenDetached) {
    VeskDoc doc = VeskDoc::make();
    for (bool editing : {false, true}) {
        doc.set_detached_editing(editing);
        // Sets the flag directly, without a checkout, so that just the rule in can_edit is tested,
        // in all four combinations.
        doc.inner().detached = false;
        EXPECT_TRUE(doc.can_edit());
        doc.inner().detached = true;
        EXPECT_EQ(doc.can_edit(), editing);
    }
}

TEST(Document, PeerIdsNeverTakeTheReservedValue) {
    ManualClock clock;
    // Each new peer id takes two draws, as ~0 is refused and 7 accepted, so the count goes to 2
    // and then 4. A repeat of the current id is accepted.
    ScriptedEntropy entropy({~0ull, 7, ~0ull, 7});
    VeskDoc doc = VeskDoc::make(clock, entropy);
    EXPECT_EQ(doc.peer_id(), 7u);
    EXPECT_EQ(entropy.draws(), 2u);
    doc.renew_peer_id();
    EXPECT_EQ(doc.peer_id(), 7u);
    EXPECT_EQ(entropy.draws(), 4u);
}

TEST(Document, PeerIdSubscribersHearTheNewPeerWithNoLockHeld) {
    ManualClock clock;
    ScriptedEntropy entropy({3, 7});
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    std::vector<std::pair<PeerID, Counter>> seen;
    bool read_vv = false;
    Subscription sub = doc.subscribe_peer_id_change([&](const std::pair<PeerID, Counter>& change) {
        seen.push_back(change);
        // The pair holds the new peer and its next counter, 0 for a peer without operations. If
        // the renewal still held the history lock, this read would never return.
        read_vv = doc.oplog_vv().get(change.first) == change.second;  // takes the history lock
        return true;
    });
    doc.renew_peer_id();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(PeerID{7}, Counter{0}));
    EXPECT_TRUE(read_vv);
}

TEST(Document, RenewingThePeerCommitsOpenEditsUnderTheOldPeer) {
    ManualClock clock;
    ScriptedEntropy entropy({3, 7});
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    ASSERT_TRUE(type_text(doc, t, 0, "ab").has_value());
    doc.renew_peer_id();
    EXPECT_EQ(doc.oplog_vv().get(3), 2);
    ASSERT_TRUE(type_text(doc, t, 2, "c").has_value());
    // "ab" used counters 0 and 1 of peer 3. "c" is the first operation of peer 7, and the state's
    // frontiers include it even before the commit.
    EXPECT_EQ(doc.state_frontiers(), Frontiers(ID{7, 0}));
    doc.commit();
    EXPECT_EQ(doc.oplog_vv().get(7), 1);
    EXPECT_EQ(value_of(doc, t), VeskValue::string("abc"));
}

TEST(Document, RenewingThePeerInsideATransactionWithoutAutoCommitStops) {
    VeskDoc doc = VeskDoc::make();
    auto t = start_transaction(doc.inner());
    ASSERT_TRUE(t.has_value());
    // EXPECT_THROW checks just the type, so the inner try compares the message and throws the
    // error on.
    EXPECT_THROW(
        {
            try {
                doc.renew_peer_id();
            } catch (const FatalError& e) {
                EXPECT_STREQ(e.what(), "Cannot change peer id during transaction");
                throw;
            }
        },
        FatalError);
}

struct UpdateCounter {
    std::atomic<int> blobs{0};
    Subscription sub;
    // The callback holds this, so the counter must stay in place and outlive the registration.
    explicit UpdateCounter(VeskDoc& doc)
        : sub(doc.subscribe_local_update([this](const ByteVec&) {
              ++blobs;
              return true;
          })) {}
};

TEST(Document, TheLastReleaseCommitsPendingEdits) {
    std::optional<VeskDoc> doc(VeskDoc::make());
    doc->start_auto_commit();
    UpdateCounter updates(*doc);
    updates.sub.detach();  // lives as long as the registry
    const ContainerIdx t = root_of(*doc, "t", ContainerType::Text);
    ASSERT_TRUE(type_text(*doc, t, 0, "x").has_value());

    std::optional<VeskDoc> second = *doc;
    second.reset();  // an earlier handle: nothing committed
    EXPECT_EQ(updates.blobs.load(), 0);
    EXPECT_EQ(doc->oplog_vv().get(doc->peer_id()), 1);  // recorded, not committed
    EXPECT_TRUE(doc->inner().txn->lock()->has_value());
    doc.reset();
    EXPECT_EQ(updates.blobs.load(), 1);
}

TEST(Document, ConcurrentLastReleasesCommitOncePerRound) {
    for (int round = 0; round < 10000; ++round) {
        std::optional<VeskDoc> a(VeskDoc::make());
        a->start_auto_commit();
        auto updates = std::make_shared<std::atomic<int>>(0);
        a->subscribe_local_update([updates](const ByteVec&) {
             ++*updates;
             return true;
         }).detach();
        const ContainerIdx m = root_of(*a, "m", ContainerType::Map);
        ASSERT_TRUE(map_set(*a, m, "k", VeskValue(round)).has_value());
        std::optional<VeskDoc> b = *a;
        // Both threads drop a handle at about the same time, and exactly one may act as the last:
        // if none did, the count would be 0, and if both did, 2. The counter is shared so that the
        // callback keeps it alive.
        std::thread other([&] { b.reset(); });
        a.reset();
        other.join();
        ASSERT_EQ(updates->load(), 1) << "round " << round;
    }
}

TEST(Document, PendingEventsAreDeliveredOnRequest) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    int events = 0;
    Subscription sub = doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    doc.commit();
    EXPECT_EQ(events, 1);
    doc.emit_pending_events();  // nothing left
    EXPECT_EQ(events, 1);
}

TEST(Document, RecordingFollowsEventSubscribers) {
    VeskDoc doc = VeskDoc::make();
    auto recording = [&] { return doc.inner().state->lock()->recording(); };
    EXPECT_FALSE(recording());
    Subscription a = doc.subscribe_root([](const SubscriberEvent&) {});
    Subscription b = doc.subscribe(ContainerID::root(InternalString("m"), ContainerType::Map), [](const SubscriberEvent&) {});
    EXPECT_TRUE(recording());
    a.unsubscribe();
    EXPECT_TRUE(recording());
    b.unsubscribe();
    // Recording stays on while at least one event subscriber is left, be it for the whole document
    // or for one container.
    EXPECT_FALSE(recording());
}

}  // namespace
}  // namespace vesk
