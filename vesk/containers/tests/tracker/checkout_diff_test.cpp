/*
 * Moves a sequence tracker between versions and checks what is visible there and which changes
 * lead from one version to another. Operations are recorded with insert and remove at positions of
 * the version the tracker currently shows, so a test that needs concurrent edits checks out the
 * older version first. A checkout changes the status of spans and leaves their atoms in the rope,
 * which is why span_of can still inspect hidden ones. diff_items moves the tracker as well and
 * leaves it at the source version, so later calls start from there.
 */
#include <gtest/gtest.h>

#include "tracker_test_util.hpp"
#include "vesk/containers/tracker/tracker.hpp"

namespace vesk {
namespace {

using tracker_test::visible_ids;
using Items = std::vector<CrdtRopeDelta>;

// Content is a half-open range: text(3, 2) stands for 3..5.
RichtextChunk text(std::uint32_t start, std::uint32_t len) { return RichtextChunk::text(start, start + len); }
// The assertion leaves only this helper, so after a failed operation the calling test runs on with
// the failure recorded.
void ok(const Result<void>& r) { ASSERT_TRUE(r.has_value()) << r.error().debug(); }

// Looks up the span that now holds the atom, which may be a piece of the one originally inserted.
// The id must have been inserted before, since the lookup result is dereferenced unchecked.
const FugueSpan& span_of(const SequenceTracker& t, ID id) {
    return t.rope().span(*t.id_map().leaf_of_insert(id));
}

TEST(TrackerCheckout, CurrentVersionCollectsNoUpdates) {
    SequenceTracker t;
    ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 4)));
    const auto spans = t.rope().spans();
    std::vector<StatusChange> updates;
    // Nothing lies between the version and itself.
    t.forward(IdSpan{1, CounterRange{4, 4}}, updates);
    EXPECT_TRUE(updates.empty());
    t.checkout(t.status_vv(), false);
    EXPECT_EQ(t.rope().spans(), spans);
    EXPECT_EQ(t.status_vv(), (VersionVector{{1, 4}}));
}

TEST(TrackerCheckout, BackAndForthPastInsertAndDelete) {
    SequenceTracker t;
    ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 3)));      // 0..2
    ok(t.remove(ID{1, 3}, ID{1, 1}, 1, 1, false));       // delete atom 1
    // The delete used counter 3, so this text starts at 4. Position 2 is the end because only
    // atoms 0 and 2 are still visible.
    ok(t.insert(IdFull{1, 4, 4}, 2, text(3, 2)));      // 4, 5 at the end
    std::vector<StatusChange> updates;
    // Retreating over the delete alone reports -1 for its target. future_to stays unset, since
    // undoing a delete does not change whether the target was inserted.
    t.retreat(IdSpan{1, CounterRange{3, 4}}, updates);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].delete_times_change, -1);
    EXPECT_FALSE(updates[0].future_to.has_value());
    updates.clear();
    t.forward(IdSpan{1, CounterRange{3, 4}}, updates);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].delete_times_change, +1);

    t.checkout(VersionVector{{1, 3}}, false);  // before the delete and the last insert
    EXPECT_EQ(visible_ids(t), (std::vector<ID>{{1, 0}, {1, 1}, {1, 2}}));
    // An atom outside the version stays in the rope and is only marked as future.
    EXPECT_TRUE(span_of(t, ID{1, 4}).status.future);
    EXPECT_EQ(span_of(t, ID{1, 1}).status.delete_times, 0);
    t.checkout(VersionVector{{1, 6}}, false);
    EXPECT_EQ(visible_ids(t), (std::vector<ID>{{1, 0}, {1, 2}, {1, 4}, {1, 5}}));
    EXPECT_FALSE(span_of(t, ID{1, 4}).status.future);
    EXPECT_EQ(span_of(t, ID{1, 1}).status.delete_times, 1);
    t.check_invariants();
}

