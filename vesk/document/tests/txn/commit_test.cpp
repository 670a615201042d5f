/*
 * Drives commits through whole documents and checks what they leave behind: stored changes with
 * their timestamps, Lamports and messages, delivered events, and local update blobs. Edits gather
 * in the open transaction of an auto-committing document until a commit moves them into the
 * history, which `change_at` reads back. Some tests call `commit_internal` instead, which returns
 * with the transaction slot locked and empty; that lock is released before `renew_transaction`
 * opens the next transaction. The last group replays update blobs on a second document and
 * compares the two.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "txn_fixture.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/encoding/block.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Returns a copy, made under the history lock, of the stored change that contains `id`. That
// change may begin earlier: once counter 1 is absorbed, asking for it yields the change whose id
// has counter 0. A failed lookup and an absent change both give nullopt.
std::optional<CrdtChange> change_at(VeskDoc& doc, ID id) {
    auto oplog = doc.inner().oplog->lock();
    auto at = (*oplog)->change_store_get_change(id);
    if (!at.has_value() || !at->has_value()) return std::nullopt;
    return (*at)->change.change();
}

TEST(Commit, AnEmptyCommitRecordsNothingButDeliversPendingEvents) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    int events = 0;
    int blobs = 0;
    Subscription e = doc.subscribe_root([&](const SubscriberEvent&) { ++events; });
    Subscription u = doc.subscribe_local_update([&](const ByteVec&) {
        ++blobs;
        return true;
    });
    // An event waits in the state (recorded by an earlier step, not yet delivered).
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    {
        // Takes the open transaction out of its slot so that it can be committed by hand. Moving
        // from the optional's content leaves the optional engaged, hence the explicit reset.
        auto slot = doc.inner().txn->lock();
        Transaction t = std::move(**slot);
        slot->reset();
        t.after_commit.reset();  // commit without delivering
        ASSERT_TRUE(commit_transaction(t, &doc.inner()).has_value());
    }
    EXPECT_EQ(events, 0);
    EXPECT_EQ(blobs, 0);
    const VersionVector vv = doc.oplog_vv();

    // The slot was emptied by hand above, so a new transaction has to be opened before `commit`
    // has an empty one to work on.
    doc.inner().auto_commit = true;
    txn::auto_commit_start(doc.inner());
    doc.commit();  // empty
    // The one event is the earlier map edit's, delivered late. That edit's blob is not made up
    // for, and the version stays where it was.
    EXPECT_EQ(events, 1);
    EXPECT_EQ(blobs, 0);
    EXPECT_EQ(doc.oplog_vv(), vv);
}

TEST(Commit, AnEmptyTransactionsMessageSurvivesCommitThenStopOnly) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    // The slot's lock lives only as long as this lambda, so it is free again when the commit
    // starts.
    auto set_message = [&] {
        auto slot = doc.inner().txn->lock();
        (*slot)->commit_message = CommitMessage::make("kept");
    };
    set_message();
    auto held = commit_internal(doc.inner(), CommitSettings{}, true);
    ASSERT_TRUE(held.lock != nullptr);
    // The result holds the lock on the transaction slot; it is given up before the next
    // transaction is opened with the carried settings.
    held.lock.reset();
    renew_transaction(doc.inner(), std::move(held.carried));
    {
        auto slot = doc.inner().txn->lock();
        ASSERT_TRUE(slot->has_value());
        ASSERT_TRUE((*slot)->commit_message);
        EXPECT_EQ(*(*slot)->commit_message, "kept");
    }
    doc.commit();  // commit-and-renew drops it
    auto slot = doc.inner().txn->lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_FALSE((*slot)->commit_message);
}

TEST(Commit, TimestampsNeverGoBackAndClampBelowZero) {
    // The document keeps reading this clock after `make`, as the later changes to `now` show, so
    // clock and entropy are declared first and outlive it. The scripted 5 becomes the peer id.
    ManualClock clock;
    ScriptedEntropy entropy({5});
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);

    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(1)).has_value());
    doc.commit();
    EXPECT_EQ(change_at(doc, ID{5, 0})->timestamp, 0);  // timestamps off, no stamped dependency

    doc.set_record_timestamp(true);
    clock.now = 5000;
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(2)).has_value());
    doc.commit();
    EXPECT_EQ(change_at(doc, ID{5, 1})->timestamp, 5000);

    clock.now = 10;  // the clock went back: the dependency's stamp holds
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(3)).has_value());
    doc.commit();
    // The larger of the clock and the dependency's stamp wins: max(10, 5000) = 5000.
    EXPECT_EQ(change_at(doc, ID{5, 2})->timestamp, 5000);

    // A clock before 1970 stamps 0.
    ScriptedEntropy e2({6});
    VeskDoc fresh = VeskDoc::make(clock, e2);
    fresh.start_auto_commit();
    fresh.set_record_timestamp(true);
    clock.now = -5;
    ASSERT_TRUE(map_set(fresh, root_of(fresh, "m", ContainerType::Map), "a", VeskValue(1)).has_value());
    fresh.commit();
    EXPECT_EQ(change_at(fresh, ID{6, 0})->timestamp, 0);
}

// A commit absorbed into the stored change before it leaves that change's stamp in
// force: the next commit's stamp never goes below the stored one and only that.
TEST(Commit, TheStampAfterAnAbsorbedCommitIsTheStoredChangesStamp) {
    ManualClock clock;
    ScriptedEntropy entropy({5});
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    doc.set_record_timestamp(true);
    // Commits less than this interval apart can share one stored change; the two below are 50
    // apart.
    doc.set_change_merge_interval(1000);
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);

    clock.now = 100;
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(1)).has_value());
    doc.commit();
    clock.now = 150;
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(2)).has_value());
    doc.commit();
    ASSERT_EQ(change_at(doc, ID{5, 1})->id, (ID{5, 0}));  // absorbed
    // Absorption keeps the first stamp: the op committed at 150 now belongs to a change stamped
    // 100.
    EXPECT_EQ(change_at(doc, ID{5, 1})->timestamp, 100);

    // An explicit stamp between the two, on a change of its own (a message keeps it apart).
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(3)).has_value());
    CommitSettings settings;
    // 120 lies between the stored stamp 100 and the absorbed commit's time 150. If the absorbed
    // time counted as the lower bound, the result would be 150 instead of 120.
    settings.timestamp = 120;
    settings.commit_message = CommitMessage::make("apart");
    doc.commit_with(settings);
    ASSERT_EQ(change_at(doc, ID{5, 2})->id, (ID{5, 2}));
    EXPECT_EQ(change_at(doc, ID{5, 2})->timestamp, 120);

    // Below the stored stamp: the stored stamp holds.
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(4)).has_value());
    // The request for 7 is raised to the previous change's stamp, max(7, 120) = 120. An explicit
    // timestamp gets no exemption from the rule.
    settings.timestamp = 7;
    settings.commit_message = CommitMessage::make("again");
    doc.commit_with(settings);
    EXPECT_EQ(change_at(doc, ID{5, 3})->timestamp, 120);
}

// A change's Lamport is one past the largest of its base: after the document's own
// commits (the usual start) and after a peer's longer history was merged in.
TEST(Commit, EachChangesLamportFollowsItsBase) {
    ManualClock clock;
    ScriptedEntropy ea({5}), eb({6});
    VeskDoc a = VeskDoc::make(clock, ea);
    VeskDoc b = VeskDoc::make(clock, eb);
    a.start_auto_commit();
    b.start_auto_commit();
    // A stored change may span several commits, so an op's Lamport is the change's own plus the
    // op's offset in it: counter 2 in a change starting at counter 0 with Lamport 0 gives 2. An
    // absent change gives -1, which no expectation here accepts.
    const auto lamport_of = [](VeskDoc& doc, ID id) -> std::int64_t {
        const std::optional<CrdtChange> c = change_at(doc, id);
        if (!c.has_value()) return -1;
        return std::int64_t{c->lamport} + (id.counter - c->id.counter);
    };
    const ContainerIdx ma = root_of(a, "m", ContainerType::Map);
    const ContainerIdx mb = root_of(b, "m", ContainerType::Map);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(map_set(a, ma, "a", VeskValue(k)).has_value());
        a.commit();
    }
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(map_set(b, mb, "b", VeskValue(k)).has_value());
        b.commit();
    }
    // Without foreign history, Lamports and counters run side by side: 0, 1, 2.
    for (Counter c = 0; c < 3; ++c) EXPECT_EQ(lamport_of(a, ID{5, c}), c);
    ASSERT_TRUE(a.import(*b.export_(ExportMode::all_updates())).has_value());
    ASSERT_TRUE(map_set(a, ma, "a", VeskValue(3)).has_value());
    a.commit();
    // The peer's ten ops used Lamports 0 to 9, so the next local op gets 10 although its counter
    // is only 3.
    EXPECT_EQ(lamport_of(a, ID{5, 3}), 10);
    ASSERT_TRUE(map_set(a, ma, "a", VeskValue(4)).has_value());
    a.commit();
    EXPECT_EQ(lamport_of(a, ID{5, 4}), 11);
    // The peer, having taken these, continues past them too.
    ASSERT_TRUE(b.import(*a.export_(ExportMode::all_updates())).has_value());
    ASSERT_TRUE(map_set(b, mb, "b", VeskValue(10)).has_value());
    b.commit();
    // The merged history now ends at Lamport 11, so the peer's op at counter 10 gets 12.
    EXPECT_EQ(lamport_of(b, ID{6, 10}), 12);
}

// One document committed by commit-and-renew (the transaction reopens where it
// stands), the other by commit-then-stop and a freshly opened transaction: the same
// edits give the same history, snapshot, events and update blobs, through absorbed
// and separate changes, stamps below the stored one, origins, empty commits, a new
// peer, a merged peer's history and detached editing.
TEST(Commit, RenewingInPlaceMatchesCommittingThenReopening) {
    // A separate peer whose exported history both runs import, so that they merge exactly the same
    // bytes.
    ScriptedEntropy remote_entropy({77});
    ManualClock remote_clock;
    VeskDoc remote = VeskDoc::make(remote_clock, remote_entropy);
    remote.start_auto_commit();
    ASSERT_TRUE(map_set(remote, root_of(remote, "m", ContainerType::Map), "r", VeskValue(1)).has_value());
    remote.commit();
    const ByteVec remote_updates = *remote.export_(ExportMode::all_updates());

    // Each run has its own clock and the same scripted entropy, so both draw the same peer ids and
    // their output can be compared byte for byte. `doc` is built from `clock` and `entropy` and
    // must stay declared after them.
    struct Run {
        ManualClock clock;
        ScriptedEntropy entropy{{5, 9, 13}};
        VeskDoc doc = VeskDoc::make(clock, entropy);
        std::vector<std::string> events;
        std::vector<ByteVec> blobs;
    };
    // The ids are sorted first, so two heads give the same text whatever order the frontier lists
    // them in.
    const auto ids_text = [](const Frontiers& f) {
        std::vector<ID> ids = f.ids();
        std::sort(ids.begin(), ids.end());
        std::string out;
        for (ID id : ids) out += std::to_string(id.peer) + "@" + std::to_string(id.counter) + " ";
        return out;
    };
    // Plays one fixed sequence of edits; the `commit` argument is the only thing that differs
    // between the runs.
    const auto script = [&](Run& r, const std::function<void(VeskDoc&, CommitSettings)>& commit) {
        VeskDoc& doc = r.doc;
        Subscription e = doc.subscribe_root([&](const SubscriberEvent& ev) {
            r.events.push_back(ids_text(ev.batch->from) + "-> " + ids_text(ev.batch->to) +
                               std::string(ev.batch->origin.as_str()) + " " + std::to_string(ev.events.size()));
        });
        Subscription u = doc.subscribe_local_update([&](const ByteVec& b) {
            r.blobs.push_back(b);
            return true;
        });
        doc.start_auto_commit();
        doc.set_record_timestamp(true);
        doc.set_change_merge_interval(100);
        const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
        const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
        std::uint32_t len = 0;
        // Appends at the tracked end of the text. `len` grows by Unicode scalars, not bytes.
        const auto type = [&](const char* s) {
            ASSERT_TRUE(type_text(doc, t, len, s).has_value());
            len += scalars(s);
        };
        const auto with = [](std::optional<std::int64_t> ts, const char* msg, const char* origin) {
            CommitSettings c;
            c.timestamp = ts;
            if (msg != nullptr) c.commit_message = CommitMessage::make(msg);
            if (origin != nullptr) c.origin = InternalString(origin);
            return c;
        };
        r.clock.now = 1000;
        type("ab");
        commit(doc, {});
        r.clock.now = 1050;  // absorbed into the change before
        type("c");
        commit(doc, {});
        // Earlier than the last commit's 1050 but later than the stored stamp: "c" was absorbed
        // into the change stamped 1000, so 1040 is kept.
        r.clock.now = 1040;
        type("d");
        commit(doc, with(std::nullopt, "note", nullptr));
        r.clock.now = 2000;
        ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
        commit(doc, with(7, nullptr, nullptr));  // below the stored stamp
        type("e");
        commit(doc, with(std::nullopt, nullptr, "sync"));
        commit(doc, with(std::nullopt, "empty", "x"));  // nothing to commit
        r.clock.now = 3000;
        type("f");
        commit(doc, {});
        // Later edits come from a new peer, whose counters start afresh beside the first peer's
        // history.
        doc.renew_peer_id();
        type("g");
        commit(doc, {});
        ASSERT_TRUE(doc.import(ByteSpan(remote_updates)).has_value());  // two heads
        type("h");
        commit(doc, {});
        // Remembers the version just before "i", so that the checkout further down lands behind
        // the latest one.
        const Frontiers before = doc.oplog_frontiers();
        type("i");
        commit(doc, {});
        // Turned on before the checkout so that "j" can be typed into the older version. It goes
        // in at position 0 without updating `len`, which no later step uses.
        doc.set_detached_editing(true);
        ASSERT_TRUE(doc.checkout(before).has_value());
        ASSERT_TRUE(type_text(doc, t, 0, "j").has_value());
        commit(doc, {});
        // Back to the latest version, which makes the last map edit an ordinary attached one.
        ASSERT_TRUE(doc.attach().has_value());
        ASSERT_TRUE(map_set(doc, m, "k", VeskValue(2)).has_value());
        commit(doc, {});
    };

    Run in_place;
    Run reopened;
    script(in_place, [](VeskDoc& doc, CommitSettings s) { doc.commit_with(std::move(s)); });
    script(reopened, [](VeskDoc& doc, CommitSettings s) {
        CommitResult held = commit_internal(doc.inner(), std::move(s), true);
        // The slot has to be unlocked before the fresh transaction can be put in it.
        held.lock.reset();
        renew_transaction(doc.inner(), std::nullopt);  // commit-and-renew drops carried settings
    });
    // Guards the comparisons that follow: two runs that recorded nothing would also be equal. The
    // script makes eleven commits that hold edits.
    EXPECT_GE(in_place.blobs.size(), 10u);
    EXPECT_EQ(in_place.blobs, reopened.blobs);
    EXPECT_EQ(in_place.events, reopened.events);
    EXPECT_EQ(*in_place.doc.export_(ExportMode::all_updates()), *reopened.doc.export_(ExportMode::all_updates()));
    EXPECT_EQ(*in_place.doc.export_(ExportMode::snapshot()), *reopened.doc.export_(ExportMode::snapshot()));
    // The stamps the run set, as both stored them.
    const PeerID p = 5;
    // "ab" and "c" fill counters 0 to 2, "d" is 3 and the map edit is 4. That edit asked for stamp
    // 7 and was raised to 1040.
    EXPECT_EQ(change_at(in_place.doc, ID{p, 2})->timestamp, 1000);  // absorbed
    EXPECT_EQ(change_at(in_place.doc, ID{p, 3})->timestamp, 1040);
    EXPECT_EQ(change_at(in_place.doc, ID{p, 4})->timestamp, 1040);
}

TEST(Commit, APreCommitSubscriberSetsTheStoredMessage) {
    ScriptedEntropy entropy({5});
    ManualClock clock;
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    std::string seen_message;
    std::string seen_origin;
    std::int64_t seen_len = 0;
    // The notice is read before it is edited, so the original message is seen here while the
    // replacement is what gets stored.
    Subscription sub = doc.subscribe_pre_commit([&](const PreCommitNotice& n) {
        seen_message = n.change.message ? *n.change.message : "";
        seen_origin = n.origin;
        seen_len = n.change.len;
        n.edits->set_message("from subscriber");
        return true;
    });
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    ASSERT_TRUE(type_text(doc, t, 0, "abc").has_value());
    CommitSettings s;
    s.commit_message = CommitMessage::make("original");
    s.origin = InternalString("tool");
    doc.commit_with(s);
    EXPECT_EQ(seen_message, "original");
    EXPECT_EQ(seen_origin, "tool");
    // The length counts ops, one for each typed character, not edits or commits.
    EXPECT_EQ(seen_len, 3);
    EXPECT_EQ(*change_at(doc, ID{5, 0})->commit_msg, "from subscriber");
}

TEST(Commit, APreCommitSubscriberThatWritesStopsOnTheLockOrder) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    // Editing from inside the callback takes locks while the commit still holds its own. The lock
    // order is checked at run time, so this throws out of `commit` instead of hanging.
    Subscription sub = doc.subscribe_pre_commit([&](const PreCommitNotice&) {
        (void)map_set(doc, m, "again", VeskValue(1));
        return true;
    });
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue(1)).has_value());
    try {
        doc.commit();
        ADD_FAILURE() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("Locking order violation"), std::string::npos) << e.what();
    }
}

TEST(Commit, TheFirstCommitOfAPeerIsAnnouncedOnce) {
    ScriptedEntropy entropy({5});
    ManualClock clock;
    VeskDoc doc = VeskDoc::make(clock, entropy);
    doc.start_auto_commit();
    std::vector<PeerID> seen;
    Subscription sub = doc.subscribe_first_commit([&](const PeerID& p) {
        seen.push_back(p);
        return true;
    });
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(1)).has_value());
    doc.commit();
    ASSERT_TRUE(map_set(doc, m, "a", VeskValue(2)).has_value());
    doc.commit();
    // Two commits by the same peer, one call: the announcement belongs to the peer's first change,
    // not to each commit.
    EXPECT_EQ(seen, std::vector<PeerID>{5});
}

TEST(Commit, EditsMadeByAnEventSubscriberAreCommittedBeforeTheLockIsHandedBack) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    const ContainerIdx a = root_of(doc, "a", ContainerType::Map);
    const ContainerIdx b = root_of(doc, "b", ContainerType::Map);
    int echoes = 0;
    // The subscription covers only container `a`, so the echo written to `b` does not call it
    // again; the counter limits the echo to the first event as well.
    Subscription sub = doc.subscribe(ContainerID::root(InternalString("a"), ContainerType::Map), [&](const SubscriberEvent&) {
        if (echoes++ == 0) {
            ASSERT_TRUE(map_set(doc, b, "echo", VeskValue(1)).has_value());
        }
    });
    ASSERT_TRUE(map_set(doc, a, "k", VeskValue(1)).has_value());
    auto held = commit_internal(doc.inner(), CommitSettings{}, true);
    ASSERT_TRUE(held.lock != nullptr);
    // The slot comes back locked and empty: the transaction that held the echo has been committed
    // too, not left open.
    EXPECT_FALSE((*held.lock)->has_value());
    // Each map edit takes one counter, so 2 means that the original edit and the echo are both
    // recorded.
    EXPECT_EQ(doc.oplog_vv().get(doc.peer_id()), 2);  // both changes are in the history
    held.lock.reset();
}

TEST(Commit, AnEmptyCommitCarriesItsSettings) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    CommitSettings s;
    s.origin = InternalString("o");
    s.timestamp = 9;
    {
        // The options are set on the open transaction, while `commit_internal` below gets default
        // settings. What is carried therefore has to come from the transaction itself.
        auto slot = doc.inner().txn->lock();
        (*slot)->set_commit_options(s);
    }
    auto held = commit_internal(doc.inner(), CommitSettings{}, true);
    ASSERT_TRUE(held.carried.has_value());
    EXPECT_EQ(held.carried->origin, std::optional<InternalString>(InternalString("o")));
    EXPECT_EQ(held.carried->timestamp, std::optional<std::int64_t>(9));
    held.lock.reset();
}

// --- local updates ---

// Imports an update blob into `doc` as the import path will: header, change blocks,
// history import, then the diff of the new version applied to the state.
void import_update(VeskDoc& doc, const ByteVec& blob) {
    // Asserting in a void helper returns from it without stopping the caller, so a malformed blob
    // shows up as a failure here and again in the comparisons afterwards.
    ASSERT_GE(blob.size(), 22u);
    ASSERT_EQ(std::string(blob.begin(), blob.begin() + 4), "vesk");
    ASSERT_EQ(blob[20], 0);
    ASSERT_EQ(blob[21], 4);
    // The checksum covers everything from byte 20 on, including the two bytes checked above, and
    // is stored in bytes 16 to 19, lowest byte first.
    const std::uint32_t sum = xxhash32(ByteSpan(blob.data() + 20, blob.size() - 20));
    ASSERT_EQ(sum, std::uint32_t{blob[16]} | std::uint32_t{blob[17]} << 8 | std::uint32_t{blob[18]} << 16 |
                       std::uint32_t{blob[19]} << 24);
    ByteSpan body(blob.data() + 22, blob.size() - 22);
    std::vector<CrdtChange> changes;
    while (!body.empty()) {
        // Each block is preceded by its length as a varint. Reading it advances `body` past the
        // prefix, so `body` then starts at the block itself.
        auto len = read_uleb128(body);
        ASSERT_TRUE(len.has_value());
        // Checked before slicing: `first` and `subspan` have undefined behaviour when the count
        // exceeds the span.
        ASSERT_LE(*len, body.size());
        BlockBytes block(SharedBytes::copy_of(body.first(static_cast<std::size_t>(*len))));
        body = body.subspan(static_cast<std::size_t>(*len));
        // Decoding goes through the receiving document's own arena, because the container indices
        // used afterwards must be that document's.
        auto decoded = decode_change_block(block, *doc.inner().arena);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        for (CrdtChange& c : *decoded) changes.push_back(std::move(c));
    }
    DocInner& d = doc.inner();
    auto oplog_guard = d.oplog->lock();
    OpLog& oplog = **oplog_guard;
    // The starting version has to be read before the import moves it; otherwise the diff would run
    // from the new version to itself and be empty.
    const VersionVector from_vv = oplog.vv();
    const Frontiers from = oplog.frontiers();
    ASSERT_TRUE(oplog.import_changes(std::move(changes)).has_value());
    DiffCalculator calc(RetainMode::Once);
    auto diff = calc.diff_calc_checkout(oplog, from_vv, from, oplog.vv(), oplog.frontiers());
    ASSERT_TRUE(diff.has_value()) << diff.error().display();
    StateDiff step;
    step.version_after = oplog.frontiers();
    step.trigger = EventTrigger::Import;
    for (ContainerDiffEntry& e : diff->entries) {
        // Entries without a diff bring nothing to apply and are left out of the step.
        if (!e.diff.has_value()) continue;
        step.containers.push_back(ContainerStateDiff{e.idx, std::move(*e.diff), e.recreated, e.mode});
    }
    // The history lock is still held here, so the state is locked second and the history cannot
    // move before the diff is applied.
    auto state = d.state->lock();
    ASSERT_TRUE(state->apply_diff(std::move(step), diff->mode).has_value());
}

TEST(LocalUpdates, EveryCommitsBlobRebuildsTheDocumentElsewhere) {
    VeskDoc doc = VeskDoc::make();
    // The replica never starts auto commit, so no transaction is open on it while blobs are
    // applied.
    VeskDoc replica = VeskDoc::make();
    doc.start_auto_commit();
    std::vector<ByteVec> blobs;
    Subscription sub = doc.subscribe_local_update([&](const ByteVec& b) {
        blobs.push_back(b);
        return true;
    });
    const PeerID p = doc.peer_id();
    const ContainerIdx t = root_of(doc, "t", ContainerType::Text);
    const ContainerIdx l = root_of(doc, "l", ContainerType::List);
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    ASSERT_TRUE(type_text(doc, t, 0, "hello").has_value());
    ASSERT_TRUE(list_insert(doc, l, 0, {VeskValue(1), VeskValue(2), VeskValue(3)}).has_value());
    doc.commit();
    // "hello" took counters 0 to 4, so the two characters from position 1 begin at counter 1.
    // Removing them leaves "hlo".
    ASSERT_TRUE(delete_text(doc, t, 1, 2, ID{p, 1}).has_value());
    ASSERT_TRUE(map_set(doc, m, "k", VeskValue::string("v")).has_value());
    // The list items follow the text with counters 5 to 7, so the first one has id 5.
    ASSERT_TRUE(list_delete(doc, l, 0, 1, ID{p, 5}).has_value());
    doc.commit();
    ASSERT_TRUE(type_text(doc, t, 3, " world").has_value());
    doc.commit();
    ASSERT_EQ(blobs.size(), 3u);
    // Applied in commit order, since each blob builds on the changes in the ones before it.
    for (const ByteVec& b : blobs) import_update(replica, b);

    // Container indices belong to one document's arena, so the replica's are looked up anew and
    // not borrowed from `doc`.
    const ContainerIdx rt = root_of(replica, "t", ContainerType::Text);
    const ContainerIdx rl = root_of(replica, "l", ContainerType::List);
    const ContainerIdx rm = root_of(replica, "m", ContainerType::Map);
    EXPECT_EQ(value_of(doc, t), VeskValue::string("hlo world"));
    EXPECT_EQ(value_of(replica, rt), value_of(doc, t));
    EXPECT_EQ(value_of(replica, rl), value_of(doc, l));
    EXPECT_EQ(value_of(replica, rm), value_of(doc, m));
    EXPECT_EQ(replica.oplog_vv(), doc.oplog_vv());
}

TEST(LocalUpdates, ASubscriberAnsweringFalseIsRemoved) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    int calls = 0;
    Subscription sub = doc.subscribe_local_update([&](const ByteVec&) {
        ++calls;
        return false;
    });
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    // The first commit gets the answer false; the second shows that the subscriber is no longer
    // called.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(map_set(doc, m, "k", VeskValue(i)).has_value());
        doc.commit();
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(sub.is_active());
}

TEST(LocalUpdates, NoBlobIsBuiltWithoutSubscribers) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    const ContainerIdx m = root_of(doc, "m", ContainerType::Map);
    // The count takes no document argument, so only its difference across the commits is
    // meaningful, not its absolute value.
    const std::uint64_t before = local_update_encode_count();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(map_set(doc, m, "k", VeskValue(i)).has_value());
        doc.commit();
    }
    EXPECT_EQ(local_update_encode_count(), before);
}

}  // namespace
}  // namespace vesk
