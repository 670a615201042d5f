// Throughput of the JSON text layer: float text, number reading, token scan,
// skip, free values and writing.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ve_core/json/number_format.hpp"
#include "ve_core/json/reader.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "allocation_counter.hpp"
#include "json_documents.hpp"

namespace {

using namespace ve_core::json;

constexpr std::size_t kValues = 1'000'000;

const std::vector<double>& doubles(int set) {
    // Kept in statics because the library may call a benchmark function several times while it
    // settles on an iteration count. `set` indexes this array, so it must be 0 or 1.
    static std::vector<double> sets[2];
    auto& v = sets[set];
    if (v.empty()) {
        std::mt19937_64 rng(42);
        while (v.size() < kValues) {
            // Set 0 turns random bits into doubles, which spreads them over the whole exponent
            // range and mostly needs many digits. Set 1 is 0, 0.1, 0.2 and so on, mostly short
            // texts. Random bits can also be a NaN or an infinity, which JSON cannot express;
            // these are dropped and the loop draws again until the set is full.
            double d = set == 0 ? std::bit_cast<double>(rng()) : static_cast<double>(v.size()) * 0.1;
            if (std::isfinite(d)) v.push_back(d);
        }
    }
    return v;
}

const std::vector<float>& floats(int set) {
    static std::vector<float> sets[2];
    auto& v = sets[set];
    if (v.empty()) {
        std::mt19937 rng(42);
        while (v.size() < kValues) {
            // The cast to 32 bits is needed because the generator's result type may be wider than
            // that, and bit_cast compiles only between types of equal size.
            float f = set == 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(rng()))
                               : static_cast<float>(v.size()) * 0.1f;
            if (std::isfinite(f)) v.push_back(f);
        }
    }
    return v;
}

const char* set_name(int set) { return set == 0 ? "random" : "nice"; }