TEST(TrackerCheckout, TwoConcurrentDeletionsCountTwice) {
    SequenceTracker t;
    ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 3)));
    ok(t.remove(ID{2, 0}, ID{1, 1}, 1, 1, false));
    // Going back makes atom 1 visible again, so peer 3 can delete it at position 1 without knowing
    // of peer 2's delete.
    t.checkout(VersionVector{{1, 3}}, false);
    ok(t.remove(ID{3, 0}, ID{1, 1}, 1, 1, false));
    t.checkout(VersionVector{{1, 3}, {2, 1}, {3, 1}}, false);
    EXPECT_EQ(span_of(t, ID{1, 1}).status.delete_times, 2);
    t.checkout(VersionVector{{1, 3}, {3, 1}}, false);
    // The count falls from 2 to 1 when peer 2's delete leaves the version. The atom stays hidden
    // until no delete is left, which a plain flag could not express.
    EXPECT_EQ(span_of(t, ID{1, 1}).status.delete_times, 1);
    EXPECT_EQ(visible_ids(t), (std::vector<ID>{{1, 0}, {1, 2}}));
    t.check_invariants();
}

// A checkout that undoes a deletion of a whole span and part of that span's insertion
// changes the span whole and cuts it in the same batch; both must hold afterwards.
TEST(TrackerCheckout, WholeAndPartialChangesOfOneSpanInOneBatch) {
    SequenceTracker t;
    ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 3)));  // 1:0..2 as one span
    ok(t.remove(ID{2, 0}, ID{1, 0}, 0, 3, false));  // another peer deletes all three (2:0..2)
    const VersionVector all{{1, 3}, {2, 3}};
    const VersionVector before_c{{1, 2}};
    EXPECT_TRUE(visible_ids(t).empty());

    // Undoing peer 2's delete touches the span 1:0..2 as a whole, while dropping counter 2 of peer
    // 1 makes only its last atom future and so cuts the span.
    t.checkout(before_c, false);
    EXPECT_EQ(visible_ids(t), (std::vector<ID>{{1, 0}, {1, 1}}));
    EXPECT_TRUE(span_of(t, ID{1, 2}).status.future);
    EXPECT_EQ(span_of(t, ID{1, 2}).status.delete_times, 0);
    t.check_invariants();

    t.checkout(all, false);
    EXPECT_TRUE(visible_ids(t).empty());
    EXPECT_EQ(span_of(t, ID{1, 2}).status.delete_times, 1);
    t.check_invariants();

    // The same batches into the diff status, both ways.
    EXPECT_EQ(t.diff_items(before_c, all), (Items{CrdtRopeDelta::remove(2)}));
    t.check_invariants();
    const Items back = t.diff_items(all, before_c);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].kind, CrdtRopeDelta::Kind::Insert);
    EXPECT_EQ(back[0].id, (ID{1, 0}));
    // Atoms 0 and 1 come back as one insert of length 2, although the span they belong to has been
    // cut.
    EXPECT_EQ(back[0].chunk.len(), 2u);
    t.check_invariants();
}

