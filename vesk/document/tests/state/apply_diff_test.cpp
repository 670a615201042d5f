/*
 * Drives apply_diff on a document state and checks two rules: a refused step leaves the state as
 * it was, and an accepted step changes its containers and, while recording is on, reports the
 * resulting events as one recorded step. Small builders turn raw diffs into entries and entries
 * into a step with a version, an origin and a trigger. For refusals, a snapshot taken before the
 * call is compared with one taken after it. For events, recording is switched on before the step
 * and the recorded list is read afterwards, entry by entry.
 */
#include <gtest/gtest.h>

#include "state_fixture.hpp"
#include "ve_core/log.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

using testing::StateFixture;

// Entries go in as raw diffs, not marked as brought back. The test on new children shows
// apply_diff adding an entry with that mark itself.
ContainerStateDiff raw(ContainerIdx idx, ContainerDiff d, DiffMode mode = DiffMode::Import) {
    return ContainerStateDiff{idx, DiffForm(std::move(d)), false, mode};
}

ContainerDiff map_set(const char* key, VeskValue v, Lamport lamp = 100, PeerID peer = 2) {
    MapRawDiff d;
    d.set(InternalString(key), MapValue{std::move(v), peer, lamp});
    return ContainerDiff(std::move(d));
}

// Keeps n items and deletes the one after them, so it fits only a list of at least n + 1 items.
// The tests use n = 5 as the diff that cannot fit, since their lists hold three items at the most.
ContainerDiff list_retain(std::uint64_t n) {
    ListRawDelta d;
    d.push_retain(n);
    d.push_delete(1);
    return ContainerDiff(std::move(d));
}

// The delta carries a range of positions in the arena's value table, not the values themselves. A
// caller must allocate the values first; a range beyond the table gives a diff that is refused.
ContainerDiff list_insert(SliceRange range, IdFull id) {
    ListRawDelta d;
    d.push_insert(range, id);
    return ContainerDiff(std::move(d));
}

// The version becomes the state's frontiers once the step is applied. The trigger is separate from
// the DiffMode given to apply_diff, so a checkout test sets both.
StateDiff step(ID version, std::vector<ContainerStateDiff> entries, EventTrigger trigger = EventTrigger::Import,
               const char* origin = "peer") {
    StateDiff s;
    s.version_after = Frontiers(version);
    s.containers = std::move(entries);
    s.origin = InternalString(origin);
    s.trigger = trigger;
    return s;
}

// Everything a refused step must leave as it was.
struct Snapshot {
    SharedBytes saved;
    Frontiers frontiers;
    // The dead-container cache and the recorded steps are held as sizes, so the comparison sees
    // them grow or shrink.
    std::size_t cache = 0;
    std::size_t recorded = 0;
};

Snapshot snapshot(StateFixture& f) {
    // The export reads only the key-value store, so the containers are encoded into it first; a
    // change still held in a decoded container would otherwise be absent from the bytes. The store
    // stays locked until the snapshot is built.
    f.state.store().inner().encode_all();
    auto kv = f.state.store().inner().kv()->lock();
    return Snapshot{*(*kv)->export_all(), f.state.frontiers, f.state.dead_containers_cache().size(),
                    f.state.recorded().size()};
}

void expect_unchanged(StateFixture& f, const Snapshot& before) {
    const Snapshot after = snapshot(f);
    // Comparing inside EXPECT_TRUE keeps the raw bytes out of the failure message.
    EXPECT_TRUE(after.saved == before.saved);
    EXPECT_EQ(after.frontiers, before.frontiers);
    EXPECT_EQ(after.cache, before.cache);
    EXPECT_EQ(after.recorded, before.recorded);
}

// A step without entries still has to move the version, or the state would fall behind a history
// that changed no container. No event comes of it, so the recorded list stays empty instead of
// gaining a step with no containers.
TEST(ApplyDiff, EmptyStepMovesFrontiersAndRecordsNothing) {
    StateFixture f;
    f.state.start_recording(Frontiers());
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 5}, {}), DiffMode::Import).has_value());
    EXPECT_EQ(f.state.frontiers, Frontiers(ID{2, 5}));
    EXPECT_TRUE(f.state.recorded().empty());
}

