/*
 * Checks what a transaction records for local edits and what it leaves alone when an edit or an
 * opening is refused. The hint tests make edits through the fixture, which writes op content and
 * hint into the open auto-commit transaction, and then read the hints back to see which
 * neighbouring edits merged. The refusal tests take a snapshot of counters, versions and value,
 * provoke an error and compare with a second snapshot. The remaining tests cover renewal, commit
 * options and the release of an unfinished transaction, which commits if its document still
 * exists.
 */
#include <gtest/gtest.h>

#include "ve_core/log.hpp"
#include "txn_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

TEST(OpHints, TypingAtTheCaretFoldsIntoOneHint) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    ASSERT_TRUE(type_text(doc, t, 0, "a").has_value());
    ASSERT_TRUE(type_text(doc, t, 1, "b").has_value());
    // hints_of returns a copy, and h below points into it, so the copy has to live in a named
    // local.
    auto hints = hints_of(doc, t);
    ASSERT_EQ(hints.size(), 1u);
    const auto* h = hints[0].get_if<OpHint::TextInsert>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->event_len, 2u);
    EXPECT_EQ(h->unicode_len, 2u);

    // The folded run covers 0 to 2, so an insert at 0 is not at its end and cannot extend it.
    ASSERT_TRUE(type_text(doc, t, 0, "x").has_value());  // elsewhere: a new hint
    EXPECT_EQ(hints_of(doc, t).size(), 2u);
    // One op per run of typing as well.
    EXPECT_EQ(doc.inner().txn->lock()->value().pending_ops.size(), 2u);
}

TEST(OpHints, TypingAwayFromTheCaretStartsANewHint) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    ASSERT_TRUE(type_text(doc, t, 0, "hello").has_value());
    // The commit closes the transaction holding the "hello" hint. Without it the final count would
    // include that hint too.
    doc.commit();
    ASSERT_TRUE(type_text(doc, t, 0, "a").has_value());
    // After "a" at 0 the run ends at 1. Position 5 is inside the six characters of "ahello" but
    // not at that end, so the hints stay separate.
    ASSERT_TRUE(type_text(doc, t, 5, "b").has_value());
    EXPECT_EQ(hints_of(doc, t).size(), 2u);
}

TEST(OpHints, BackspacesFoldIntoOneBackwardDeletion) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    ASSERT_TRUE(type_text(doc, t, 0, "abcde").has_value());
    doc.commit();
    const PeerID p = doc.peer_id();
    // The five characters were the peer's first ops, so they have counters 0 to 4. Deleting from
    // the right never shifts the characters still to be deleted, so position and counter stay
    // equal: 4 is "e", 3 is "d", 2 is "c".
    for (std::int64_t pos : {4, 3, 2}) ASSERT_TRUE(delete_text(doc, t, pos, 1, ID{p, static_cast<Counter>(pos)}).has_value());
    auto hints = hints_of(doc, t);
    ASSERT_EQ(hints.size(), 1u);
    const auto* h = hints[0].get_if<OpHint::TextDelete>();
    ASSERT_NE(h, nullptr);
    // The three deletions merge into one span over positions 2, 3 and 4. The end is exclusive,
    // hence 5, and "ab" is left.
    EXPECT_EQ(h->span.start(), 2);
    EXPECT_EQ(h->span.end(), 5);
    EXPECT_EQ(h->unicode_len, 3u);
    EXPECT_EQ(value_of(doc, t), VeskValue::string("ab"));
}

TEST(OpHints, MapWritesOfOneKeyStayApart) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    // The second write replaces the value but not the first hint: map hints do not merge even when
    // the key is the same.
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(2)).has_value());
    EXPECT_EQ(hints_of(doc, m).size(), 2u);
}

