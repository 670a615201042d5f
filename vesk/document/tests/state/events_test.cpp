/*
 * Drives a document state through start_recording, pre_txn, record_diff and take_events and checks
 * the events that come out. Recorded steps that share origin and trigger are folded into one event
 * holding one net diff per container; pre_txn closes the pending batch when either is about to
 * change, and take_events closes what is still open. Successive events chain, each starting at the
 * version where the one before it ended. Steps are built by hand, so a test must keep the origin
 * and trigger of its steps in line with its latest pre_txn call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state_fixture.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using testing::StateFixture;

// Makes a map delta with a single entry. The lamport and peer travel with the value because
// folding two writes to the same key compares them. Mind the order: this helper takes lamport
// before peer, while IdLp is filled peer first.
ResolvedMapDelta key(const char* k, std::int64_t v, Lamport lamport, PeerID peer) {
    ResolvedMapDelta d;
    d.updated.emplace(InternalString(k), ResolvedMapValue{ValueOrChild(VeskValue(v)), IdLp{peer, lamport}});
    return d;
}

// Wraps one container diff as a step that ends at counter `version` of peer 1, which becomes the
// `to` of the event if it is the last step of its batch. The default origin and trigger let tests
// with a single batch skip pre_txn.
StateDiff event_step(Counter version, ContainerIdx idx, EventDiff diff, const char* origin = "a",
                     EventTrigger trigger = EventTrigger::Local) {
    StateDiff s;
    s.version_after = Frontiers(ID{1, version});
    s.containers.push_back(ContainerStateDiff{idx, DiffForm(std::move(diff)), false, DiffMode::Linear});
    s.origin = InternalString(origin);
    s.trigger = trigger;
    return s;
}

TEST(EventBatches, NothingRecordedMakesNoEvent) {
    StateFixture f;
    f.state.start_recording(Frontiers(ID{1, 0}));
    EXPECT_TRUE(f.state.take_events().empty());
    // The start is a non-empty frontier, so this shows that taking nothing leaves the batch start
    // where recording began.
    EXPECT_EQ(f.state.batch_start(), Frontiers(ID{1, 0}));
}

TEST(EventBatches, OriginChangeClosesTheBatchAndEventsChain) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    f.state.start_recording(Frontiers());
    f.state.pre_txn(InternalString("a"), EventTrigger::Local);
    f.state.record_diff(event_step(0, m, key("x", 1, 1, 1)));
    f.state.record_diff(event_step(1, m, key("y", 2, 2, 1)));
    // The new origin closes the first batch at once, before any step of "b" exists, which is why
    // one event is already visible on the next line.
    f.state.pre_txn(InternalString("b"), EventTrigger::Local);
    ASSERT_EQ(f.state.events().size(), 1u);
    f.state.record_diff(event_step(2, m, key("z", 3, 3, 1), "b"));
    // Taking also closes the "b" batch that is still open, giving the second event.
    auto events = f.state.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].origin, InternalString("a"));
    EXPECT_EQ(events[0].from, Frontiers());
    EXPECT_EQ(events[0].to, Frontiers(ID{1, 1}));
    ASSERT_EQ(events[0].containers.size(), 1u);
    // Steps 0 and 1 wrote different keys, so both entries survive the fold and the event ends at
    // counter 1.
    EXPECT_EQ(events[0].containers[0].diff.as_map()->updated.size(), 2u);
    EXPECT_EQ(events[1].from, events[0].to);
    EXPECT_EQ(events[1].to, Frontiers(ID{1, 2}));
}

TEST(EventBatches, EachBatchCarriesOnlyItsOwnSteps) {
    // Counter increments per batch; a batch is closed by taking the events, or by a
    // step of another origin when `closed_by_origin`.
    struct Batch {
        std::vector<double> increments;
        bool closed_by_origin;
    };
    // Expected sums are 7, 8, 48 for the first case, 1, 4, 3 for the second and 5, 5, 14 for the
    // third, whose empty batch gives no event. A step leaking into a neighbouring batch would
    // change a sum.
    const std::vector<std::vector<Batch>> cases = {
        {{{1, 2, 4}, false}, {{8}, false}, {{16, 32}, false}},
        {{{1}, true}, {{2, 2}, true}, {{3}, false}},
        {{{1, 1, 1, 1, 1}, false}, {{}, false}, {{5}, true}, {{7, 7}, false}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        StateFixture f;
        const ContainerIdx counter = f.root("c", ContainerType::Counter);
        f.state.start_recording(Frontiers());
        Counter version = 0;
        std::vector<double> want;
        std::vector<DocEvent> got;
        for (std::size_t b = 0; b < cases[c].size(); ++b) {
            const Batch& batch = cases[c][b];
            // Each batch gets its own origin, so a batch left open is closed by the pre_txn of the
            // next one.
            const std::string origin = "o" + std::to_string(b);
            f.state.pre_txn(InternalString(origin), EventTrigger::Local);
            for (double inc : batch.increments) {
                // The version keeps counting across the batches of a case, as the events must form
                // one continuous chain.
                f.state.record_diff(event_step(version++, counter, EventDiff::counter(inc), origin.c_str()));
            }
            if (!batch.increments.empty()) {
                double sum = 0;
                for (double inc : batch.increments) sum += inc;
                want.push_back(sum);
            }
            if (!batch.closed_by_origin) {
                for (DocEvent& e : f.state.take_events()) got.push_back(std::move(e));
            }
        }
        // Needed for a case whose last batch is marked closed_by_origin, since no later pre_txn
        // would close it. The present cases all end with a batch taken inside the loop, so nothing
        // is added here.
        for (DocEvent& e : f.state.take_events()) got.push_back(std::move(e));
        ASSERT_EQ(got.size(), want.size()) << c;
        for (std::size_t e = 0; e < got.size(); ++e) {
            ASSERT_EQ(got[e].containers.size(), 1u) << c << " " << e;
            EXPECT_EQ(*got[e].containers[0].diff.as_counter(), want[e]) << c << " " << e;
            if (e > 0) {
                // The chain must hold both across separate takes and across batches closed by
                // origin.
                EXPECT_EQ(got[e].from, got[e - 1].to) << c << " " << e;
            }
        }
        EXPECT_TRUE(f.state.recorded().empty()) << c;
    }
}

TEST(EventBatches, TriggerChangeWithSameOriginClosesTheBatch) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    f.state.start_recording(Frontiers());
    f.state.record_diff(event_step(0, m, key("x", 1, 1, 1)));
    // The origin is still "a"; the different trigger alone has to end the batch.
    f.state.pre_txn(InternalString("a"), EventTrigger::Import);
    EXPECT_EQ(f.state.events().size(), 1u);
    f.state.pre_txn(InternalString("a"), EventTrigger::Local);  // nothing recorded: no event
    EXPECT_EQ(f.state.events().size(), 1u);
}

TEST(EventBatches, RecordingWithoutClosingOnTriggerChangeIsAnInternalFault) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    f.state.start_recording(Frontiers());
    f.state.record_diff(event_step(0, m, key("x", 1, 1, 1)));
    try {
        // The pending step is Local and this one is Import, with no pre_txn between them to close
        // the batch, so the call must throw instead of mixing the two.
        f.state.record_diff(event_step(1, m, key("x", 1, 2, 1), "a", EventTrigger::Import));
        FAIL() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "should call pre_txn before record_diff");
    }
}

TEST(EventBatches, NetChangePerContainer) {
    StateFixture f;
    const ContainerIdx c = f.root("c", ContainerType::Counter);
    const ContainerIdx m = f.root("m", ContainerType::Map);
    f.state.start_recording(Frontiers());
    // Folds to 1 + 2 + 4 = 7.
    for (double v : {1.0, 2.0, 4.0}) f.state.record_diff(event_step(0, c, EventDiff::counter(v)));
    f.state.record_diff(event_step(1, m, key("k", 1, 5, 1)));
    f.state.record_diff(event_step(2, m, key("k", 2, 5, 1)));  // tie: the first stays
    f.state.record_diff(event_step(3, m, key("j", 1, 5, 1)));
    // Lamport 6 from peer 0 beats lamport 5 from peer 1, so the lamport is compared before the
    // peer.
    f.state.record_diff(event_step(4, m, key("j", 2, 6, 0)));  // greater lamport wins
    auto events = f.state.take_events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].containers.size(), 2u);
    for (const auto& ce : events[0].containers) {
        if (ce.idx == c) {
            EXPECT_EQ(*ce.diff.as_counter(), 7.0);
        } else {
            const auto& u = ce.diff.as_map()->updated;
            EXPECT_EQ(std::get<VeskValue>(*u.at(InternalString("k")).value), VeskValue(1));
            EXPECT_EQ(std::get<VeskValue>(*u.at(InternalString("j")).value), VeskValue(2));
        }
    }
}

TEST(EventBatches, ManyContainersInterleavedFoldPerContainerInIndexOrder) {
    StateFixture f;
    std::vector<ContainerIdx> counters;
    for (int i = 0; i < 40; ++i) counters.push_back(f.root(("c" + std::to_string(i)).c_str(), ContainerType::Counter));
    f.state.start_recording(Frontiers());
    Counter version = 0;
    // Later containers first, each twice with other containers between its steps.
    for (double amount : {1.0, 2.0}) {
        for (auto it = counters.rbegin(); it != counters.rend(); ++it) {
            // The amount depends on the container's index, so steps folded into the wrong
            // container would show. Index 4, for example, gets 5 and then 10, which is the
            // expected 3 * 5 = 15.
            f.state.record_diff(event_step(version++, *it, EventDiff::counter(amount * static_cast<double>(it->to_index() + 1))));
        }
    }
    auto events = f.state.take_events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].containers.size(), counters.size());
    for (std::size_t i = 0; i < counters.size(); ++i) {
        const ContainerEvent& ce = events[0].containers[i];
        // Steps were recorded from the last container to the first, yet the event lists them in
        // the order they were registered.
        EXPECT_EQ(ce.idx, counters[i]);
        EXPECT_EQ(*ce.diff.as_counter(), 3.0 * static_cast<double>(counters[i].to_index() + 1));
        EXPECT_EQ(ce.path.size(), 1u);
    }
}

TEST(EventBatches, ContainersWithoutPathAreLeftOut) {
    StateFixture f;
    // This id gets an index but is never attached to a parent, so no path to it can be built.
    const ContainerIdx orphan = f.idx_of(ContainerID::normal(9, 9, ContainerType::Counter));
    f.state.start_recording(Frontiers());
    f.state.record_diff(event_step(0, orphan, EventDiff::counter(1)));
    auto events = f.state.take_events();
    // The event itself is still produced; just the container entry is dropped.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].containers.empty());
}

TEST(EventBatches, ShallowerContainersComeFirst) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    const ContainerIdx inner = f.map_child(m, "in", ContainerType::Map);
    const ContainerIdx second_root = f.root("z", ContainerType::Map);
    f.state.start_recording(Frontiers());
    // The inner map is recorded first and registered before the second root, so neither order
    // would put it last; its depth must. The two roots, equal in depth, then follow index order
    // although m was recorded after z.
    f.state.record_diff(event_step(0, inner, key("x", 1, 9, 1)));
    f.state.record_diff(event_step(1, second_root, key("x", 1, 9, 1)));
    f.state.record_diff(event_step(2, m, key("y", 1, 9, 1)));
    auto events = f.state.take_events();
    ASSERT_EQ(events[0].containers.size(), 3u);
    EXPECT_EQ(events[0].containers[0].idx, m);
    EXPECT_EQ(events[0].containers[1].idx, second_root);
    EXPECT_EQ(events[0].containers[2].idx, inner);
    EXPECT_EQ(events[0].containers[2].path.size(), 2u);
    EXPECT_FALSE(events[0].containers[2].kind_unknown);
}

TEST(EventBatches, RecordingOffKeepsNothing) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    // Recording has not been started, so this step is dropped, and the pre_txn below has no batch
    // to close.
    f.state.record_diff(event_step(0, m, key("x", 1, 1, 1)));
    f.state.pre_txn(InternalString("b"), EventTrigger::Import);
    EXPECT_TRUE(f.state.recorded().empty());
    EXPECT_TRUE(f.state.take_events().empty());
    f.state.start_recording(Frontiers());
    f.state.record_diff(event_step(0, m, key("x", 1, 1, 1)));
    // Stopping discards the pending step; it does not turn it into an event.
    f.state.stop_recording();
    EXPECT_TRUE(f.state.recorded().empty());
    EXPECT_TRUE(f.state.events().empty());
}

TEST(EventBatches, MismatchedKindsInOneBatchAreAnInternalFault) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    f.state.start_recording(Frontiers());
    f.state.record_diff(event_step(0, m, key("x", 1, 1, 1)));
    f.state.record_diff(event_step(1, m, EventDiff::counter(1)));
    // The second record_diff stands outside the try, so the clash must surface when the batch is
    // folded, not while the step is being recorded.
    try {
        (void)f.state.take_events();
        FAIL() << "no stop";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "event diff kinds differ");
    }
}

}  // namespace
}  // namespace vesk
