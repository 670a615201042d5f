// Live collaboration's common case: many small updates, each imported on its own. A
// document of 10^5 text ops takes 10^4 updates of one op each, one import at a time,
// as a peer sends them. Reported per import: time (wall clock and this thread's CPU),
// heap allocations, and the pages the page pools had to allocate fresh (a steady state
// reuses them).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>
#include <vector>

#include "allocation_counter.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/primitives/page_pool_stats.hpp"

namespace vesk {
namespace {

// This thread's CPU time: on a shared machine the wall clock also counts the time other
// processes held the core.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

constexpr int kBaseOps = 100'000;
constexpr int kUpdates = 10'000;

TextHandler text_of(VeskDoc& doc) {
    auto h = Handler::new_attached(ContainerID::root(InternalString("t"), ContainerType::Text), doc.handle());
    return *h->as<TextHandler>();
}

struct Workload {
    ByteVec base;                  // the receiving document's snapshot
    std::vector<ByteVec> updates;  // one op each, in the order the peer made them
};

const Workload& workload() {
    static const Workload w = [] {
        Workload out;
        std::mt19937 rng(20261216);
        VeskDoc author = VeskDoc::make();
        author.start_auto_commit();
        TextHandler text = text_of(author);
        std::uint64_t len = 0;
        std::uint64_t cursor = 0;
        // Typing in runs of twenty at random places, committed every hundred characters.
        for (int i = 0; i < kBaseOps; ++i) {
            if (i % 20 == 0) cursor = rng() % (len + 1);
            (void)text.insert(cursor++, "a");
            ++len;
            if (i % 100 == 99) author.commit();
        }
        author.commit();
        out.base = *author.export_(ExportMode::snapshot());
        VeskDoc peer = VeskDoc::make();
        peer.start_auto_commit();
        (void)peer.import(out.base);
        TextHandler ptext = text_of(peer);
        out.updates.reserve(kUpdates);
        for (int i = 0; i < kUpdates; ++i) {
            const VersionVector before = peer.oplog_vv();
            (void)ptext.insert(rng() % (len + 1), "b");
            ++len;
            peer.commit();
            out.updates.push_back(*peer.export_(ExportMode::updates(before)));
        }
        return out;
    }();
    return w;
}

void BM_small_update_imports(benchmark::State& st) {
    const Workload& w = workload();
    double seconds = 0;
    double cpu_seconds = 0;
    std::uint64_t imports = 0;
    std::uint64_t allocations = 0;
    std::uint64_t pages = 0;
    std::uint64_t steady_imports = 0;
    bool ok = true;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        ok = ok && doc.import(w.base).has_value();
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_cpu_seconds();
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        std::uint64_t p_half = 0;
        for (std::size_t i = 0; i < w.updates.size(); ++i) {
            // The second half is the steady state: the pool has seen every page size.
            if (i == w.updates.size() / 2) p_half = page_pool_fresh_pages();
            ok = doc.import(w.updates[i]).has_value() && ok;
        }
        const std::uint64_t p_end = page_pool_fresh_pages();
        allocations += kestrova::bench::allocation_count() - a0;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu_seconds += thread_cpu_seconds() - c0;
        imports += w.updates.size();
        pages += p_end - p_half;
        steady_imports += w.updates.size() - w.updates.size() / 2;
        st.PauseTiming();
        doc = VeskDoc::make();  // the large document goes outside the timing
        st.ResumeTiming();
    }
    st.counters["us_per_import"] = imports != 0 ? seconds * 1e6 / static_cast<double>(imports) : 0;
    st.counters["cpu_us_per_import"] = imports != 0 ? cpu_seconds * 1e6 / static_cast<double>(imports) : 0;
    st.counters["allocs_per_import"] = imports != 0 ? static_cast<double>(allocations) / static_cast<double>(imports) : 0;
    st.counters["fresh_pages_per_import"] =
        steady_imports != 0 ? static_cast<double>(pages) / static_cast<double>(steady_imports) : 0;
    st.counters["imports_ok"] = ok ? 1 : 0;
}

BENCHMARK(BM_small_update_imports)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk
