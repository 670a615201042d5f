// The working document as the project store uses it: two peers merging concurrent
// edits through updates, saving a large project after a one-key edit (how many
// stored blocks change), and opening it to read one clip.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/history/codec/checksum.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/kv/sstable.hpp"

namespace vesk {
namespace {

template <class H>
H root(VeskDoc& doc, const char* name, ContainerType type) {
    auto h = Handler::new_attached(ContainerID::root(InternalString(name), type), doc.handle());
    return *h->as<H>();
}

std::string hex(std::mt19937_64& rng, int n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(kDigits[rng() % 16]);
    return s;
}

// --- merging concurrent edits ---

// A peer typing `ops` characters at seeded positions into the shared text, with a
// title write every tenth op and a commit every 100.
VeskDoc typing_peer(std::uint64_t seed, int ops) {
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    TextHandler text = root<TextHandler>(doc, "body", ContainerType::Text);
    MapHandler meta = root<MapHandler>(doc, "meta", ContainerType::Map);
    std::mt19937_64 rng(seed);
    std::uint64_t len = 0;
    for (int i = 0; i < ops; ++i) {
        if (i % 10 == 9) {
            (void)meta.insert("title", VeskValue(std::int64_t{i}));
        } else {
            (void)text.insert(rng() % (len + 1), std::string(1, static_cast<char>('a' + rng() % 26)));
            ++len;
        }
        if (i % 100 == 99) doc.commit();
    }
    doc.commit();
    return doc;
}

// Two peers with `n` concurrent ops each: the time for one to import the other's updates.
void BM_merge_concurrent_updates(benchmark::State& st) {
    const int n = static_cast<int>(st.range(0));
    VeskDoc a = typing_peer(1, n);
    VeskDoc b = typing_peer(2, n);
    const ByteVec mine = *a.export_(ExportMode::snapshot());
    const ByteVec theirs = *b.export_(ExportMode::all_updates());
    bool ok = true;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        ok = ok && doc.import(mine).has_value();
        st.ResumeTiming();
        ok = ok && doc.import(theirs).has_value();
    }
    if (!ok) st.SkipWithError("import failed");
    st.counters["ops"] = 2.0 * n;
    st.counters["update_bytes"] = static_cast<double>(theirs.size());
    st.counters["ns_per_merged_op"] = benchmark::Counter(static_cast<double>(st.iterations()) * n,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_merge_concurrent_updates)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// --- a large project ---

// A project of `clips` clip maps in a movable list under the root map "project",
// saved once. About 250 bytes of snapshot per clip.
const ByteVec& project_snapshot(int clips) {
    static std::map<int, ByteVec> made;
    auto it = made.find(clips);
    if (it != made.end()) return it->second;
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    MapHandler project = root<MapHandler>(doc, "project", ContainerType::Map);
    (void)project.insert("name", VeskValue::string("Bench project"));
    MovableListHandler list = *project.insert_container("clips", MovableListHandler::new_detached_state().to_handler())
                                   ->as<MovableListHandler>();
    std::mt19937_64 rng(7);
    for (int k = 0; k < clips; ++k) {
        MapHandler clip = MapHandler::new_detached_state();
        (void)clip.insert("id", VeskValue::string(hex(rng, 16)));
        (void)clip.insert("file", VeskValue::string("/media/" + hex(rng, 12) + ".mp4"));
        (void)clip.insert("name", VeskValue::string(hex(rng, 20)));
        (void)clip.insert("start", VeskValue(static_cast<std::int64_t>(rng() % 100000)));
        (void)clip.insert("duration", VeskValue(static_cast<double>(rng() % 10000) / 7.0));
        (void)clip.insert("track", VeskValue(static_cast<std::int64_t>(rng() % 8)));
        (void)clip.insert("volume", VeskValue(static_cast<double>(rng() % 100) / 100.0));
        (void)list.insert_container(static_cast<std::uint64_t>(k), clip.to_handler());
        if (k % 100 == 99) doc.commit();
    }
    doc.commit();
    return made.emplace(clips, *doc.export_(ExportMode::snapshot())).first->second;
}

MapHandler clip_at(VeskDoc& doc, std::uint64_t k) {
    MapHandler project = root<MapHandler>(doc, "project", ContainerType::Map);
    auto clips = project.get("clips");
    const Handler& h = std::get<Handler>(**clips);
    auto item = h.as<MovableListHandler>()->get(k);
    return *std::get<Handler>(**item).as<MapHandler>();
}

// The stored blocks of a sorted table, by their bytes.
std::multiset<std::string> stored_blocks(const SharedBytes& table) {
    std::multiset<std::string> out;
    if (table.empty()) return out;
    auto t = SsTable::import_all(table, false);
    if (!t.has_value()) return out;
    const auto& meta = t->meta();
    const ByteSpan all = table.span();
    for (std::size_t i = 0; i < meta.size(); ++i) {
        const std::size_t end = i + 1 < meta.size() ? meta[i + 1].offset : t->meta_offset();
        out.emplace(reinterpret_cast<const char*>(all.data()) + meta[i].offset, end - meta[i].offset);
    }
    return out;
}

// How many blocks of `after` are not stored in `before`, and how many it has.
std::pair<std::size_t, std::size_t> new_blocks(const SharedBytes& before, const SharedBytes& after) {
    std::multiset<std::string> old = stored_blocks(before);
    std::size_t fresh = 0;
    std::size_t total = 0;
    for (const std::string& b : stored_blocks(after)) {
        ++total;
        auto it = old.find(b);
        if (it == old.end()) {
            ++fresh;
        } else {
            old.erase(it);
        }
    }
    return {fresh, total};
}

SnapshotSections sections_of(const ByteVec& blob) {
    return *read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(22)));
}

