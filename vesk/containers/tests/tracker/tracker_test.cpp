/*
 * Replays small hand-written histories into a SequenceTracker and checks the resulting order,
 * origins, id map and visibility. Positions count the atoms visible at the tracker's current
 * version, so a test that replays a concurrent operation first calls checkout with the version its
 * author had seen. Checkout only hides or shows what was already replayed, and a later one to the
 * merged version shows the combined result. Further tests cover refused arguments, large deletion
 * counts and the trace log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tracker_test_util.hpp"
#include "ve_core/log.hpp"
#include "vesk/containers/tracker/tracker.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using tracker_test::visible_ids;

// Takes a length as its second argument, unlike RichtextChunk::text, which takes an end.
RichtextChunk text(std::uint32_t start, std::uint32_t len) { return RichtextChunk::text(start, start + len); }

// Spans of replayed content (placeholder pieces left out), in rope order.
std::vector<FugueSpan> real_spans(const SequenceTracker& t) {
    // A new tracker already holds placeholder content in its rope, so the spans are filtered by
    // peer before they are counted or indexed.
    std::vector<FugueSpan> out;
    for (const FugueSpan& s : t.rope().spans()) {
        if (s.id.peer != SequenceTracker::kPlaceholderPeer) out.push_back(s);
    }
    return out;
}

// Gives a braced list a type; without the call, the commas between the braces would split it into
// several macro arguments.
std::vector<ID> ids(std::initializer_list<ID> list) { return std::vector<ID>(list); }

// ASSERT_TRUE returns only from this helper, so after a failed replay the calling test is marked
// as failed but goes on.
void ok(const Result<void>& r) { ASSERT_TRUE(r.has_value()) << r.error().debug(); }

struct TrackerCase {
    const char* name;
    std::function<void()> run;
};

TEST(SequenceTracker, ReplayCases) {
    const TrackerCase cases[] = {
        {"concurrent inserts with equal origins put the smaller peer first in every replay order",
         [] {
             for (bool seven_first : {true, false}) {
                 SequenceTracker t;
                 // "ab" takes lamports 0 and 1, which is why both concurrent inserts below carry
                 // lamport 2.
                 ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 2)));  // "ab"
                 const VersionVector base{{1, 2}};
                 // Going back to base hides the other peer's insert, so position 1 means between
                 // "a" and "b" for both peers and both get the same origins. Without the checkout,
                 // the second insert would be placed relative to the first.
                 auto seven = [&] { t.checkout(base, false); ok(t.insert(IdFull{7, 2, 0}, 1, text(10, 1))); };
                 auto three = [&] { t.checkout(base, false); ok(t.insert(IdFull{3, 2, 0}, 1, text(20, 1))); };
                 if (seven_first) {
                     seven();
                     three();
                 } else {
                     three();
                     seven();
                 }
                 // Each entry of a version vector is an exclusive end counter, so {3, 1} includes
                 // just counter 0 of peer 3.
                 t.checkout(VersionVector{{1, 2}, {3, 1}, {7, 1}}, false);
                 EXPECT_EQ(visible_ids(t), ids({{1, 0}, {3, 0}, {7, 0}, {1, 1}})) << seven_first;
                 t.check_invariants();
             }
         }},
        {"three single-character inserts at successive ends leave one span in one leaf",
         [] {
             SequenceTracker t;
             // Id, lamport, position and text offset all advance by one together, so each insert
             // continues the span before it and can merge into it.
             for (std::uint32_t i = 0; i < 3; ++i) ok(t.insert(IdFull{1, i, static_cast<Counter>(i)}, i, text(i, 1)));
             const auto spans = real_spans(t);
             ASSERT_EQ(spans.size(), 1u);
             EXPECT_EQ(spans[0].len(), 3u);
             EXPECT_EQ(spans[0].content, RichtextChunk::text(0, 3));
             EXPECT_EQ(t.rope().tree().leaf_count(), 2u);  // with the placeholder
             EXPECT_EQ(t.id_map().fragments(1)->size(), 1u);
             t.check_invariants();
         }},
        {"an insert at the end of a visible span goes before a following deleted span",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 3)));        // "abc"
             ok(t.remove(ID{1, 3}, ID{1, 2}, 2, 1, false));         // delete "c"
             // Position 2 counts visible atoms only, so both sides of the hidden "c" would fit;
             // the insert has to land on the near side.
             ok(t.insert(IdFull{2, 4, 0}, 2, text(10, 1)));       // after "ab"
             const auto spans = real_spans(t);
             ASSERT_EQ(spans.size(), 3u);
             EXPECT_EQ(spans[1].id.peer, 2u);
             EXPECT_EQ(spans[1].origin_left->to_id(), (ID{1, 1}));
             // The right origin is the deleted "c": hidden atoms still serve as origins, although
             // positions skip them.
             EXPECT_EQ(spans[1].origin_right->to_id(), (ID{1, 2}));
             EXPECT_EQ(spans[2].status.delete_times, 1);
             t.check_invariants();
         }},
        {"a boundary position takes the earlier span's last atom as left origin",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 2)));   // "ab"
             ok(t.insert(IdFull{2, 2, 0}, 2, text(5, 2)));   // "abxy"
             ok(t.insert(IdFull{3, 4, 0}, 2, text(9, 1)));   // between b and x
             const auto spans = real_spans(t);
             ASSERT_EQ(spans.size(), 3u);
             EXPECT_EQ(spans[1].id.peer, 3u);
             // Position 2 lies both at the end of "ab" and at the start of "xy". The left origin
             // has to be "b", atom 1 of peer 1, and the right origin "x", atom 0 of peer 2.
             EXPECT_EQ(spans[1].origin_left->to_id(), (ID{1, 1}));
             EXPECT_EQ(spans[1].origin_right->to_id(), (ID{2, 0}));
             EXPECT_EQ(visible_ids(t), ids({{1, 0}, {1, 1}, {3, 0}, {2, 0}, {2, 1}}));
         }},
        {"replaying an insert twice only makes it visible",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 2)));
             ok(t.insert(IdFull{2, 2, 0}, 1, text(5, 1)));
             const auto before = t.rope().spans();
             // Hides peer 2's atom without forgetting it: its span stays in the rope, so replaying
             // the same op must not add a second one.
             t.checkout(VersionVector{{1, 2}}, false);
             EXPECT_EQ(visible_ids(t), ids({{1, 0}, {1, 1}}));
             ok(t.insert(IdFull{2, 2, 0}, 1, text(5, 1)));
             EXPECT_EQ(visible_ids(t), ids({{1, 0}, {2, 0}, {1, 1}}));
             // Span equality includes status, so this also shows that the replay restored
             // visibility completely.
             EXPECT_EQ(t.rope().spans(), before);
             EXPECT_EQ(t.status_vv(), (VersionVector{{1, 2}, {2, 1}}));
             t.check_invariants();
         }},
        {"a delete whose first part was replayed deletes only the rest at the same position",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 6)));       // abcdef
             ok(t.remove(ID{1, 6}, ID{1, 1}, 1, 2, false));        // b, c (op atoms 6, 7)
             // Op atoms 6 and 7 are already replayed, so only 8 and 9 still act. With "b" and "c"
             // hidden, "d" and "e" have moved up to position 1, so the remainder is deleted there
             // and not at 1 + 2.
             ok(t.remove(ID{1, 6}, ID{1, 1}, 1, 4, false));        // the whole op: 6 … 9
             EXPECT_EQ(visible_ids(t), ids({{1, 0}, {1, 5}}));
             const auto items = t.id_map().iter(IdSpan{1, CounterRange{6, 10}});
             ASSERT_EQ(items.size(), 1u);
             // Both calls end up as one record: op atoms 6..10 map to targets 1..5.
             EXPECT_EQ(std::get<IterDelete>(items[0]).targets, (IdSpan{1, CounterRange{1, 5}}));
             EXPECT_EQ(t.replayed_vv(), (VersionVector{{1, 10}}));
             t.check_invariants();
         }},
        {"a backward delete of three atoms records reversed target spans",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 5)));   // abcde
             // The target id and the position name the lowest atom even for a backward delete. Op
             // atom 5 removes atom 3, op atom 6 removes atom 2 and op atom 7 removes atom 1.
             ok(t.remove(ID{1, 5}, ID{1, 1}, 1, 3, true));     // d, c, b
             EXPECT_EQ(visible_ids(t), ids({{1, 0}, {1, 4}}));
             const auto items = t.id_map().iter(IdSpan{1, CounterRange{5, 8}});
             ASSERT_EQ(items.size(), 1u);
             const IdSpan targets = std::get<IterDelete>(items[0]).targets;
             // Runs from 3 down to an exclusive 0, so the order of start and end keeps the
             // direction of the delete.
             EXPECT_EQ(targets, (IdSpan{1, CounterRange{3, 0}}));
             EXPECT_GT(targets.counter.start, targets.counter.end);
             t.check_invariants();
         }},
        {"deleting placeholder atoms gives those pieces real ids from the targets",
         [] {
             SequenceTracker t;
             // Nothing was inserted, so positions 3 to 6 lie in the placeholder. The delete cuts
             // it into three pieces, and the middle one takes its real ids from the targets, 10 to
             // 13 of peer 5.
             ok(t.remove(ID{1, 0}, ID{5, 10}, 3, 4, false));
             const auto spans = t.rope().spans();
             ASSERT_EQ(spans.size(), 3u);
             EXPECT_FALSE(spans[0].real_id.has_value());
             EXPECT_EQ(spans[1].real_id->to_id(), (ID{5, 10}));
             EXPECT_EQ(spans[1].len(), 4u);
             EXPECT_EQ(spans[1].status.delete_times, 1);
             EXPECT_FALSE(spans[2].real_id.has_value());
             // The length counts visible atoms only, so the four deleted ones drop out although
             // their span stays in the rope.
             EXPECT_EQ(t.len(), SequenceTracker::kPlaceholderLen - 4u);
             t.check_invariants();
         }},
        {"a move records the removed element and leaves a move anchor of length 1",
         [] {
             SequenceTracker t;
             ok(t.insert(IdFull{1, 0, 0}, 0, text(0, 3)));             // a b c
             // The destination is counted after the element has been taken out: in "a c", position
             // 2 is the end.
             ok(t.move_item(IdFull{1, 3, 3}, ID{1, 1}, 1, 2));           // b to the end
             EXPECT_EQ(visible_ids(t), ids({{1, 0}, {1, 2}, {1, 3}}));
             const auto items = t.id_map().iter(IdSpan{1, CounterRange{3, 4}});
             ASSERT_EQ(items.size(), 1u);
             const IterMove mv = std::get<IterMove>(items[0]);
             EXPECT_EQ(mv.from, (ID{1, 1}));
             // The leaf held by the id map leads straight to the anchor's span in the rope, so the
             // two structures must agree on it.
             const FugueSpan& anchor = t.rope().span(mv.leaf);
             EXPECT_EQ(anchor.content, RichtextChunk::move_anchor());
             EXPECT_EQ(anchor.len(), 1u);
             EXPECT_TRUE(anchor.is_activated());
             // Undoing the move brings the element back and hides the anchor.
             t.checkout(VersionVector{{1, 3}}, false);
             EXPECT_EQ(visible_ids(t), ids({{1, 0}, {1, 1}, {1, 2}}));
             t.check_invariants();
         }},
    };
    for (const TrackerCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST(SequenceTracker, HostileArgumentsAreRefusedWithoutChange) {
    struct Case {
        const char* name;
        std::function<Result<void>(SequenceTracker&)> op;
    };
    // The visible length once each case has inserted its three atoms; valid atom positions
    // therefore end at full - 1. A move to full is also refused, because removing the element
    // first leaves only full - 1 atoms.
    const std::uint64_t full = SequenceTracker::kPlaceholderLen + 3;
    const Case cases[] = {
        {"insert past the end", [&](SequenceTracker& t) { return t.insert(IdFull{2, 9, 0}, full + 1, text(50, 1)); }},
        {"delete past the end", [&](SequenceTracker& t) { return t.remove(ID{2, 0}, ID{1, 0}, full - 1, 2, false); }},
        {"backward delete past the end", [&](SequenceTracker& t) { return t.remove(ID{2, 0}, ID{1, 0}, full, 1, true); }},
        {"move from the end", [&](SequenceTracker& t) { return t.move_item(IdFull{2, 9, 0}, ID{1, 0}, full, 0); }},
        {"move beyond the end", [&](SequenceTracker& t) { return t.move_item(IdFull{2, 9, 0}, ID{1, 0}, 0, full); }},
        {"counter 2^31 - 2 with two atoms",
         [&](SequenceTracker& t) { return t.insert(IdFull{2, 9, 2147483646}, 0, text(50, 2)); }},
        {"delete target near the counter limit",
         [&](SequenceTracker& t) { return t.remove(ID{2, 0}, ID{1, 2147483645}, 0, 2, false); }},
        {"empty content", [&](SequenceTracker& t) { return t.insert(IdFull{2, 9, 0}, 0, RichtextChunk::text(4, 4)); }},
        {"negative counter", [&](SequenceTracker& t) { return t.insert(IdFull{2, 9, -3}, 0, text(50, 1)); }},
        {"the placeholder's peer", [&](SequenceTracker& t) {
             return t.insert(IdFull{SequenceTracker::kPlaceholderPeer, 9, 5}, 0, text(50, 1));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each case, so that one refused call cannot influence the next.
        SequenceTracker t;
        ASSERT_TRUE(t.insert(IdFull{1, 0, 0}, 0, text(0, 3)).has_value());
        const VersionVector v{{1, 3}};
        const auto before = t.diff_items(VersionVector(), v);
        const auto spans = t.rope().spans();
        // Sets the version the refused call works at, whatever version computing the diff left the
        // tracker in.
        t.checkout(v, false);
        Result<void> r = c.op(t);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeDataCorruptionError);
        // A refused call must leave no trace: the diff from the empty version is the same as
        // before, and the op's ids are not counted as replayed.
        EXPECT_EQ(t.diff_items(VersionVector(), v), before);
        EXPECT_EQ(t.replayed_vv(), v);
        t.check_invariants();
    }
}

TEST(SequenceTracker, ConcurrentDeletionCountsDoNotWrap) {
    SequenceTracker t;
    ASSERT_TRUE(t.insert(IdFull{1, 0, 0}, 0, text(0, 1)).has_value());
    // 40000 is above 32767, so a signed 16-bit count would wrap to a negative number.
    constexpr int kDeleters = 40000;
    VersionVector all{{1, 1}};
    for (int i = 0; i < kDeleters; ++i) {
        const PeerID peer = 100 + static_cast<PeerID>(i);
        // Shows the atom again before each delete, so that position 0 names it every time. The
        // deletions are thus concurrent, and their counts add up only at the checkout of all of
        // them below.
        t.checkout(VersionVector{{1, 1}}, false);
        ASSERT_TRUE(t.remove(ID{peer, 0}, ID{1, 0}, 0, 1, false).has_value());
        all.set(peer, 1);
    }
    t.checkout(all, false);
    ASSERT_EQ(real_spans(t).size(), 1u);
    EXPECT_EQ(real_spans(t)[0].status.delete_times, kDeleters);
    // Retreat all deletions but one: still hidden.
    VersionVector one{{1, 1}, {100, 1}};
    t.checkout(one, false);
    EXPECT_EQ(real_spans(t)[0].status.delete_times, 1);
    EXPECT_TRUE(visible_ids(t).empty());
    t.checkout(VersionVector{{1, 1}}, false);
    EXPECT_EQ(visible_ids(t), ids({{1, 0}}));
}

TEST(SequenceTracker, MoveItemOpensATraceSpan) {
    // Log levels are global, so trace has to be on before the move runs, and the last line of the
    // test sets the level back to info for the tests that follow.
    ve_core::log::set_levels("vesk::containers=trace");
    ve_core::log::Capture capture;
    SequenceTracker t;
    ASSERT_TRUE(t.insert(IdFull{1, 0, 0}, 0, text(0, 2)).has_value());
    ASSERT_TRUE(t.move_item(IdFull{1, 2, 2}, ID{1, 0}, 0, 1).has_value());
    // A plain id prints as counter@peer, so atom 0 of peer 1 appears as 0@1, the reverse of the
    // order in the ID initializer.
    EXPECT_TRUE(capture.contains("vesk::containers", spdlog::level::trace,
                                 "enter move_item { op_id: IdFull { peer: 1, lamport: 2, counter: 2 }, deleted_id: 0@1, to_pos: 1 }"));
    EXPECT_TRUE(capture.contains("vesk::containers", spdlog::level::trace, "exit move_item"));
    ve_core::log::set_levels("info");
}

}  // namespace
}  // namespace vesk