template <class F>
void bench_format(benchmark::State& state, const std::vector<F>& values) {
    std::string out;
    // Reserved before the loop, and clear() keeps the capacity, so the timing shows the formatting
    // and not the growth of the string.
    out.reserve(values.size() * 26);
    for (auto _ : state) {
        out.clear();
        for (F v : values) {
            // Chosen at compile time, so the inner loop carries no branch on the type. Any F other
            // than double goes to the float formatter.
            if constexpr (std::is_same_v<F, double>) {
                append_f64(out, v);
            } else {
                append_f32(out, v);
            }
            out.push_back(',');
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

// The baseline for bench_format: the same values, separators and buffer handling, but with the
// standard library's shortest round-trip text. The gap between the two is what the JSON formatter
// adds or saves.
template <class F>
void bench_to_chars(benchmark::State& state, const std::vector<F>& values) {
    std::string out;
    out.reserve(values.size() * 26);
    char buf[64];
    for (auto _ : state) {
        out.clear();
        for (F v : values) {
            // The error code is not looked at because the buffer cannot run out: the longest
            // shortest-form double, such as -1.7976931348623157e+308, has 24 characters.
            auto r = std::to_chars(buf, buf + sizeof buf, v);
            out.append(buf, r.ptr);
            out.push_back(',');
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

void BM_format_f64(benchmark::State& s) {
    s.SetLabel(set_name(static_cast<int>(s.range(0))));
    bench_format(s, doubles(static_cast<int>(s.range(0))));
}
void BM_format_f64_to_chars_alone(benchmark::State& s) {
    s.SetLabel(set_name(static_cast<int>(s.range(0))));
    bench_to_chars(s, doubles(static_cast<int>(s.range(0))));
}
void BM_format_f32(benchmark::State& s) {
    s.SetLabel(set_name(static_cast<int>(s.range(0))));
    bench_format(s, floats(static_cast<int>(s.range(0))));
}
void BM_format_f32_to_chars_alone(benchmark::State& s) {
    s.SetLabel(set_name(static_cast<int>(s.range(0))));
    bench_to_chars(s, floats(static_cast<int>(s.range(0))));
}
// Argument 0 picks the random set and 1 the regular one, as the label in the output says.
BENCHMARK(BM_format_f64)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_f64_to_chars_alone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_f32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_f32_to_chars_alone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

const std::string& number_array(int set) {
    static std::string texts[2];
    // The text is written once per set from the same values the formatting benchmarks use, so the
    // reading benchmarks work on exactly kValues numbers.
    auto& t = texts[set];
    if (t.empty()) {
        Writer w;
        w.begin_array();
        for (double d : doubles(set)) w.f64(d);
        w.end_array();
        t = w.text();
    }
    return t;
}

void BM_parse_number(benchmark::State& state) {
    const std::string& text = number_array(static_cast<int>(state.range(0)));
    state.SetLabel(set_name(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // A new reader per iteration, since reading uses up its position in the text. The value()
        // calls in the loop would throw on malformed input; the text comes from the project's own
        // Writer.
        Reader r(text);
        double sum = 0;
        (void)r.begin_array("a sequence");
        bool first = true;
        while (r.next_element(first).value()) sum += r.read_f64().value();
        (void)r.end_array();
        // The sum gives the parsed numbers a use; without it the compiler could drop the
        // conversions.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_parse_number_from_chars_alone(benchmark::State& state) {
    const std::string& text = number_array(static_cast<int>(state.range(0)));
    state.SetLabel(set_name(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // Starts behind the opening bracket, and `end` stops at the closing one. from_chars halts
        // at the comma and the extra 1 steps over it, so the loop counts on exactly one byte
        // between numbers. After the last number `r.ptr` equals `end`, `p` becomes `end + 1`, and
        // the loop ends.
        const char* p = text.data() + 1;
        const char* end = text.data() + text.size() - 1;
        double sum = 0;
        while (p < end) {
            double d = 0;
            auto r = std::from_chars(p, end, d);
            sum += d;
            p = r.ptr + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kValues));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_number)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_number_from_chars_alone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Objects with short ASCII and non-ASCII strings, integers, floats, booleans
// and arrays nested four deep, until the text reaches `bytes`.
const std::string& document(std::size_t megabytes) {
    // A map keeps its elements in place when others are added, so a reference handed out for one
    // size stays valid after another size is built.
    static std::map<std::size_t, std::string> docs;
    auto& d = docs[megabytes];
    if (!d.empty()) return d;
    const std::size_t target = megabytes << 20;
    std::mt19937_64 rng(7);
    // The loop overshoots the target by at most one object of a few hundred bytes plus the closing
    // bracket, so the spare 1024 bytes save a reallocation and copy of the whole text.
    d.reserve(target + 1024);
    d = "[";
    std::size_t i = 0;
    while (d.size() < target) {
        if (i > 0) d.push_back(',');
        Writer w;
        w.begin_object();
        w.key("id");
        w.string("clip-" + std::to_string(i));
        w.key("name");
        // The literal is split after \x9C because a hex escape takes in every hex digit that
        // follows, and the "be" of the next word would become part of it. Every third name holds
        // multi-byte characters; the others hold quotes and a tab, which the writer has to escape.
        w.string(i % 3 == 0 ? "\xC3\x9C" "bergang \xE2\x98\x83 fondu" : "Opening \"shot\" take\t2");
        w.key("count");
        w.u64(rng() % 1'000'000);
        w.key("delta");
        // The cast comes before the minus sign, since negating the unsigned value would wrap round
        // to a huge number. The range is -999 to 0.
        w.i64(-static_cast<std::int64_t>(rng() % 1000));
        w.key("ratio");
        // Dividing by 997 gives mostly long fractions, so reading and writing them costs a full
        // set of digits.
        w.f64(static_cast<double>(rng() % 1'000'000) / 997.0);
        w.key("on");
        w.boolean(i % 2 == 0);
        w.key("none");
        w.null();
        w.key("nested");
        w.begin_array();
        w.begin_array();
        w.begin_array();
        w.begin_array();
        w.f32(static_cast<float>(i) * 0.25f);
        w.u64(i);
        w.string("x");
        w.end_array();
        w.end_array();
        w.end_array();
        w.end_array();
        w.end_object();
        d += w.text();
        ++i;
    }
    d.push_back(']');
    return d;
}

// Pulls every token, decoding strings and numbers, building nothing.
bool scan_value(Reader& r, std::string& scratch, std::size_t& tokens) {
    // Counts values, containers included, but not keys. The function calls itself once per level
    // of nesting, so its stack use follows the depth of the document, which is small for the ones
    // made above.
    ++tokens;
    switch (r.peek()) {
        case '[': {
            if (!r.begin_array("a sequence")) return false;
            bool first = true;
            for (;;) {
                // Two outcomes are kept apart: an empty `more` is a syntax error and ends the
                // whole scan, while a false inside it is only the end of this array.
                auto more = r.next_element(first);
                if (!more) return false;
                if (!*more) break;
                if (!scan_value(r, scratch, tokens)) return false;
            }
            return r.end_array().has_value();
        }
        case '{': {
            if (!r.begin_object("a map")) return false;
            bool first = true;
            for (;;) {
                auto key = r.next_key(first, scratch);
                if (!key) return false;
                if (!*key) break;
                // The key is used before the recursion on the next line, because it may point into
                // `scratch`, which the nested call reuses for its own strings.
                benchmark::DoNotOptimize(key->value().data());
                if (!r.expect_colon() || !scan_value(r, scratch, tokens)) return false;
            }
            return r.end_object().has_value();
        }
        case '"': {
            auto s = r.read_string_view(scratch);
            benchmark::DoNotOptimize(s);
            return s.has_value();
        }
        case 't':
        case 'f': return r.read_bool().has_value();
        case 'n': return r.read_null().has_value();
        // Any other byte is treated as the start of a number, which leaves it to read_number to
        // refuse a character that cannot begin a value.
        default: {
            auto n = r.read_number("a number");
            benchmark::DoNotOptimize(n);
            return n.has_value();
        }
    }
}

void BM_scan(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    // Lives outside the loop so that its capacity carries over from one iteration to the next and
    // decoding strings does not keep allocating.
    std::string scratch;
    for (auto _ : state) {
        Reader r(doc);
        std::size_t tokens = 0;
        if (!scan_value(r, scratch, tokens)) state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_scan)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// Runs on the same documents as BM_scan, so the difference between the two is the cost of handing
// the tokens to the caller.
void BM_skip(benchmark::State& state) {
    const std::string& doc = document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Reader r(doc);
        if (!r.skip_value()) state.SkipWithError("skip failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_skip)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_skip_nested_100000(benchmark::State& state) {
    // 200'000 bytes of brackets only, 100'000 levels deep: a case where the handling of depth is
    // the whole cost.
    const std::string doc = std::string(100'000, '[') + std::string(100'000, ']');
    for (auto _ : state) {
        Reader r(doc);
        if (!r.skip_value()) state.SkipWithError("skip failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_skip_nested_100000)->Unit(benchmark::kMillisecond);

void BM_free_value_read(benchmark::State& state) {
    const std::string& doc = document(16);
    for (auto _ : state) {
        // The tree goes out of scope at the end of each iteration, so the figure includes freeing
        // it as well as building it.
        auto v = parse_value(doc);
        if (!v) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_free_value_read)->Unit(benchmark::kMillisecond);

const Value& document_value() {
    // Parsed on first use and then shared by the write benchmarks below. They only get a const
    // reference, so none of them can change what the others write.
    static Value v = parse_value(document(16)).value();
    return v;
}

// Writes `v` again and again into one buffer kept between writes, grown once
// outside the timing: fresh pages cost more than the writing.
void write_reused(benchmark::State& state, const Value& v, Layout layout) {
    std::string buffer = write_compact(v);
    // The first text is compact even when the loop writes the pretty layout, so the doubling
    // leaves room for indentation. Should that still fall short, the first write grows the buffer
    // and later ones keep the larger size.
    buffer.reserve(buffer.size() * 2);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The buffer moves into the writer and comes back through take(). Both moves are needed:
        // if the text were not taken back, the next iteration would start with an empty string and
        // pay for fresh memory again.
        Writer w(layout, std::move(buffer));
        w.value(v);
        buffer = std::move(w).take();
        // Throughput is counted in bytes written, so pretty output gains from its extra
        // whitespace; compare the two layouts by time, not by bytes per second.
        bytes = buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_write_compact(benchmark::State& state) { write_reused(state, document_value(), Layout::Compact); }
BENCHMARK(BM_write_compact)->Unit(benchmark::kMillisecond);

void BM_write_pretty(benchmark::State& state) { write_reused(state, document_value(), Layout::Pretty); }
BENCHMARK(BM_write_pretty)->Unit(benchmark::kMillisecond);

// The free functions as callers use them: a fresh text each time, sized from
// a first estimate, beside a writer left to grow its text step by step.
void BM_write_fresh(benchmark::State& state) {
    const Value& v = document_value();
    const bool pretty = state.range(0) == 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = pretty ? write_pretty(v) : write_compact(v);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(pretty ? "pretty" : "compact");
}
BENCHMARK(BM_write_fresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_write_fresh_growing(benchmark::State& state) {
    const Value& v = document_value();
    const Layout layout = state.range(0) == 1 ? Layout::Pretty : Layout::Compact;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Differs from BM_write_fresh only in that the writer gets no starting buffer. The gap
        // between the two shows what sizing the text up front is worth.
        Writer w(layout);
        w.value(v);
        std::string text = std::move(w).take();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(layout == Layout::Pretty ? "pretty" : "compact");
}
BENCHMARK(BM_write_fresh_growing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- whole documents as the application holds them ------------------------------
//
// Each read reports its allocations, the heap the tree holds and the peak of
// the heap while reading.

using json_documents::number_document;
using json_documents::project_document;

const std::string& whole_document(std::int64_t which) { return which == 0 ? project_document() : number_document(); }
const char* whole_document_name(std::int64_t which) { return which == 0 ? "project" : "numbers"; }

// Heap in use by this process (glibc's count, small blocks and mapped ones).
std::size_t heap_in_use() {
    // glibc counts blocks in its arenas and blocks it mapped on their own separately. Large
    // allocations are normally mapped, so the first field alone would miss the biggest blocks.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// With the C library's allocator as it comes, which gives freed memory back
// to the system, so each read faults in fresh pages except for what the
// reader keeps itself; BM_document_parse_kept_heap runs the same read with
// the allocator keeping all freed memory.
void BM_document_parse(benchmark::State& state) {
    const std::string& doc = whole_document(state.range(0));
    {
        // Held: what the tree keeps once read; peak: the most the reading
        // held at once, tree and working room together. Measured from an
        // empty slab cache, so it counts every block of the tree.
        release_cached_slabs();
        // Both starting points are taken just before the read, so the caller's document text and
        // anything else already allocated cancels out in the differences.
        const std::size_t before = heap_in_use();
        const std::uint64_t start = kestrova::bench::reset_peak_bytes();
        auto held = parse_value(doc);
        if (!held) state.SkipWithError("read failed");
        // Read while `held` is still alive, otherwise the tree would be gone from the count. The
        // enclosing braces then free it before the timed loop starts, so the loop does not run
        // beside a second tree.
        state.counters["held_MB"] = static_cast<double>(heap_in_use() - before) / 1e6;
        state.counters["peak_MB"] = static_cast<double>(kestrova::bench::peak_bytes() - start) / 1e6;
    }
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        auto v = parse_value(doc);
        // Only the span around parse_value is counted; allocations made by the benchmark library
        // or while the tree is freed stay out of the figure.
        allocations += kestrova::bench::allocation_count() - a0;
        if (!v) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(v);
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
    state.SetLabel(whole_document_name(state.range(0)));
}
BENCHMARK(BM_document_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_document_write_compact(benchmark::State& state) {
    const std::string& doc = whole_document(state.range(0));
    // Parsed once outside the loop, so the time and the allocation count belong to the writing
    // alone.
    const Value v = parse_value(doc).value();
    std::size_t bytes = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t a0 = kestrova::bench::allocation_count();
        std::string text = write_compact(v);
        allocations += kestrova::bench::allocation_count() - a0;
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(whole_document_name(state.range(0)));
}
BENCHMARK(BM_document_write_compact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Into a buffer kept between writes: the writer alone, without fresh pages.
void BM_document_write_reused(benchmark::State& state) {
    const Value v = parse_value(whole_document(state.range(0))).value();
    // The helper runs the timed loop and sets the byte count; only the label is left to add here.
    write_reused(state, v, Layout::Compact);
    state.SetLabel(whole_document_name(state.range(0)));
}
BENCHMARK(BM_document_write_reused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Read, then written back, as a load-and-save round does.
void BM_document_parse_and_write(benchmark::State& state) {
    const std::string& doc = whole_document(state.range(0));
    for (auto _ : state) {
        auto v = parse_value(doc);
        if (!v) state.SkipWithError("read failed");
        std::string text = write_compact(*v);
        benchmark::DoNotOptimize(text.data());
    }
    // Counts the input text once, although each iteration also writes a text, so this rate is for
    // the whole round trip and comes out lower than that of reading or writing alone.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
    state.SetLabel(whole_document_name(state.range(0)));
}
BENCHMARK(BM_document_parse_and_write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Last of all: the allocator's settings change for the rest of the run.
void BM_document_parse_kept_heap(benchmark::State& state) {
    // Nothing puts these process-wide settings back. Benchmarks run in the order they are
    // registered, so one added below this one would run with the kept heap too, and its figures
    // could not be compared with those above.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    BM_document_parse(state);
}
BENCHMARK(BM_document_parse_kept_heap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
