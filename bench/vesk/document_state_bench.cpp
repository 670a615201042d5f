// Document state: opening a saved state lazily, saving after one small edit, applying
// history steps with and without events, and folding many steps into one event batch.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/containers/richtext/style.hpp"
#include "vesk/document/state/document_state.hpp"

namespace {

using namespace vesk;

// Times the document state and its store on documents built in memory. Doc bundles what a state
// needs and numbers its own ops, so calls to op and child must come in the order the ids assume.
// The load and save benchmarks decode tables that saved() builds once per size and then shares;
// the apply and event benchmarks make their diffs by hand. Checked steps abort the process on
// failure, so no time is reported for work that did not happen.
class BenchDoc : public DocLifecycle {
protected:
    void on_last_handle_released() noexcept override {}
};

// Members are initialised in the order they are declared, and state is built from arena and from a
// downgraded handle, so both must stay above it. Doc keeps the full handle itself for as long as
// the state lives.
struct Doc {
    Doc()
        : arena(std::make_shared<DocArena>()),
          handle(DocHandle::adopt(std::make_shared<BenchDoc>())),
          state(arena, config(), std::make_shared<std::atomic<PeerID>>(1), handle.downgrade()) {}

    static DocConfig config() {
        DocConfig c;
        *c.text_style_config->write() = std::make_shared<const StyleConfigTable>(StyleConfigTable::built_in());
        return c;
    }
    ContainerIdx root(const char* name, ContainerType t) { return *arena->id_to_idx(ContainerID::root(InternalString(name), t)); }
    // Applies raw as the next op of peer 1, then moves counter and lamport on by its length in
    // atoms. A list insert of 500 values at counter 2 therefore takes 2 to 501, and the next op
    // starts at 502.
    void op(ContainerIdx idx, RawOpContent raw) {
        // Preparing consumes its argument, while the state needs the raw content as well as the
        // stored form, so a copy is given up.
        RawOpContent copy = raw;
        auto stored = *arena->prepare_op_content(std::move(copy));
        const std::uint64_t n = raw.atom_len();
        if (!state.apply_local_op(idx, raw, stored, IdFull{1, lamport, counter}).has_value()) std::abort();
        counter += static_cast<Counter>(n);
        lamport += static_cast<Lamport>(n);
    }
    ContainerIdx child(ContainerIdx map, const std::string& key, ContainerType t) {
        // A container's id is the id of the op that creates it, so it is read off the counter
        // before op() advances it. The index is looked up once the op has put the id into the map.
        ContainerID id = ContainerID::normal(1, counter, t);
        op(map, RawOpContent(OpContent(MapKeySet{InternalString(key), VeskValue(id)})));
        return *arena->id_to_idx(id);
    }

