// The document the product saves: a root map "project" holding a list of clip maps,
// each with eight plain keys, a list of four keyframe maps, a short title text and a
// waveform list of 200 doubles, built in one transaction. Reported per clip count:
// building it, its snapshot bytes, opening the snapshot (as its own file and as a
// peer's bytes), opening and reading every key, element and text the way a project
// loader does, the memory the opened and read document holds, and one key write +
// commit + update export on the opened document.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "../support/peak_memory.hpp"
#include "allocation_counter.hpp"
#include "fixed_peer.hpp"
#include "snapshot_fields.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/list.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/document/io/export.hpp"

namespace vesk {
namespace {

constexpr int kWaveform = 200;
constexpr int kKeyframes = 4;

MapHandler project_of(VeskDoc& doc) {
    auto h = Handler::new_attached(ContainerID::root(InternalString("project"), ContainerType::Map), doc.handle());
    return *h->as<MapHandler>();
}

std::string hex(std::mt19937_64& rng, int n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(kDigits[rng() % 16]);
    return s;
}

double unit(std::mt19937_64& rng) { return static_cast<double>(rng() % 1'000'000) / 1'000'000.0; }

// One clip map (detached) with its keyframes, title and waveform.
MapHandler make_clip(std::mt19937_64& rng, int k) {
    MapHandler clip = MapHandler::new_detached_state();
    (void)clip.insert("id", VeskValue::string(hex(rng, 16)));
    (void)clip.insert("name", VeskValue::string(fmt::format("Clip {} {}", k, hex(rng, 6))));
    (void)clip.insert("start", VeskValue(unit(rng) * 3600.0));
    (void)clip.insert("duration", VeskValue(unit(rng) * 60.0));
    (void)clip.insert("speed", VeskValue(1.0));
    (void)clip.insert("volume", VeskValue(unit(rng)));
    (void)clip.insert("track_index", VeskValue(static_cast<std::int64_t>(rng() % 8)));
    (void)clip.insert("muted", VeskValue(rng() % 2 == 0));
    ListHandler keyframes = ListHandler::new_detached_state();
    for (int f = 0; f < kKeyframes; ++f) {
        MapHandler kf = MapHandler::new_detached_state();
        (void)kf.insert("t", VeskValue(static_cast<double>(f) * 0.5));
        (void)kf.insert("v", VeskValue(unit(rng)));
        (void)kf.insert("ease", VeskValue::string(f % 2 == 0 ? "linear" : "in_out"));
        (void)keyframes.insert_container(static_cast<std::uint64_t>(f), kf.to_handler());
    }
    (void)clip.insert_container("keyframes", keyframes.to_handler());
    TextHandler title = TextHandler::new_detached_state();
    (void)title.insert(0, fmt::format("Title {:04}", k % 10000));
    (void)clip.insert_container("title", title.to_handler());
    ListHandler waveform = ListHandler::new_detached_state();
    VeskValueList samples;
    samples.reserve(kWaveform);
    for (int s = 0; s < kWaveform; ++s) samples.emplace_back(unit(rng));
    (void)waveform.insert_many(0, std::move(samples));
    (void)clip.insert_container("waveform", waveform.to_handler());
    return clip;
}

// The whole project in one transaction and one commit.
bool build_project(VeskDoc& doc, int clips) {
    doc.start_auto_commit();
    MapHandler project = project_of(doc);
    auto list = project.insert_container("clips", ListHandler::new_detached_state().to_handler());
    if (!list.has_value()) return false;
    ListHandler attached = *list->as<ListHandler>();
    std::mt19937_64 rng(20261216);
    bool ok = true;
    for (int k = 0; k < clips; ++k) {
        ok = ok && attached.insert_container(static_cast<std::uint64_t>(k), make_clip(rng, k).to_handler()).has_value();
    }
    doc.commit();
    return ok;
}

const ByteVec& snapshot_of(int clips) {
    static std::map<int, ByteVec> made;
    auto it = made.find(clips);
    if (it != made.end()) return it->second;
    VeskDoc doc = bench::fixed_peer_doc();
    (void)build_project(doc, clips);
    return made.emplace(clips, *doc.export_(ExportMode::snapshot())).first->second;
}

// Every key, element and text below `value`, read through the handlers. Returns how
// many plain values were reached.
std::uint64_t read_deep(const DocHandle& doc, const VeskValue& value) {
    if (const auto id = value.as_container()) {
        auto h = Handler::new_attached(*id, doc);
        if (!h.has_value()) return 0;
        auto v = h->get_value();
        return v.has_value() ? read_deep(doc, *v) : 0;
    }
    std::uint64_t n = 0;
    if (const VeskMapValue* m = value.as_map()) {
        for (const auto& [k, v] : *m->data) n += read_deep(doc, v);
        return n;
    }
    if (const VeskListValue* l = value.as_list()) {
        for (const VeskValue& v : *l->data) n += read_deep(doc, v);
        return n;
    }
    return 1;
}

std::uint64_t read_project(VeskDoc& doc) {
    return read_deep(doc.handle(), VeskValue(ContainerID::root(InternalString("project"), ContainerType::Map)));
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_project_shape_build(benchmark::State& st) {
    const int clips = static_cast<int>(st.range(0));
    bool ok = true;
    std::uint64_t allocations = 0;
    double held = 0;
    for (auto _ : st) {
        VeskDoc doc = VeskDoc::make();
        const std::size_t heap_before = heap_in_use();
        const std::uint64_t before = kestrova::bench::allocation_count();
        ok = ok && build_project(doc, clips);
        allocations += kestrova::bench::allocation_count() - before;
        st.PauseTiming();
        // What the built document holds: its states as edited, plus its history.
        held = static_cast<double>(heap_in_use()) - static_cast<double>(heap_before);
        doc = VeskDoc::make();  // the teardown is not part of building
        st.ResumeTiming();
    }
    if (!ok) st.SkipWithError("build failed");
    bench::report_snapshot_bytes(st, snapshot_of(clips));
    st.counters["snapshot_bytes"] = static_cast<double>(snapshot_of(clips).size());
    st.counters["heap_bytes"] = held;
    st.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_project_shape_build)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

// Opening the snapshot, as the document's own file or, `untrusted`, as a peer's bytes
// (its state taken only once it is found to be what its history replays to).
void open_snapshot(benchmark::State& st, bool untrusted) {
    const ByteVec& saved = snapshot_of(static_cast<int>(st.range(0)));
    bool ok = true;
    for (auto _ : st) {
        VeskDoc doc = VeskDoc::make();
        ok = ok && (untrusted ? doc.import_untrusted(saved) : doc.import(saved)).has_value();
        st.PauseTiming();
        doc = VeskDoc::make();
        st.ResumeTiming();
    }
    if (!ok) st.SkipWithError("import failed");
    st.counters["snapshot_bytes"] = static_cast<double>(saved.size());
}

void BM_project_shape_import(benchmark::State& st) { open_snapshot(st, false); }
BENCHMARK(BM_project_shape_import)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_project_shape_import_untrusted(benchmark::State& st) { open_snapshot(st, true); }
BENCHMARK(BM_project_shape_import_untrusted)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

// Opening and reading everything; the memory counters are what the opened and read
// document holds (resident growth and the allocator's bytes in use).
void BM_project_shape_import_and_read(benchmark::State& st) {
    const ByteVec& saved = snapshot_of(static_cast<int>(st.range(0)));
    bool ok = true;
    std::uint64_t values = 0;
    double heap = 0;
    double rss = 0;
    for (auto _ : st) {
        st.PauseTiming();
        malloc_trim(0);
        const std::size_t heap_before = heap_in_use();
        const std::size_t rss_before = kestrova_bench::resident_kib();
        auto doc = std::make_unique<VeskDoc>(VeskDoc::make());
        st.ResumeTiming();
        ok = ok && doc->import(saved).has_value();
        values = read_project(*doc);
        st.PauseTiming();
        heap = static_cast<double>(heap_in_use()) - static_cast<double>(heap_before);
        rss = (static_cast<double>(kestrova_bench::resident_kib()) - static_cast<double>(rss_before)) * 1024.0;
        doc.reset();
        st.ResumeTiming();
    }
    if (!ok) st.SkipWithError("import failed");
    st.counters["values_read"] = static_cast<double>(values);
    st.counters["heap_bytes"] = heap;
    st.counters["rss_bytes"] = rss;
}
BENCHMARK(BM_project_shape_import_and_read)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

// One key of one clip written, committed and exported as an update on the opened document.
void BM_project_shape_key_write(benchmark::State& st) {
    const int clips = static_cast<int>(st.range(0));
    VeskDoc doc = VeskDoc::make();
    if (!doc.import(snapshot_of(clips)).has_value()) {
        st.SkipWithError("import failed");
        return;
    }
    doc.start_auto_commit();
    MapHandler project = project_of(doc);
    auto clips_h = project.get("clips");
    const ListHandler list = *std::get<Handler>(**clips_h).as<ListHandler>();
    MapHandler clip = *std::get<Handler>(**list.get(static_cast<std::uint64_t>(clips / 2))).as<MapHandler>();
    std::size_t bytes = 0;
    bool ok = true;
    double start = 0;
    for (auto _ : st) {
        const VersionVector vv = doc.oplog_vv();
        ok = ok && clip.insert("start", VeskValue(start += 1.0)).has_value();
        doc.commit();
        auto update = doc.export_(ExportMode::updates(vv));
        ok = ok && update.has_value();
        bytes = update.has_value() ? update->size() : 0;
    }
    if (!ok) st.SkipWithError("write failed");
    st.counters["update_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_project_shape_key_write)->Arg(300)->Arg(2000)->Unit(benchmark::kMicrosecond);

// In cache: one-key maps created and attached under a root map, 10^4 per transaction.
void BM_small_map_attach(benchmark::State& st) {
    constexpr int kMaps = 10'000;
    std::uint64_t allocations = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto doc = std::make_unique<VeskDoc>(VeskDoc::make());
        doc->start_auto_commit();
        MapHandler root = project_of(*doc);
        std::vector<std::string> keys;
        keys.reserve(kMaps);
        for (int k = 0; k < kMaps; ++k) keys.push_back(fmt::format("m{}", k));
        st.ResumeTiming();
        const std::uint64_t before = kestrova::bench::allocation_count();
        for (int k = 0; k < kMaps; ++k) {
            MapHandler m = MapHandler::new_detached_state();
            (void)m.insert("k", VeskValue(static_cast<std::int64_t>(k)));
            (void)root.insert_container(keys[static_cast<std::size_t>(k)], m.to_handler());
        }
        doc->commit();
        allocations += kestrova::bench::allocation_count() - before;
        st.PauseTiming();
        doc.reset();
        st.ResumeTiming();
    }
    st.counters["allocs_per_map"] = static_cast<double>(allocations) / (static_cast<double>(st.iterations()) * kMaps);
    st.counters["time_per_map"] = benchmark::Counter(static_cast<double>(st.iterations()) * kMaps,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_small_map_attach)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