TEST(ApplyDiff, RefusedWhileTransactionIsOpen) {
    StateFixture f;
    const ContainerIdx m = f.root("m", ContainerType::Map);
    // The flag alone causes the refusal; no transaction is begun. The entry below is valid by
    // itself, so nothing else can explain the error.
    f.state.transaction_open = true;
    const Snapshot before = snapshot(f);
    std::vector<ContainerStateDiff> entries;
    entries.push_back(raw(m, map_set("k", VeskValue(1))));
    auto r = f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Transaction error (apply_diff should not be called in a transaction)");
    expect_unchanged(f, before);
}

// The list entry that does not fit comes first in one run and last in the other. When it is last,
// the valid map and counter entries precede it, and checking each entry only as it is applied
// would already have changed both containers. The unchanged snapshot therefore shows that the
// whole step is checked before the first change.
TEST(ApplyDiff, ListRetainPastTheEndFailsBeforeAnyContainerChanges) {
    for (bool last : {false, true}) {
        StateFixture f;
        const ContainerIdx m = f.root("m", ContainerType::Map);
        const ContainerIdx c = f.root("c", ContainerType::Counter);
        const ContainerIdx l = f.root("l", ContainerType::List);
        ASSERT_TRUE(f.list_insert(l, 0, {VeskValue(1)}).has_value());
        const Snapshot before = snapshot(f);
        std::vector<ContainerStateDiff> entries;
        if (!last) entries.push_back(raw(l, list_retain(5)));
        entries.push_back(raw(m, map_set("k", VeskValue(1))));
        entries.push_back(raw(c, ContainerDiff(CounterDiff{2.0})));
        if (last) entries.push_back(raw(l, list_retain(5)));
        auto r = f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import);
        ASSERT_FALSE(r.has_value());
        // A diff that does not fit its state means damaged data somewhere behind it.
        EXPECT_EQ(r.error().kind(), VeskError::Kind::DecodeError);
        // The error is about the retain alone: 5 items against the 1 inserted above, without
        // counting the item the delete would need.
        EXPECT_EQ(r.error().display(), "Decode error: (list diff retains 5 items but state only has 1)");
        expect_unchanged(f, before);
        // The map was never written to, so it has no value at all, not an empty map.
        EXPECT_FALSE(f.value(m).has_value());
    }
}

// Each fault sits in a different kind of container and follows a valid map entry and a valid
// counter entry, so it is found only at the end of the step. The text, map and counter hold
// content beforehand, which lets the comparison notice lost data as well as added data.
TEST(ApplyDiff, LateFailuresOfEveryKindChangeNothing) {
    enum class Bad { TextDeletePastEnd, MovableRetainPastEnd, ValueRangeOutsideTable };
    for (Bad bad : {Bad::TextDeletePastEnd, Bad::MovableRetainPastEnd, Bad::ValueRangeOutsideTable}) {
        StateFixture f;
        // Recording is on so that the recorded count in the snapshot means something: a refused
        // step must not leave a record behind.
        f.state.start_recording(Frontiers());
        const ContainerIdx m = f.root("m", ContainerType::Map);
        const ContainerIdx c = f.root("c", ContainerType::Counter);
        const ContainerIdx t = f.root("t", ContainerType::Text);
        const ContainerIdx ml = f.root("ml", ContainerType::MovableList);
        const ContainerIdx l = f.root("l", ContainerType::List);
        ASSERT_TRUE(f.text_insert(t, 0, "ab").has_value());
        ASSERT_TRUE(f.map_set(m, "a", VeskValue(1)).has_value());
        ASSERT_TRUE(f.counter_add(c, 1).has_value());
        const Snapshot before = snapshot(f);
        std::vector<ContainerStateDiff> entries;
        entries.push_back(raw(m, map_set("k", VeskValue(1))));
        entries.push_back(raw(c, ContainerDiff(CounterDiff{2.0})));
        switch (bad) {
            case Bad::TextDeletePastEnd: {
                RichtextRawDelta d;
                // The text is "ab": after keeping 1 character only 1 is left, and the delete asks
                // for 5.
                d.push_retain(1, EmptyAttr{});
                d.push_delete(5);
                entries.push_back(raw(t, ContainerDiff(std::move(d))));
                break;
            }
            case Bad::MovableRetainPastEnd: {
                MovableListInnerDelta d;
                // The movable list is empty, so the retain of 3 is already past its end.
                d.list.push_back(MovableListRetain{3});
                d.list.push_back(MovableListDelete{1});
                entries.push_back(raw(ml, ContainerDiff(std::move(d))));
                break;
            }
            case Bad::ValueRangeOutsideTable:
                // The range names positions 0 to 39, but no values were allocated for it, so it
                // reaches outside the table.
                entries.push_back(raw(l, list_insert(SliceRange{0, 40}, IdFull{2, 0, 0})));
                break;
        }
        auto r = f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import);
        ASSERT_FALSE(r.has_value()) << static_cast<int>(bad);
        expect_unchanged(f, before);
        // The counter still shows the 1 from the setup; 3 would mean that the entry's 2.0 had been
        // added before the refusal.
        EXPECT_EQ(f.value(c), VeskValue(1.0));
        EXPECT_FALSE(f.value(m)->as_map()->data->contains("k"));
    }
}

// The step lists the child first, then an orphan, then the parent. The entries are ordered by
// depth before they are applied, so the parent comes out ahead of its child. An entry whose depth
// cannot be found is dropped with a warning, and it does not make the step fail.
TEST(ApplyDiff, ParentsBeforeChildrenAndUnknownDepthsSkipped) {
    StateFixture f;
    f.state.start_recording(Frontiers());
    const ContainerIdx m = f.root("m", ContainerType::Map);
    const ContainerIdx child = f.map_child(m, "c", ContainerType::Map);
    // This ID gets an index but no registered parent, so there is no path to a root from which to
    // work out its depth.
    const ContainerIdx orphan = f.idx_of(ContainerID::normal(9, 9, ContainerType::Map));
    // Created before the step so that the warning falls within what it captures.
    ve_core::log::Capture capture;
    std::vector<ContainerStateDiff> entries;
    entries.push_back(raw(child, map_set("x", VeskValue(1))));
    entries.push_back(raw(orphan, map_set("y", VeskValue(1))));
    entries.push_back(raw(m, map_set("z", VeskValue(1))));
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import).has_value());
    ASSERT_EQ(f.state.recorded().size(), 1u);
    const auto& out = f.state.recorded()[0].containers;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].idx, m);
    EXPECT_EQ(out[1].idx, child);
    EXPECT_TRUE(capture.contains("vesk::document", spdlog::level::warn,
                                 "Some(Normal(Map 9@9)) is not in arena. It could be a dangling container that was "
                                 "deleted before the shallow start version."));
    EXPECT_EQ(f.value(child)->as_map()->data->at("x"), VeskValue(1));
    // Skipping must happen before the store is touched: an empty container created for the orphan
    // would end up in later exports.
    EXPECT_EQ(f.state.store().inner().get_wrapper(orphan), nullptr);
}