// Walks over many scattered spans with whole-span changes and cuts mixed in one batch:
// every checkout and every diff between the versions gives the visible sequence of its
// target and exact caches.
TEST(TrackerCheckout, LongWalksOverScatteredSpans) {
    constexpr Counter kPrepends = 40;
    SequenceTracker t;
    ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 3)));  // one span 1:0..2
    // Each prepended atom is a span of its own.
    for (Counter k = 0; k < kPrepends; ++k) {
        // Each atom goes to position 0, so the counters run downwards from left to right: 42, 41,
        // down to 3, then the run 0, 1, 2.
        ok(t.insert(IdFull{1, static_cast<Lamport>(3 + k), 3 + k}, 0, text(static_cast<std::uint32_t>(3 + k), 1)));
    }
    // Another peer deletes the run's last two atoms: undoing it cuts the run's span.
    ok(t.remove(ID{2, 0}, ID{1, 1}, static_cast<std::uint64_t>(kPrepends) + 1, 2, false));

    auto expected = [](Counter prepends, bool deleted) {
        std::vector<ID> ids;
        // The comparison happens before the decrement, so k runs from prepends - 1 down to 0. For
        // 20 that gives counters 22 to 3.
        for (Counter k = prepends; k-- > 0;) ids.push_back(ID{1, 3 + k});
        ids.push_back(ID{1, 0});
        if (!deleted) {
            ids.push_back(ID{1, 1});
            ids.push_back(ID{1, 2});
        }
        return ids;
    };
    struct Version {
        VersionVector vv;
        std::vector<ID> visible;
    };
    // A version entry is a count of atoms: 1:23 means the three of the run plus 20 prepended ones.
    // The order jumps between long and short versions, so the checkouts go both forwards and
    // backwards.
    const Version versions[] = {
        {VersionVector{{1, 3 + kPrepends}, {2, 2}}, expected(kPrepends, true)},
        {VersionVector{{1, 3}}, expected(0, false)},
        {VersionVector{{1, 23}, {2, 2}}, expected(20, true)},
        {VersionVector{{1, 3 + kPrepends}}, expected(kPrepends, false)},
        {VersionVector{{1, 3}, {2, 2}}, expected(0, true)},
    };
    // Replays a diff on a list of ids. Retain copies, delete skips and insert adds ids without
    // moving in the source.
    auto apply = [](const std::vector<ID>& from, const Items& items) {
        std::vector<ID> out;
        std::size_t at = 0;
        for (const CrdtRopeDelta& d : items) {
            if (d.kind == CrdtRopeDelta::Kind::Retain) {
                for (std::uint64_t k = 0; k < d.len && at < from.size(); ++k) out.push_back(from[at++]);
            } else if (d.kind == CrdtRopeDelta::Kind::Delete) {
                at += d.len;
            } else {
                for (std::uint32_t k = 0; k < d.chunk.len(); ++k) out.push_back(d.id.inc(static_cast<std::int32_t>(k)));
            }
        }
        while (at < from.size()) out.push_back(from[at++]);
        return out;
    };
    for (const Version& to : versions) {
        t.checkout(to.vv, false);
        EXPECT_EQ(visible_ids(t), to.visible);
        t.check_invariants();
    }
    for (const Version& a : versions) {
        for (const Version& b : versions) {
            // No checkout is needed between pairs, because diff_items brings the tracker to a.vv
            // itself, from wherever the last pair left it.
            const Items items = t.diff_items(a.vv, b.vv);
            t.check_invariants();
            EXPECT_EQ(apply(a.visible, items), b.visible);
        }
    }
}

// The tracker's own version may be passed as either end, though the diff moves it.
TEST(TrackerDiff, EitherEndMayBeTheTrackersOwnVersion) {
    SequenceTracker t;
    ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 2)));
    const VersionVector first{{1, 2}};
    ok(t.insert(IdFull{1, 2, 2}, 2, text(2, 1)));
    const VersionVector second{{1, 3}};
    EXPECT_EQ(t.diff_items(t.status_vv(), first),
              (Items{CrdtRopeDelta::retain(2), CrdtRopeDelta::remove(1)}));
    EXPECT_EQ(t.status_vv(), second);
    t.checkout(first, false);
    const Items forward = t.diff_items(first, t.status_vv());
    EXPECT_TRUE(forward.empty());
    t.checkout(second, false);
    // The target is the tracker's own version, 1:3, yet the diff ends with the tracker at 1:2. If
    // the target were read again after that move, both ends would be equal and the insert of atom
    // 2 would be lost.
    const Items back = t.diff_items(first, t.status_vv());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], CrdtRopeDelta::retain(2));
    EXPECT_EQ(back[1].kind, CrdtRopeDelta::Kind::Insert);
    EXPECT_EQ(back[1].id, (ID{1, 2}));
    EXPECT_EQ(t.status_vv(), first);
    t.check_invariants();
}