TEST(OpHints, DeletionContinuationTable) {
    struct Case {
        // a is the earlier deletion and b the later one; the order matters. With a negative
        // length, pos is the last deleted position and the span reaches left from it, so {5, -3}
        // covers 3, 4 and 5.
        DeleteSpan a, b;
        bool continues;
    };
    // Text closes up after a forward deletion, so the next one continues at the same pos: {5, 3}
    // then {5, 2}. A backward run continues just left of its start: {5, -3} goes on at 2, whereas
    // {3, -2} would overlap it. After the single {5, 1}, {4, -2} covers 3 and 4 and touches it,
    // but {3, -2} covers 2 and 3 and leaves a gap at 4.
    const Case cases[] = {
        // single after single: forward delete at one place, or a backspace
        {{5, 1}, {5, 1}, true},
        {{5, -1}, {4, 1}, true},
        {{5, 1}, {6, 1}, false},
        // single, then a run: backward run ending right before, forward run at the same place
        {{5, 1}, {4, -2}, true},
        {{5, 1}, {3, -2}, false},
        {{5, 1}, {5, 3}, true},
        {{5, 1}, {6, 3}, false},
        // a run, then a single: where the run continues
        {{5, 3}, {5, 1}, true},
        {{5, -3}, {2, 1}, true},
        {{5, -3}, {5, 1}, false},
        // two forward runs at one place; two backward runs end to end
        {{5, 3}, {5, 2}, true},
        {{5, 3}, {5, -2}, false},
        {{5, 3}, {6, 2}, false},
        {{5, -3}, {2, -2}, true},
        {{5, -3}, {2, 2}, false},
        {{5, -3}, {3, -2}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(delete_span_continues(c.a, c.b), c.continues)
            << "A {" << c.a.pos << ", " << c.a.signed_len << "} B {" << c.b.pos << ", " << c.b.signed_len << "}";
        // The hint-level check has to give the same answer as the span-level one for every row,
        // since both describe the same rule.
        OpHint a = OpHint(OpHint::ListDelete{c.a});
        EXPECT_EQ(OpHint::can_merge(a, OpHint(OpHint::ListDelete{c.b})), c.continues);
    }
    OpHint forward = OpHint(OpHint::ListDelete{{5, 3}});
    // Both runs delete at 5, so the lengths add up: 3 + 2 gives {5, 5}.
    OpHint::merge(forward, OpHint(OpHint::ListDelete{{5, 2}}));
    EXPECT_EQ(forward.get_if<OpHint::ListDelete>()->span, (DeleteSpan{5, 5}));
    // Merging hints of different kinds is a fatal stop, not a silent no-op, so a caller has to ask
    // can_merge first.
    EXPECT_THROW(OpHint::merge(forward, OpHint(OpHint::MapSet{std::nullopt, InternalString("k")})), FatalError);
}

TEST(OpHints, EventLengths) {
    EXPECT_EQ(OpHint(OpHint::ListInsert{3, 4}).event_len(), 4u);
    // The event length is the number of deleted elements without the direction: -3 counts as 3.
    EXPECT_EQ(OpHint(OpHint::ListDelete{{9, -3}}).event_len(), 3u);
    EXPECT_EQ(OpHint(OpHint::TextDelete{{0, 2}, 2}).event_len(), 2u);
    EXPECT_EQ(OpHint(OpHint::MapSet{VeskValue(1), InternalString("k")}).event_len(), 1u);
    EXPECT_EQ(OpHint(OpHint::TextMarkEnd{}).event_len(), 1u);
    EXPECT_EQ(OpHint(OpHint::CounterAdd{2.5}).code(), 10u);
    EXPECT_EQ(OpHint(OpHint::TextMark{}).code(), 0u);
}

// Counters, lamports, history version, frontiers and the value, before and after a
// refused operation.
struct Snapshot {
    Counter next_counter;
    Lamport next_lamport;
    VersionVector vv;
    Frontiers state_frontiers;
    Frontiers oplog_frontiers;
    VeskValue value;
    friend bool operator==(const Snapshot& a, const Snapshot& b) {
        return a.next_counter == b.next_counter && a.next_lamport == b.next_lamport && a.vv == b.vv &&
               a.state_frontiers == b.state_frontiers && a.oplog_frontiers == b.oplog_frontiers && a.value == b.value;
    }
};

Snapshot snapshot(VeskDoc& doc, ContainerIdx idx) {
    // Value initialisation leaves both counters at zero when no transaction is open, so two
    // snapshots taken in that condition still compare equal.
    Snapshot s{};
    {
        // The slot is locked only inside this block, so it is free again before the reads below
        // take the oplog and state locks.
        auto slot = doc.inner().txn->lock();
        if (slot->has_value()) {
            s.next_counter = (*slot)->next_counter;
            s.next_lamport = (*slot)->next_lamport;
        }
    }
    s.vv = doc.oplog_vv();
    s.state_frontiers = doc.state_frontiers();
    s.oplog_frontiers = (*doc.inner().oplog->lock())->frontiers();
    s.value = value_of(doc, idx);
    return s;
}

TEST(Transactions, ASecondOpeningIsRefused) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    const Snapshot before = snapshot(doc, m);
    auto second = start_transaction(doc.inner());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), VeskError::Kind::DuplicatedTransactionError);
    EXPECT_EQ(second.error().display(), "Each AppState can only have one transaction at a time");
    EXPECT_EQ(snapshot(doc, m), before);
    // The flag belongs to the first transaction, which is still open, so the refused opening must
    // not clear it.
    EXPECT_TRUE(doc.inner().state->lock()->transaction_open);
}