// The events come out by depth, in step order within a depth, with dropped entries
// left out: the recorded list is the step's own entries, reordered where they lie.
TEST(ApplyDiff, RecordedEntriesFollowDepthThenStepOrder) {
    StateFixture f;
    // Three chains of root map, child map and counter give three depths. The step lists each chain
    // deepest first: c0, m0, r0, c1 and so on. The record must read r0, r1, r2, m0, m1, m2, c1,
    // which fails if entries are left in step order, and also if the sort does not keep the order
    // within one depth.
    std::vector<ContainerIdx> roots, maps, counters;
    for (const char* name : {"r0", "r1", "r2"}) {
        roots.push_back(f.root(name, ContainerType::Map));
        maps.push_back(f.map_child(roots.back(), "m", ContainerType::Map));
        counters.push_back(f.map_child(maps.back(), "c", ContainerType::Counter));
    }
    f.state.start_recording(Frontiers());
    std::vector<ContainerStateDiff> entries;
    for (std::size_t g = 0; g < 3; ++g) {
        // The first and last counters move by less than anything an event reports.
        entries.push_back(raw(counters[g], ContainerDiff(CounterDiff{g == 1 ? 5.0 : 1e-17})));
        entries.push_back(raw(maps[g], map_set("x", VeskValue(static_cast<std::int64_t>(g)))));
        entries.push_back(raw(roots[g], map_set("y", VeskValue(static_cast<std::int64_t>(10 + g)))));
    }
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import).has_value());
    const auto& out = f.state.recorded().at(0).containers;
    const std::vector<ContainerIdx> want{roots[0], roots[1], roots[2], maps[0], maps[1], maps[2], counters[1]};
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(out[k].idx, want[k]) << k;
        const EventDiff& e = std::get<EventDiff>(out[k].diff);
        if (k < 6) {
            const char* key = k < 3 ? "y" : "x";
            // The values tell which group an entry came from. Positions 0 to 2 are roots holding
            // 10 + g, so k = 2 expects 12; positions 3 to 5 are child maps holding g, so k = 4
            // expects 1.
            const std::int64_t v = static_cast<std::int64_t>(k < 3 ? 10 + k : k - 3);
            ASSERT_EQ(e.kind(), EventDiff::Kind::Map) << k;
            const auto& updated = e.as_map()->updated;
            ASSERT_EQ(updated.size(), 1u) << k;
            EXPECT_EQ(updated.begin()->first, InternalString(key)) << k;
            ASSERT_TRUE(updated.begin()->second.value.has_value()) << k;
            EXPECT_EQ(std::get<VeskValue>(*updated.begin()->second.value), VeskValue(v)) << k;
        } else {
            EXPECT_EQ(*e.as_counter(), 5.0);
        }
    }
    EXPECT_EQ(f.value(roots[2])->as_map()->data->at("y"), VeskValue(12));
    EXPECT_EQ(f.value(maps[1])->as_map()->data->at("x"), VeskValue(1));
}

// A step far longer than the loads the check pass starts ahead of it, with list
// entries (checked on their content) scattered among counter and map entries (checked
// on their kind): a bad list entry anywhere refuses the whole step, and a good step
// changes every container once, in step order.
TEST(ApplyDiff, LongStepsAreCheckedWhole) {
    enum class Bad { None, First, Middle, Last };
    // Forty groups of two entries and three list entries make 83. The list entries stand at
    // positions 0, 43 and 82, the middle one following the pair of group 20.
    constexpr std::size_t kGroups = 40;
    for (bool recording : {false, true}) {
        for (Bad bad : {Bad::None, Bad::First, Bad::Middle, Bad::Last}) {
            SCOPED_TRACE(::testing::Message() << "recording " << recording << " bad " << static_cast<int>(bad));
            StateFixture f;
            std::vector<ContainerIdx> counters, maps, lists;
            for (std::size_t g = 0; g < kGroups; ++g) {
                counters.push_back(f.root(("c" + std::to_string(g)).c_str(), ContainerType::Counter));
                maps.push_back(f.root(("m" + std::to_string(g)).c_str(), ContainerType::Map));
            }
            for (const char* name : {"l0", "l1", "l2"}) {
                lists.push_back(f.root(name, ContainerType::List));
                ASSERT_TRUE(f.list_insert(lists.back(), 0, {VeskValue(1), VeskValue(2), VeskValue(3)}).has_value());
            }
            if (recording) f.state.start_recording(f.state.frontiers);
            const Snapshot before = snapshot(f);
            std::vector<ContainerStateDiff> entries;
            std::vector<ContainerIdx> order;
            // Notes the container in the expected order as it adds the entry, so the two lists
            // stay in step. The containers are all roots of equal depth, which is why the recorded
            // order must equal the step order.
            auto add_list = [&](std::size_t which, bool refused) {
                entries.push_back(raw(lists[which], list_retain(refused ? 5 : 1)));
                order.push_back(lists[which]);
            };
            add_list(0, bad == Bad::First);
            for (std::size_t g = 0; g < kGroups; ++g) {
                // Starts at 1 because an increment of 0 would produce no event, and the recorded
                // list would then be shorter than the expected order.
                entries.push_back(raw(counters[g], ContainerDiff(CounterDiff{static_cast<double>(g + 1)})));
                order.push_back(counters[g]);
                entries.push_back(raw(maps[g], map_set("k", VeskValue(static_cast<std::int64_t>(g)))));
                order.push_back(maps[g]);
                if (g == kGroups / 2) add_list(1, bad == Bad::Middle);
            }
            add_list(2, bad == Bad::Last);

            auto r = f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import);
            if (bad != Bad::None) {
                ASSERT_FALSE(r.has_value());
                expect_unchanged(f, before);
                // When the bad list entry is last, this map's entry comes just before it, so a
                // value here would mean that entries were applied before the check had finished.
                EXPECT_FALSE(f.value(maps.back()).has_value());
                continue;
            }
            ASSERT_TRUE(r.has_value());
            for (std::size_t g = 0; g < kGroups; ++g) {
                EXPECT_EQ(f.value(counters[g]), VeskValue(static_cast<double>(g + 1))) << g;
                EXPECT_EQ(f.value(maps[g])->as_map()->data->at("k"), VeskValue(static_cast<std::int64_t>(g))) << g;
            }
            // Keeping one item and deleting the next turns 1, 2, 3 into 1, 3. A diff applied twice
            // would leave only 1.
            for (ContainerIdx l : lists) EXPECT_EQ(f.value(l), VeskValue::list(VeskValueList{VeskValue(1), VeskValue(3)}));
            if (!recording) {
                EXPECT_TRUE(f.state.recorded().empty());
                continue;
            }
            ASSERT_EQ(f.state.recorded().size(), 1u);
            const auto& out = f.state.recorded().back().containers;
            ASSERT_EQ(out.size(), order.size());
            for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(out[k].idx, order[k]) << k;
        }
    }
}