    std::shared_ptr<DocArena> arena;
    DocHandle handle;
    DocumentState state;
    Counter counter = 0;
    Lamport lamport = 0;
};

// A project-store shaped document of about `containers` containers: a root map, a list
// of clip maps of 40 keys, a text per clip. Saved once per size.
struct Saved {
    SharedBytes table;
    std::vector<ContainerID> clips;
};

// Builds the document on the first call for a size and returns the kept result afterwards. The
// reference stays valid while other sizes are added, since a std::map does not move its entries.
const Saved& saved(std::size_t containers) {
    static std::map<std::size_t, Saved> cache;
    auto it = cache.find(containers);
    if (it != cache.end()) return it->second;
    Doc d;
    const ContainerIdx project = d.root("project", ContainerType::Map);
    const ContainerIdx clips = d.child(project, "clips", ContainerType::List);
    d.op(project, RawOpContent(OpContent(MapKeySet{InternalString("name"), VeskValue::string("bench")})));
    Saved s;
    // 1000 gives 500 clips and 500 captions; with the project map and the clip list that makes
    // 1002 containers.
    const std::size_t n = containers / 2;
    VeskValueList ids;
    // Each clip's id is worked out ahead from the atom its list element will take: with the
    // counter at 2 the clips get 2, 3, 4 and so on. The insert must be the very next op, or the
    // ids would no longer match the atoms that create them.
    for (std::size_t i = 0; i < n; ++i) ids.push_back(VeskValue(ContainerID::normal(1, d.counter + static_cast<Counter>(i), ContainerType::Map)));
    d.op(clips, RawOpContent(RawListInsert{ids, 0}));
    for (const auto& v : ids) {
        const ContainerIdx clip = *d.arena->id_to_idx(*v.as_container());
        s.clips.push_back(*v.as_container());
        for (int k = 0; k < 40; ++k) {
            d.op(clip, RawOpContent(OpContent(MapKeySet{InternalString("k" + std::to_string(k)), VeskValue(k)})));
        }
        const ContainerIdx text = d.child(clip, "caption", ContainerType::Text);
        d.op(text, RawOpContent(RawTextInsert{"caption text", 0}));
    }
    // The containers have to be written into the key-value store first, because the export reads
    // that store alone.
    d.state.store().inner().encode_all();
    auto kv = d.state.store().inner().kv()->lock();
    s.table = *(*kv)->export_all();
    return cache.emplace(containers, std::move(s)).first->second;
}

void BM_LazyLoadAndFirstRead(benchmark::State& st) {
    const Saved& s = saved(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        // A new document per round, so nothing is loaded yet when the read comes. Its set-up and
        // teardown are inside the measured time here.
        Doc d;
        if (!d.state.store().inner().decode(s.table).has_value()) std::abort();
        auto v = d.state.store().get_value(d.root("project", ContainerType::Map));
        benchmark::DoNotOptimize(v);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * s.table.size()));
    st.counters["table_bytes"] = static_cast<double>(s.table.size());
}
BENCHMARK(BM_LazyLoadAndFirstRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What a lazy load costs beyond the table import: each iteration imports the table
// into a bare store, then decodes it and reads the root map in a document, and the
// counters give both means and their difference. Timed by hand: the documents'
// set-up and teardown are no part of either.
void BM_LoadBeyondImport(benchmark::State& st) {
    const Saved& s = saved(static_cast<std::size_t>(st.range(0)));
    using Clock = std::chrono::steady_clock;
    double import_s = 0;
    double load_s = 0;
    for (auto _ : st) {
        {
            Doc bare;
            auto kv = bare.state.store().inner().kv()->lock();
            const auto t0 = Clock::now();
            auto imported = (*kv)->import_all(s.table);
            const auto t1 = Clock::now();
            if (!imported.has_value()) std::abort();
            import_s += std::chrono::duration<double>(t1 - t0).count();
        }
        Doc d;
        const ContainerIdx project = d.root("project", ContainerType::Map);
        const auto t0 = Clock::now();
        if (!d.state.store().inner().decode(s.table).has_value()) std::abort();
        auto v = d.state.store().get_value(project);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(v);
        const double took = std::chrono::duration<double>(t1 - t0).count();
        load_s += took;
        // Only the decode and read count as the iteration's time; the import shows up in the
        // counters alone.
        st.SetIterationTime(took);
    }
    // Turns a sum of seconds into mean microseconds: 0.02 s over 100 iterations gives 0.02 * 1e6 /
    // 100 = 200.
    const double per = 1e6 / static_cast<double>(st.iterations());
    st.counters["import_us"] = import_s * per;
    st.counters["decode_and_read_us"] = load_s * per;
    st.counters["beyond_import_us"] = (load_s - import_s) * per;
}
// Some ten thousand loads: each also pays an import, a set-up and a teardown untimed.
BENCHMARK(BM_LoadBeyondImport)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->MinTime(0.05)
    ->Unit(benchmark::kMicrosecond);

void BM_LoadAllHeaders(benchmark::State& st) {
    const Saved& s = saved(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        Doc d;
        if (!d.state.store().inner().decode(s.table).has_value()) std::abort();
        if (!d.state.store().inner().load_all().has_value()) std::abort();
        benchmark::DoNotOptimize(d.state.store().inner().store().size());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LoadAllHeaders)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The walk alone: the document's teardown frees every block the walk left held, a cost
// of the drop that grows with the heap rather than with the walk.
void BM_LoadAllOnly(benchmark::State& st) {
    const Saved& s = saved(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        st.PauseTiming();
        {
            // The inner block ends while the clock is stopped, so the document is destroyed
            // untimed; the clock is started again after it, since the loop must end an iteration
            // with it running.
            Doc d;
            if (!d.state.store().inner().decode(s.table).has_value()) std::abort();
            st.ResumeTiming();
            if (!d.state.store().inner().load_all().has_value()) std::abort();
            benchmark::DoNotOptimize(d.state.store().inner().store().size());
            st.PauseTiming();
        }
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_LoadAllOnly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SaveAfterSmallEdit(benchmark::State& st) {
    const Saved& s = saved(static_cast<std::size_t>(st.range(0)));
    Doc d;
    if (!d.state.store().inner().decode(s.table).has_value()) std::abort();
    const ContainerIdx clip = *d.arena->id_to_idx(s.clips[s.clips.size() / 2]);
    std::size_t written = 0;
    std::int64_t v = 0;
    for (auto _ : st) {
        d.op(clip, RawOpContent(OpContent(MapKeySet{InternalString("k3"), VeskValue(++v)})));
        written += d.state.store().inner().encode_all();
    }
    st.counters["records_written_per_save"] = static_cast<double>(written) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_SaveAfterSmallEdit)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Roots (depth 1) holding maps (depth 2) holding counters (depth 3); one step touches
// every container.
struct Layered {
    Doc d;
    // Parallel vectors: the same index in all three names one chain of root, map and counter.
    std::vector<ContainerIdx> maps, counters, roots;
    explicit Layered(std::size_t entries) {
        // 999 entries give 333 chains of three containers, 999 in all; a remainder of the division
        // is dropped.
        const std::size_t groups = entries / 3;
        for (std::size_t g = 0; g < groups; ++g) {
            const ContainerIdx r = d.root(("r" + std::to_string(g)).c_str(), ContainerType::Map);
            const ContainerIdx m = d.child(r, "m", ContainerType::Map);
            const ContainerIdx c = d.child(m, "c", ContainerType::Counter);
            roots.push_back(r);
            maps.push_back(m);
            counters.push_back(c);
        }
    }
    // Builds a step without applying it, as if imported from peer 2. Steps must be numbered
    // upwards: step 1 writes value 1 at lamport 1001, step 2 value 2 at lamport 1002, so each
    // write is newer than the one before.
    StateDiff step(std::uint64_t n) {
        StateDiff s;
        s.version_after = Frontiers(ID{2, static_cast<Counter>(n)});
        s.trigger = EventTrigger::Import;
        // The keys written are x and y, never the m and c that hold the child containers, so the
        // tree keeps its shape from step to step.
        auto map_diff = [&](const char* key) {
            MapRawDiff m;
            m.set(InternalString(key), MapValue{VeskValue(static_cast<std::int64_t>(n)), 2, static_cast<Lamport>(1000 + n)});
            return ContainerDiff(std::move(m));
        };
        for (std::size_t i = 0; i < counters.size(); ++i) {
            s.containers.push_back(ContainerStateDiff{counters[i], DiffForm(ContainerDiff(CounterDiff{1.0})), false, DiffMode::Import});
            s.containers.push_back(ContainerStateDiff{maps[i], DiffForm(map_diff("x")), false, DiffMode::Import});
            s.containers.push_back(ContainerStateDiff{roots[i], DiffForm(map_diff("y")), false, DiffMode::Import});
        }
        return s;
    }
};

void BM_ApplyDiff(benchmark::State& st) {
    Layered l(static_cast<std::size_t>(st.range(0)));
    const bool recording = st.range(1) != 0;
    if (recording) l.d.state.start_recording(Frontiers());
    std::uint64_t n = 0;
    // The first step adds the keys that every later one only rewrites (one allocation
    // per map); measured are the steps after it.
    if (!l.d.state.apply_diff(l.step(++n), DiffMode::Import).has_value()) std::abort();
    std::uint64_t allocs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        // Building the step and dropping the events of the last one happen off the clock and
        // before the allocation count is read, so neither the time nor the count includes them.
        StateDiff s = l.step(++n);
        (void)l.d.state.take_events();
        const std::uint64_t before = kestrova::bench::allocation_count();
        st.ResumeTiming();
        if (!l.d.state.apply_diff(std::move(s), DiffMode::Import).has_value()) std::abort();
        st.PauseTiming();
        allocs += kestrova::bench::allocation_count() - before;
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(l.counters.size() * 3));
    st.counters["allocs_per_step"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_ApplyDiff)->Args({999, 0})->Args({999, 1})->Args({9999, 0})->Args({9999, 1})->Unit(benchmark::kMicrosecond);

void BM_BringBackNewList(benchmark::State& st) {
    for (auto _ : st) {
        st.PauseTiming();
        Doc d;
        const ContainerIdx outer = d.root("outer", ContainerType::List);
        const ContainerID inner_id = ContainerID::normal(2, 0, ContainerType::List);
        // The inner list is known to the arena and filled before outer holds it; the diff below is
        // what puts it in place.
        const ContainerIdx inner = *d.arena->register_child(outer, inner_id);
        d.op(inner, RawOpContent(RawListInsert{VeskValueList(10000), 0}));
        d.state.start_recording(Frontiers());
        StateDiff s;
        s.trigger = EventTrigger::Checkout;
        ListRawDelta delta;
        delta.push_insert(*d.arena->alloc_values(VeskValueList{VeskValue(inner_id)}), IdFull{2, 0, 0});
        s.containers.push_back(ContainerStateDiff{outer, DiffForm(ContainerDiff(std::move(delta))), false, DiffMode::Checkout});
        st.ResumeTiming();
        if (!d.state.apply_diff(std::move(s), DiffMode::Checkout).has_value()) std::abort();
        st.PauseTiming();
        // One entry for outer and one for inner, though the diff names outer alone: the inner
        // list's content has to be reported when it comes back.
        if (d.state.recorded().at(0).containers.size() != 2) std::abort();  // announced once
        st.ResumeTiming();
    }
}
BENCHMARK(BM_BringBackNewList)->Unit(benchmark::kMillisecond);

void BM_EventBatch(benchmark::State& st) {
    const std::int64_t steps = st.range(0);
    for (auto _ : st) {
        st.PauseTiming();
        Doc d;
        std::vector<ContainerIdx> counters;
        for (int i = 0; i < 100; ++i) counters.push_back(d.root(("c" + std::to_string(i)).c_str(), ContainerType::Counter));
        d.state.start_recording(Frontiers());
        std::vector<StateDiff> prepared;
        prepared.reserve(static_cast<std::size_t>(steps));
        for (std::int64_t i = 0; i < steps; ++i) {
            StateDiff s;
            s.version_after = Frontiers(ID{1, static_cast<Counter>(i)});
            // The steps go round the 100 counters: steps 0, 100 and 200 hit the same one, so 1000
            // steps leave ten increments per counter to fold.
            s.containers.push_back(ContainerStateDiff{counters[static_cast<std::size_t>(i) % 100],
                                                      DiffForm(EventDiff::counter(1.0)), false, DiffMode::Linear});
            prepared.push_back(std::move(s));
        }
        st.ResumeTiming();
        for (auto& s : prepared) d.state.record_diff(std::move(s));
        auto events = d.state.take_events();
        benchmark::DoNotOptimize(events);
    }
    st.SetItemsProcessed(st.iterations() * steps);
}
BENCHMARK(BM_EventBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