TEST(Transactions, DetachedEditingRefusesAPeerWhoseLaterOpsTheBaseLacks) {
    ManualClock clock;
    // The script yields 9 on every draw, which fixes the peer id that the expected error text
    // names.
    ScriptedEntropy entropy({9});
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    doc.commit();
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(2)).has_value());
    doc.commit();
    // doc.commit() would leave a fresh transaction open under auto-commit, and the opening below
    // would then be refused as a duplicate before the peer check could show.
    auto committed = commit_internal(doc.inner(), CommitSettings{}, true);  // no transaction open now
    // The state shows the first version (as after a checkout), the peer has one op more.
    {
        auto state = doc.inner().state->lock();
        // Only the frontiers move back; the container value is left as it was. Counter 0 is the
        // first map write, so the second one, counter 1, is now outside the base.
        state->frontiers = Frontiers(ID{9, 0});
    }
    committed.lock.reset();
    doc.set_detached_editing(true);
    const Snapshot before = snapshot(doc, m);
    auto t = start_transaction(doc.inner());
    ASSERT_FALSE(t.has_value());
    // The base knows peer 9 up to counter 0, while the two writes used counters 0 and 1, so the
    // next free one is 2. New ops from this peer would not follow on from the base.
    EXPECT_EQ(t.error().debug(), "ConcurrentOpsWithSamePeerID { peer: 9, last_counter: 0, current: 2 }");
    // A refused opening must leave the flag clear, or the later opening in this test would fail as
    // a duplicate.
    EXPECT_FALSE(doc.inner().state->lock()->transaction_open);
    EXPECT_EQ(snapshot(doc, m), before);

    // Without detached editing the check does not run.
    doc.set_detached_editing(false);
    auto open = start_transaction(doc.inner());
    EXPECT_TRUE(open.has_value());
}

TEST(Transactions, AHandlerOfAnotherDocumentIsRefused) {
    ManualClock clock;
    ScriptedEntropy e1({1}), e2({2});
    VeskDoc doc = VeskDoc::make(clock, e1);
    VeskDoc other = VeskDoc::make(clock, e2);
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(1)).has_value());
    const Snapshot before = snapshot(doc, m);
    // The edit goes to the open transaction of doc but passes the other document as the handler's.
    // The two are told apart by peer id: 1 is expected, 2 is found.
    auto r = edit(doc, m, RawOpContent(OpContent(MapKeySet{InternalString("b"), VeskValue(2)})),
                  OpHint(OpHint::MapSet{VeskValue(2), InternalString("b")}), &other);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().debug(), "UnmatchedContext { expected: 1, found: 2 }");
    EXPECT_EQ(snapshot(doc, m), before);
}