// Steps applied one after another, large then small, with recording switched off and
// on in between and a refused step among them: each recorded step holds its own
// entries only, whatever the steps before it held.
TEST(ApplyDiff, EachRecordedStepHoldsOnlyItsOwnEntries) {
    struct Apply {
        bool recording;
        std::size_t counters;  // entries: one increment of 1 on each of the first counters
        bool refused;          // a list entry retaining past the end is added last
    };
    // The cases vary what comes before a recorded step: a longer recorded one, a refused one, or
    // one applied with recording off. In the first, six entries are followed by one, so entries
    // left over from the first step would show as a second record with more than one entry.
    const std::vector<std::vector<Apply>> cases = {
        {{true, 6, false}, {true, 1, false}},
        {{true, 6, false}, {true, 6, true}, {true, 2, false}},
        {{false, 6, false}, {true, 3, false}},
        {{true, 2, false}, {false, 6, false}, {true, 6, false}, {true, 1, false}},
        {{false, 6, false}, {false, 6, true}, {false, 1, false}, {true, 4, false}},
        {{false, 3, true}, {false, 6, false}, {true, 6, true}, {false, 2, false}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        StateFixture f;
        const ContainerIdx list = f.root("l", ContainerType::List);
        std::vector<ContainerIdx> counters;
        for (int i = 0; i < 6; ++i) counters.push_back(f.root(("c" + std::to_string(i)).c_str(), ContainerType::Counter));
        std::vector<double> want_values(6, 0.0);
        Counter version = 0;
        for (const Apply& a : cases[c]) {
            if (a.recording) {
                f.state.start_recording(f.state.frontiers);
            } else {
                f.state.stop_recording();
            }
            std::vector<ContainerStateDiff> entries;
            for (std::size_t i = 0; i < a.counters; ++i) {
                // Counter i grows by i + 1, so a recorded amount also tells which counter it
                // belongs to.
                entries.push_back(raw(counters[i], ContainerDiff(CounterDiff{static_cast<double>(i + 1)})));
            }
            if (a.refused) entries.push_back(raw(list, list_retain(5)));
            // Read after recording is switched on or off, so the check below counts only what this
            // step adds.
            const std::size_t recorded_before = f.state.recorded().size();
            // The version moves on even when the step is refused, so the next step skips a number.
            // That is accepted, since a step states the frontiers it ends at.
            const bool ok = f.state.apply_diff(step(ID{2, version++}, std::move(entries)), DiffMode::Import).has_value();
            EXPECT_EQ(ok, !a.refused) << c;
            if (!ok) {
                EXPECT_EQ(f.state.recorded().size(), recorded_before) << c;
                continue;
            }
            // Only accepted steps count. In the fourth case the steps cover 2, 6, 6 and 1
            // counters, so the first counter ends at 4 x 1 = 4, the second at 3 x 2 = 6 and the
            // sixth at 2 x 6 = 12.
            for (std::size_t i = 0; i < a.counters; ++i) want_values[i] += static_cast<double>(i + 1);
            if (!a.recording) {
                // Stopping also discards earlier records: in the fourth case a recorded step comes
                // just before this one, and the list must still be empty.
                EXPECT_TRUE(f.state.recorded().empty()) << c;
                continue;
            }
            ASSERT_EQ(f.state.recorded().size(), recorded_before + 1) << c;
            const auto& out = f.state.recorded().back().containers;
            ASSERT_EQ(out.size(), a.counters) << c;
            for (std::size_t i = 0; i < a.counters; ++i) {
                EXPECT_EQ(out[i].idx, counters[i]) << c << " " << i;
                EXPECT_EQ(*std::get<EventDiff>(out[i].diff).as_counter(), static_cast<double>(i + 1)) << c << " " << i;
            }
        }
        for (std::size_t i = 0; i < counters.size(); ++i) {
            const std::optional<VeskValue> v = f.value(counters[i]);
            // Each case has an accepted step over all six counters, so none of them can be without
            // a value here.
            ASSERT_TRUE(v.has_value() && v->as_double() != nullptr) << c << " " << i;
            EXPECT_EQ(*v->as_double(), want_values[i]) << c << " " << i;
        }
    }
}

// A child that enters through its parent must be reported with its full content, wherever that
// content comes from. With its own entry, the step supplies both keys and that entry serves as the
// report. Without one, the keys are already in the state, and apply_diff adds an entry built from
// them and marks it as brought back. Both runs must give the list event first, then one map event
// with two keys.
TEST(ApplyDiff, NewChildIsAnnouncedWithItsWholeContent) {
    for (bool own_entry : {false, true}) {
        StateFixture f;
        const ContainerIdx l = f.root("l", ContainerType::List);
        const ContainerID map_id = ContainerID::normal(2, 0, ContainerType::Map);
        // Makes the list the map's parent, which gives the map a known depth; without it the map
        // would be skipped like the orphan in the earlier test.
        const ContainerIdx mi = *f.arena->register_child(l, map_id);
        if (!own_entry) {
            // The map's content is already in the state (as after a checkout).
            ASSERT_TRUE(f.map_set(mi, "a", VeskValue(1)).has_value());
            ASSERT_TRUE(f.map_set(mi, "b", VeskValue(2)).has_value());
        }
        f.state.start_recording(Frontiers());
        // The inserted value is the child's container ID. In the event it comes out as a reference
        // to the child, not as a plain value.
        const SliceRange range = *f.arena->alloc_values(VeskValueList{VeskValue(map_id)});
        std::vector<ContainerStateDiff> entries;
        entries.push_back(raw(l, list_insert(range, IdFull{2, 0, 0})));
        if (own_entry) {
            MapRawDiff d;
            // The map takes its ID from operation 0, the list insert, and the two keys are
            // operations 1 and 2, which is why the step ends at 2@2.
            d.set(InternalString("a"), MapValue{VeskValue(1), 2, 1});
            d.set(InternalString("b"), MapValue{VeskValue(2), 2, 2});
            entries.push_back(raw(mi, ContainerDiff(std::move(d))));
        }
        ASSERT_TRUE(f.state.apply_diff(step(ID{2, 2}, std::move(entries)), DiffMode::Import).has_value());
        const auto& out = f.state.recorded().at(0).containers;
        ASSERT_EQ(out.size(), 2u) << own_entry;
        const EventDiff& list_event = std::get<EventDiff>(out[0].diff);
        ASSERT_EQ(list_event.kind(), EventDiff::Kind::List);
        const auto items = list_event.as_list()->items();
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0].value.size(), 1u);
        EXPECT_EQ(std::get<ChildContainerRef>(items[0].value[0]).idx, mi);
        EXPECT_EQ(out[1].idx, mi);
        EXPECT_EQ(out[1].bring_back, !own_entry);
        EXPECT_EQ(std::get<EventDiff>(out[1].diff).as_map()->updated.size(), 2u);
    }
}