TEST(TrackerDiff, Cases) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*run)();
    };
    const Case cases[] = {
        {"a version against itself yields nothing",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 5)));
             const VersionVector v{{1, 5}};
             EXPECT_TRUE(t.diff_items(v, v).empty());
         }},
        {"a span added after five visible atoms is a retain and one insert",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 5)));
             ok(t.insert(IdFull{2, 5, 0}, 5, text(40, 2)));
             // Peer 2's insert keeps its content range 40..42, its id and lamport 5, so the item
             // can be applied without asking the tracker again.
             const Items got = t.diff_items(VersionVector{{1, 5}}, VersionVector{{1, 5}, {2, 2}});
             EXPECT_EQ(got, (Items{CrdtRopeDelta::retain(5),
                                   CrdtRopeDelta::insert(RichtextChunk::text(40, 42), ID{2, 0}, Lamport{5})}));
         }},
        {"deleting atoms 2 to 4 is a retain 2 and a delete 3",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 6)));
             ok(t.remove(ID{1, 6}, ID{1, 2}, 2, 3, false));
             // Deleting three atoms uses three counters, 6 to 8, so the version after it is 1:9.
             const Items got = t.diff_items(VersionVector{{1, 6}}, VersionVector{{1, 9}});
             EXPECT_EQ(got, (Items{CrdtRopeDelta::retain(2), CrdtRopeDelta::remove(3)}));
             // The reverse direction brings them back.
             const Items back = t.diff_items(VersionVector{{1, 9}}, VersionVector{{1, 6}});
             EXPECT_EQ(back, (Items{CrdtRopeDelta::retain(2),
                                    CrdtRopeDelta::insert(RichtextChunk::text(2, 5), ID{1, 2}, Lamport{2})}));
         }},
        {"an insert of placeholder content carries no lamport",
         [] {
             SequenceTracker t;
             // Nothing was inserted before this delete, so it hits content the tracker knows only
             // as a placeholder. Undoing it in the diff gives back unknown content of length 2
             // with the id 10@5.
             ok(t.remove(ID{1, 0}, ID{5, 10}, 3, 2, false));
             const Items got = t.diff_items(VersionVector{{1, 2}}, VersionVector());
             ASSERT_EQ(got.size(), 2u);
             EXPECT_EQ(got[0], CrdtRopeDelta::retain(3));
             EXPECT_EQ(got[1], CrdtRopeDelta::insert(RichtextChunk::unknown(2), ID{5, 10}, std::nullopt));
         }},
        {"after a diff the tracker answers positions of the source version",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 4)));
             ok(t.remove(ID{1, 4}, ID{1, 0}, 0, 2, false));
             (void)t.diff_items(VersionVector{{1, 4}}, VersionVector{{1, 6}});
             EXPECT_EQ(t.status_vv(), (VersionVector{{1, 4}}));
             EXPECT_EQ(visible_ids(t).size(), 4u);
             // Position 3 exists only in the source version: the target has just two visible atoms
             // left.
             EXPECT_EQ(tracker_test::visible_id_at(t, 3), (ID{1, 3}));
             // A second diff starts from a clean slate.
             EXPECT_TRUE(t.diff_items(VersionVector{{1, 4}}, VersionVector{{1, 4}}).empty());
             t.check_invariants();
         }},
    };
    for (const Case& c : cases) {
        // Adds the case name to any failure reported from inside the lambda.
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(CrdtRopeDelta, DebugForms) {
    EXPECT_EQ(debug_string(CrdtRopeDelta::retain(5)), "Retain(5)");
    EXPECT_EQ(debug_string(CrdtRopeDelta::remove(3)), "Delete(3)");
    EXPECT_EQ(debug_string(CrdtRopeDelta::insert(RichtextChunk::text(1, 3), ID{2, 4}, Lamport{9})),
              "Insert { chunk: RichtextChunk { value: Text(1..3) }, id: 4@2, lamport: Some(9) }");
}

}  // namespace
}  // namespace vesk