TEST(Transactions, ADeletedContainerIsRefusedByName) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    // The child's id is built from the op that creates it. The map write below is this peer's
    // first op, so its counter is 0.
    const ContainerID child = ContainerID::normal(doc.peer_id(), 0, ContainerType::List);
    ASSERT_TRUE(map_set(doc, m, "c", VeskValue(child)).has_value());
    ASSERT_TRUE(map_set(doc, m, "c", std::nullopt).has_value());
    // The arena still resolves the child after its key was removed, so the insert gets as far as
    // the deletion check.
    const ContainerIdx c = *doc.inner().arena->find_idx(child);
    const Snapshot before = snapshot(doc, m);
    auto r = list_insert(doc, c, 0, {VeskValue(1)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().debug(), fmt::format("ContainerDeleted {{ container: Normal(List 0@{}) }}", doc.peer_id()));
    EXPECT_EQ(snapshot(doc, m), before);
}

TEST(Transactions, AStateErrorRecordsNothing) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    ASSERT_TRUE(type_text(doc, t, 0, "a").has_value());
    const Snapshot before = snapshot(doc, t);
    // The text has one character, so position 5 is past its end.
    auto r = type_text(doc, t, 5, "b");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), VeskError::Kind::OutOfBound);
    EXPECT_EQ(snapshot(doc, t), before);
    // Hints are not part of Snapshot, so they need their own check: only the hint of "a" may
    // remain.
    EXPECT_EQ(hints_of(doc, t).size(), 1u);
}

TEST(Transactions, ZeroLengthListContentStops) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx l = root_of(doc, "l", ContainerType::List);
    // An empty insert ends in a thrown FatalError, not in an error Result, so it needs a catch
    // instead of a has_value check.
    try {
        (void)list_insert(doc, l, 0, {});
        ADD_FAILURE() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "assertion failed: len > 0");
    }
}

TEST(Transactions, BaseFrontiersTheHistoryLacksAreAnErrorAndRecoverable) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    doc.commit();
    auto held = commit_internal(doc.inner(), CommitSettings{}, true);
    ASSERT_TRUE(held.lock != nullptr);
    {
        auto state = doc.inner().state->lock();
        state->frontiers = Frontiers(ID{42, 3});  // damaged: the history has no such op
    }
    auto t = start_transaction(doc.inner());
    ASSERT_FALSE(t.has_value());
    // The id is printed as counter@peer, so ID{42, 3} appears as 3@42.
    EXPECT_EQ(t.error().debug(), "FrontiersNotFound(3@42)");
    EXPECT_FALSE(doc.inner().state->lock()->transaction_open);
    {
        auto state = doc.inner().state->lock();
        // Nothing was edited in this document, so empty frontiers match its history again.
        state->frontiers = Frontiers();  // repaired
    }
    {
        auto again = start_transaction(doc.inner());
        EXPECT_TRUE(again.has_value());
        held.lock.reset();  // released before the unfinished transaction commits
    }
    // The reopened transaction was destroyed at the end of the block above, so this also shows
    // that its release cleared the flag.
    EXPECT_FALSE(doc.inner().state->lock()->transaction_open);
}

TEST(Transactions, AutoCommitOnAReadOnlyDetachedDocumentOpensNothing) {
    VeskDoc doc = VeskDoc::make();
    doc.inner().detached = true;
    doc.start_auto_commit();
    // The auto-commit setting is remembered although no transaction could be opened, so the two
    // have to be checked separately.
    EXPECT_TRUE(doc.inner().auto_commit.load());
    EXPECT_FALSE(doc.inner().txn->lock()->has_value());
    auto t = start_transaction(doc.inner());
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().display(),
              "Transaction error (VeskDoc is in readonly detached mode. To make it writable in detached mode, call "
              "`set_detached_editing(true)`.)");
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    auto r = map_set(doc, m, "k", VeskValue(1));
    ASSERT_FALSE(r.has_value());
    // This kind comes from the fixture's edit(), which finds no transaction to record into; it is
    // not the error that start_transaction gave above.
    EXPECT_EQ(r.error().kind(), VeskError::Kind::AutoCommitNotStarted);
}