// An increment of 1e-17 gives no event while 1e-15 does, so the limit lies between them. Leaving
// out the event does not refuse the step, and the entry for b is still reported.
TEST(ApplyDiff, TinyCounterIncrementsAreDropped) {
    StateFixture f;
    const ContainerIdx a = f.root("a", ContainerType::Counter);
    const ContainerIdx b = f.root("b", ContainerType::Counter);
    f.state.start_recording(Frontiers());
    std::vector<ContainerStateDiff> entries;
    entries.push_back(raw(a, ContainerDiff(CounterDiff{1e-17})));
    entries.push_back(raw(b, ContainerDiff(CounterDiff{1e-15})));
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import).has_value());
    const auto& out = f.state.recorded().at(0).containers;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].idx, b);
    EXPECT_EQ(*std::get<EventDiff>(out[0].diff).as_counter(), 1e-15);

    // Not recording: no event is built, the values still move.
    f.state.stop_recording();
    std::vector<ContainerStateDiff> more;
    more.push_back(raw(a, ContainerDiff(CounterDiff{2.0})));
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 1}, std::move(more)), DiffMode::Import).has_value());
    EXPECT_TRUE(f.state.recorded().empty());
    // The next double above 2.0 is about 4e-16 away, so this sum rounds to 2.0 and the comparison
    // is exact.
    EXPECT_EQ(*f.value(a)->as_double(), 2.0 + 1e-17);
}

