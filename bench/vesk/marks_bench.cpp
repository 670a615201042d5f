// Style marks and checkout on the recorded paper-typing trace: typing with a bold mark
// every 1,000 edits (against the unstyled BM_trace_apply of the same run), many marks
// on long texts, and checkout of the trace document to older versions and back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "editing_traces.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"

namespace vesk {
namespace {

// Goes to the root text container by name, so each call on the same document reaches the same
// text.
TextHandler text_of(VeskDoc& doc) {
    auto h = Handler::new_attached(ContainerID::root(InternalString("text"), ContainerType::Text), doc.handle());
    return *h->as<TextHandler>();
}

// Loaded on first use and then shared. Callers take edits == 0 as the sign that no trace was found
// and return before their timed loop.
const bench::EditingTrace& paper() {
    static const bench::EditingTrace t = bench::load_editing_trace("paper");
    return t;
}

// Resident memory in KiB (Linux), for the reports.
double resident_kib() {
    // The file is read as whitespace-separated words: the number wanted is the word right after
    // the label. If the file cannot be opened, or the label never comes, the result is 0.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

void BM_styled_typing(benchmark::State& st) {
    const bench::EditingTrace& t = paper();
    if (t.edits == 0) {
        st.SkipWithError("trace not found");
        return;
    }
    std::uint64_t marks = 0;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        TextHandler text = text_of(doc);
        // Seeded inside the loop, so every iteration puts its marks at the same places.
        std::mt19937 rng(17);
        std::uint64_t edits = 0;
        marks = 0;
        st.ResumeTiming();
        for (const auto& txn : t.txns) {
            for (const bench::TraceEdit& e : txn) {
                // Deletion comes before insertion at the same position. The other way round, the
                // deletion would remove the text just inserted.
                if (e.del > 0) (void)text.delete_(e.pos, e.del);
                if (!e.ins.empty()) (void)text.insert(e.pos, e.ins);
                // Counts edits across transactions, so the first mark follows the 1,000th edit
                // wherever its transaction ends.
                if (++edits % 1000 == 0) {
                    const std::uint64_t len = *text.len_unicode();
                    const std::uint64_t span = 5 + rng() % 46;
                    // The modulus below must not be zero, and the mark must end inside the text.
                    // With len 60 and span 50, start is 0 to 9 and the end at most 59. A shorter
                    // text gets no mark this time, and the marks counter leaves it out.
                    if (len > span) {
                        const std::uint64_t start = rng() % (len - span);
                        (void)text.mark(start, start + span, "bold", VeskValue(true));
                        ++marks;
                    }
                }
            }
        }
        // Still on the clock: the cost of the commit is part of the time per edit.
        doc.commit();
    }
    st.counters["marks"] = static_cast<double>(marks);
    // The rate flag divides the edits by the elapsed seconds and the invert flag takes the
    // reciprocal, giving seconds per edit: 200,000 edits in 0.1 s come to 5e-7, which the console
    // shows as 500n.
    st.counters["ns_per_edit"] = benchmark::Counter(static_cast<double>(st.iterations() * t.edits),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_styled_typing)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg 0: text length; arg 1: number of marks. The text is built from 100-character runs.
void BM_mark_many(benchmark::State& st) {
    const auto chars = static_cast<std::uint64_t>(st.range(0));
    const auto count = static_cast<std::uint64_t>(st.range(1));
    double rss = 0;
    for (auto _ : st) {
        st.PauseTiming();
        VeskDoc doc = VeskDoc::make();
        doc.start_auto_commit();
        TextHandler text = text_of(doc);
        const std::string run(100, 'x');
        // The text is `at` characters long at this point, so at / 2 is its middle: the second run
        // goes in at 50 and splits the first, the third goes in at 100. The text is thus built
        // from the inside, not by appending.
        for (std::uint64_t at = 0; at < chars; at += 100) (void)text.insert(at / 2, run);
        // Closes the building phase before the clock starts, so that its commit is not charged to
        // the marks.
        doc.commit();
        std::mt19937 rng(5);
        st.ResumeTiming();
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t span = 5 + rng() % 46;
            // Needs chars above 50, the largest span; the smallest length registered below is
            // 100,000.
            const std::uint64_t start = rng() % (chars - span);
            (void)text.mark(start, start + span, (i % 2 == 0) ? "bold" : "italic", VeskValue(true));
        }
        doc.commit();
        st.PauseTiming();
        // Read while the document is still alive, so its marks are included. The figure covers the
        // whole process, with whatever earlier benchmarks left resident.
        rss = resident_kib();
        st.ResumeTiming();
    }
    st.counters["ns_per_mark"] = benchmark::Counter(static_cast<double>(st.iterations() * count),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    st.counters["rss_kib"] = rss;
}
BENCHMARK(BM_mark_many)
    ->Args({100'000, 1'000})
    ->Args({100'000, 10'000})
    ->Args({1'000'000, 1'000})
    ->Args({1'000'000, 10'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The paper document committed every 1/10 of its transactions; checkout to each of
// those versions and attach again.
void BM_checkout_trace(benchmark::State& st) {
    const bench::EditingTrace& t = paper();
    if (t.edits == 0) {
        st.SkipWithError("trace not found");
        return;
    }
    VeskDoc doc = VeskDoc::make();
    doc.start_auto_commit();
    TextHandler text = text_of(doc);
    std::vector<Frontiers> versions;
    std::vector<std::int64_t> ops_back;
    // Adding 1 keeps the step above zero for a trace of fewer than ten transactions, and leaves at
    // most nine versions: 1,000 transactions give a step of 101 and versions after 101, 202 and so
    // on up to 909.
    const std::size_t step = t.txns.size() / 10 + 1;
    for (std::size_t i = 0; i < t.txns.size(); ++i) {
        for (const bench::TraceEdit& e : t.txns[i]) {
            if (e.del > 0) (void)text.delete_(e.pos, e.del);
            if (!e.ins.empty()) (void)text.insert(e.pos, e.ins);
        }
        if ((i + 1) % step == 0) {
            // Commits first, so that the frontiers and the op count read next cover the edits made
            // so far.
            doc.commit();
            versions.push_back(doc.oplog_frontiers());
            // Holds the number of ops up to this version, counted from the start. The distance to
            // the newest version is total minus this.
            ops_back.push_back(doc.oplog_vv().sum());
        }
    }
    doc.commit();
    const std::int64_t total = doc.oplog_vv().sum();
    std::int64_t moved_ops = 0;
    for (auto _ : st) {
        moved_ops = 0;
        for (std::size_t v = 0; v < versions.size(); ++v) {
            (void)doc.checkout(versions[v]);
            (void)doc.attach();
            // Once for going back and once for returning: with 1,000 ops in total and a version at
            // 300, the pair moves 1,400.
            moved_ops += 2 * (total - ops_back[v]);
        }
    }
    st.counters["versions"] = static_cast<double>(versions.size());
    // Seconds per 1,000 ops moved (each checkout and each attach counts the ops between).
    st.counters["s_per_1000_ops"] = benchmark::Counter(static_cast<double>(st.iterations() * moved_ops) / 1000.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_checkout_trace)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace vesk