TEST(Transactions, RenewalChangesNothingWithoutAutoCommitOrWithATransactionOpen) {
    VeskDoc doc = VeskDoc::make();
    renew_transaction(doc.inner(), CommitSettings{});
    EXPECT_FALSE(doc.inner().txn->lock()->has_value());

    doc.start_auto_commit();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    CommitSettings carried;
    carried.commit_message = CommitMessage::make("ignored");
    renew_transaction(doc.inner(), carried);
    // The slot stays locked until the test ends. It is declared after doc, so it is unlocked
    // before the document is destroyed.
    auto slot = doc.inner().txn->lock();
    ASSERT_TRUE(slot->has_value());
    // The pending write is still there, so renewal kept the open transaction instead of replacing
    // it, and the carried message was not applied.
    EXPECT_EQ((*slot)->pending_ops.size(), 1u);
    EXPECT_FALSE((*slot)->commit_message);
}

TEST(Transactions, CommitOptionsReplaceOriginTimestampAndMessage) {
    Transaction t;
    t.origin = InternalString("old");
    CommitSettings s;
    s.timestamp = 5;
    s.commit_message = CommitMessage::make("m");
    // The settings give no origin, yet the earlier one is overwritten: the call replaces all three
    // options, not only those that were set.
    t.set_commit_options(s);
    EXPECT_EQ(t.origin, InternalString(""));
    EXPECT_EQ(t.timestamp, std::optional<std::int64_t>(5));
    EXPECT_EQ(*t.commit_message, "m");
}

TEST(Transactions, AReleasedUnfinishedTransactionCommits) {
    VeskDoc doc = VeskDoc::make();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    int blobs = 0;
    // The callback captures blobs by reference. The subscription is declared after it and is
    // therefore destroyed first.
    Subscription sub = doc.subscribe_local_update([&](const ByteVec&) {
        ++blobs;
        return true;
    });
    {
        // The caller owns this transaction, so the end of the block destroys it, and that is what
        // triggers the commit checked below.
        auto t = start_transaction(doc.inner());
        ASSERT_TRUE(t.has_value());
        ASSERT_TRUE(txn_apply_local_op(*t, m, RawOpContent(OpContent(MapKeySet{InternalString("k"), VeskValue(1)})),
                                       OpHint(OpHint::MapSet{VeskValue(1), InternalString("k")}), doc.inner())
                        .has_value());
    }
    // A version vector entry is one past the last counter, so a single op with counter 0 gives 1.
    EXPECT_EQ(doc.oplog_vv().get(doc.peer_id()), 1);
    EXPECT_EQ(blobs, 1);
    EXPECT_FALSE(doc.inner().state->lock()->transaction_open);
}

TEST(Transactions, AReleasedTransactionOfAGoneDocumentDoesNothing) {
    std::optional<Transaction> t;
    {
        VeskDoc doc = VeskDoc::make();
        const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
        auto opened = start_transaction(doc.inner());
        ASSERT_TRUE(opened.has_value());
        ASSERT_TRUE(txn_apply_local_op(*opened, m, RawOpContent(OpContent(MapKeySet{InternalString("k"), VeskValue(1)})),
                                       OpHint(OpHint::MapSet{VeskValue(1), InternalString("k")}), doc.inner())
                        .has_value());
        // Locals die in reverse order, so the moved-from object goes while doc still exists. The
        // edit has to travel with the move into t, which outlives the document.
        t.emplace(std::move(*opened));
    }
    // It holds an edit, but its document is gone: releasing it neither commits into
    // freed memory nor reports a failed commit.
    ASSERT_FALSE(t->is_empty());
    // The transaction refers to its document without keeping it alive, so the upgrade fails once
    // doc has gone out of scope.
    EXPECT_FALSE(static_cast<bool>(t->doc.upgrade()));
    // The capture has to start before the reset, since the release is where a failed commit would
    // be logged.
    ve_core::log::Capture capture;
    t.reset();
    for (const auto& r : capture.records()) EXPECT_LT(r.level, spdlog::level::warn) << r.message;
}

}  // namespace
}  // namespace vesk