// Asking whether a container is dead stores the answer in the cache. A checkout can move to a
// version where a container that was dead is alive, so the stored answers have to go; an import
// keeps them. Both steps are empty, so the clearing depends on the kind of step and not on its
// entries.
TEST(ApplyDiff, CheckoutEmptiesDeadCacheImportKeepsIt) {
    StateFixture f;
    const ContainerIdx orphan = f.idx_of(ContainerID::normal(9, 9, ContainerType::Map));
    ASSERT_TRUE(*f.state.is_dead(orphan));
    ASSERT_EQ(f.state.dead_containers_cache().size(), 1u);
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 0}, {}), DiffMode::Import).has_value());
    EXPECT_EQ(f.state.dead_containers_cache().size(), 1u);
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 1}, {}, EventTrigger::Checkout), DiffMode::Checkout).has_value());
    EXPECT_TRUE(f.state.dead_containers_cache().empty());
}

// A diff for a container of unknown type is accepted, not refused. Its only entry yields no event,
// so nothing is recorded, just as for a step without entries.
TEST(ApplyDiff, UnknownContainerDiffIsANoOp) {
    StateFixture f;
    f.state.start_recording(Frontiers());
    const ContainerIdx u = f.root("u", ContainerType::unknown(9));
    std::vector<ContainerStateDiff> entries;
    entries.push_back(raw(u, ContainerDiff(UnknownDiff{})));
    ASSERT_TRUE(f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import).has_value());
    EXPECT_TRUE(f.state.recorded().empty());
}

// Steps must carry raw diffs. An entry already in event form is a mistake in the calling code, not
// damaged data, so it throws FatalError where a diff that does not fit returns an error.
TEST(ApplyDiff, EventFormIsAnInternalFault) {
    StateFixture f;
    const ContainerIdx c = f.root("c", ContainerType::Counter);
    std::vector<ContainerStateDiff> entries;
    entries.push_back(ContainerStateDiff{c, DiffForm(EventDiff::counter(1)), false, DiffMode::Import});
    EXPECT_THROW((void)f.state.apply_diff(step(ID{2, 0}, std::move(entries)), DiffMode::Import), FatalError);
}

}  // namespace
}  // namespace vesk