// Open the saved project, change one key of one clip, save again.
void BM_project_save_after_one_key_edit(benchmark::State& st) {
    const int clips = static_cast<int>(st.range(0));
    const ByteVec& saved = project_snapshot(clips);
    ByteVec after;
    std::int64_t round = 0;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        (void)doc.import(saved);
        MapHandler clip = clip_at(doc, static_cast<std::uint64_t>(clips / 2));
        (void)clip.insert("start", VeskValue(++round));
        doc.commit();
        st.ResumeTiming();
        after = *doc.export_(ExportMode::snapshot());
    }
    const SnapshotSections a = sections_of(saved);
    const SnapshotSections b = sections_of(after);
    const auto [state_new, state_total] = new_blocks(*a.state_bytes, *b.state_bytes);
    const auto [history_new, history_total] = new_blocks(a.oplog_bytes, b.oplog_bytes);
    st.counters["doc_bytes"] = static_cast<double>(saved.size());
    st.counters["state_blocks_new"] = static_cast<double>(state_new);
    st.counters["state_blocks"] = static_cast<double>(state_total);
    st.counters["history_blocks_new"] = static_cast<double>(history_new);
    st.counters["history_blocks"] = static_cast<double>(history_total);
}
BENCHMARK(BM_project_save_after_one_key_edit)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Open the saved project and read one clip's file name.
void BM_project_open_and_read_one_clip(benchmark::State& st) {
    const int clips = static_cast<int>(st.range(0));
    const ByteVec& saved = project_snapshot(clips);
    bool ok = true;
    for (auto _ : st) {
        VeskDoc doc = VeskDoc::make();
        ok = ok && doc.import(saved).has_value();
        MapHandler clip = clip_at(doc, static_cast<std::uint64_t>(clips / 2));
        auto file = clip.get_raw("file");
        ok = ok && file.has_value() && file->has_value();
        benchmark::DoNotOptimize(file);
    }
    if (!ok) st.SkipWithError("read failed");
    st.counters["doc_bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(BM_project_open_and_read_one_clip)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

// The part of opening that must read every byte: the whole-body checksum the loader
// verifies before anything else. Opening minus this row is what the document's own
// loading costs.
void BM_project_open_checksum_only(benchmark::State& st) {
    const int clips = static_cast<int>(st.range(0));
    const ByteVec& saved = project_snapshot(clips);
    for (auto _ : st) {
        std::uint32_t sum = xxhash32(ByteSpan(saved).subspan(20));
        benchmark::DoNotOptimize(sum);
    }
    st.counters["doc_bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(BM_project_open_checksum_only)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
