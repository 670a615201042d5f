// Tool parameter records read from parsed values: the mix the chat model
// sends (mostly objects with a stray key or two, some arrays, a few
// failures), the cost of failing, allocations, and long lists.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_tools/tool_params.hpp"

namespace {

// Builds one fixed-seed set of 100,000 JSON texts and times how fast they are parsed and read into
// records. The readers come first, then a plan for each field found by trying values on the reader
// itself, then samples written from those plans. corpus() does this once, and the benchmarks that
// use it share the result read-only and parse fresh values from it. The counting operator new
// feeds the allocation figures, and the last two benchmarks build their own long lists.
std::atomic<long> allocations{0};

}  // namespace

// The replacement pair allocates with malloc and releases with free; g++ cannot
// see that they belong together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // Relaxed order is enough, since the count orders no other data. The default array form of new
    // calls this one, so array allocations are counted too.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhausted memory here, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace json = ve_core::json;
using Clock = std::chrono::steady_clock;

// A record reader reached by index: "" on success, else the error text.
struct Reader {
    std::string_view name;
    // Views, not copies: the text behind the field descriptions must outlive the readers.
    std::vector<std::string_view> keys;
    // Parallel to keys: required[i] belongs to keys[i], as both are filled in the same loop.
    std::vector<bool> required;
    std::function<std::string(json::Value)> read;
};

std::vector<Reader> make_readers() {
    std::vector<Reader> all;
#define VE_TOOLS_READER(Variant, Record, snake)                                                 \
    {                                                                                           \
        Reader r;                                                                               \
        r.name = #Record;                                                                       \
        for (const auto& f : ve_tools::params_description<ve_tools::Record>().fields) {         \
            r.keys.push_back(f.key);                                                            \
            r.required.push_back(f.presence == json::Presence::Required);                       \
        }                                                                                       \
        r.read = [](json::Value v) {                                                            \
            auto got = ve_tools::deserialize_##snake##_from_json_value(std::move(v));           \
            benchmark::DoNotOptimize(got);                                                      \
            return got.has_value() ? std::string() : got.error().text();                        \
        };                                                                                      \
        all.push_back(std::move(r));                                                            \
    }
    // Expands the block above once for each entry of the record list. The order of the list
    // becomes the index that samples store to find their reader.
    VE_TOOLS_PARAMS_RECORDS(VE_TOOLS_READER)
#undef VE_TOOLS_READER
    return all;
}

// Value shapes, tried in this order to learn what each field takes.
// A list of integers before a pair, which would take [1,2] too.
enum Shape { Text, Float, Int, Flag, IntList, Pair, TextList, PairList, ClipTypeList, Word };
// The order must match Shape, because the index of the accepted probe is cast to it; Word has no
// probe and stands last. 1.5 comes before 2 so that a field taking both is planned as Float, and
// "s" comes first so that the words reach only fields that refuse free text.
const char* const probes[] = {R"("s")", "1.5", "2", "true", "[1]", "[1,2]", R"(["a"])", "[[1,2]]", R"(["audio"])"};
const char* const words[] = {"video", "start", "forward", "cross_dissolve", "opacity",
                             "linear", "red",  "h264",    "aac",            "png"};

// word is filled only when shape is Word; it then holds the one word the field accepted, without
// quotes.
struct FieldPlan {
    Shape shape = Text;
    std::string word;
};

// What each field accepts, found by arrays that stop right after it: the
// element passed when the read succeeds or only the length is refused.
std::vector<FieldPlan> plan_of(const Reader& r) {
    std::vector<FieldPlan> plan;
    // Accepted texts of the earlier fields, put in front of each candidate so that the read gets
    // as far as field i.
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        std::vector<std::string> candidates(std::begin(probes), std::end(probes));
        for (auto w : words) candidates.push_back("\"" + std::string(w) + "\"");
        // Field 0 is tried with one element, so a good candidate may still give "invalid length 1,
        // expected struct". The comma after the number keeps length 1 from matching length 10.
        const std::string length_failure = "invalid length " + std::to_string(i + 1) + ", expected struct";
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            // With "s" and 1.5 already chosen, the candidate true for field 2 gives
            // ["s",1.5,true].
            std::string text = "[";
            for (const auto& v : chosen) text += v + ",";
            text += candidates[c] + "]";
            std::string error = r.read(*json::parse_value(text));
            // rfind from position 0 is a prefix test. An empty error means that the fields after
            // this one may be left out; any other error means that the candidate itself was
            // refused.
            if (!error.empty() && error.rfind(length_failure, 0) != 0) continue;
            chosen.push_back(candidates[c]);
            FieldPlan p;
            // Indexes 0 to 8 are probes and map straight to a shape; index 9 is the first word,
            // "video". Every field must accept some candidate, or plan[i] no longer belongs to
            // keys[i], so a new kind of field needs its own probe or word.
            p.shape = c < std::size(probes) ? static_cast<Shape>(c) : Word;
            if (p.shape == Word) p.word = words[c - std::size(probes)];
            plan.push_back(p);
            break;
        }
    }
    return plan;
}

std::string random_text(std::mt19937_64& rng) {
    std::string s;
    // Gives 3 to 20 lower-case letters, which need no escaping inside a JSON string.
    for (std::size_t n = 3 + rng() % 18; n > 0; --n) s += static_cast<char>('a' + rng() % 26);
    return s;
}

std::string value_text(const FieldPlan& p, std::mt19937_64& rng) {
    switch (p.shape) {
        case Text: return "\"" + random_text(rng) + "\"";
        // Runs from 0 to 999.99 and is written with six decimals: 12345 becomes 123.450000.
        case Float: return std::to_string(static_cast<double>(rng() % 100000) / 100.0);
        case Int: return std::to_string(rng() % 1000);
        case Flag: return rng() % 2 ? "true" : "false";
        // Gives for instance [7,42.5], so that one pair holds both an integer and a fraction.
        case Pair: return "[" + std::to_string(rng() % 100) + "," + std::to_string(rng() % 100) + ".5]";
        case TextList: return "[\"" + random_text(rng) + "\",\"" + random_text(rng) + "\"]";
        case IntList: return "[0,1,2]";
        case PairList: return "[[0,1.5],[3,4.25]]";
        case ClipTypeList: return R"(["video","audio"])";
        case Word: return "\"" + p.word + "\"";
    }
    return "null";
}

struct Sample {
    // Index into both Corpus::readers and Corpus::plans.
    std::size_t record;
    std::string text;
    // What the sample was built to do, not a checked result; failed_share in BM_read_records shows
    // what the readers really refused.
    bool fails;
    std::string twin;  // the same record without the fault (failing samples)
};

struct Corpus {
    std::vector<Reader> readers;
    std::vector<std::vector<FieldPlan>> plans;
    std::vector<Sample> samples;
    // Sum of the sample texts, without the twins, for the throughput of BM_parse_texts.
    std::size_t bytes = 0;
};

// drop is the index of the field to leave out; SIZE_MAX leaves out none, since no index reaches
// it.
std::string object_of(const Reader& r, const std::vector<std::string>& values, std::size_t drop,
                      std::mt19937_64& rng, int extra_keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i == drop) continue;
        // A size above 1 means that something follows the opening brace. Testing i instead would
        // put a comma first when field 0 is dropped.
        if (text.size() > 1) text += ',';
        text += "\"" + std::string(r.keys[i]) + "\":" + values[i];
    }
    for (int e = 0; e < extra_keys; ++e) {
        if (text.size() > 1) text += ',';
        // The first stray key holds a string, the second a nested object. A third would repeat the
        // key zz_extra.
        text += e == 0 ? "\"note\":\"" + random_text(rng) + "\"" : "\"zz_extra\":{\"a\":[1,2]}";
    }
    return text + "}";
}

const Corpus& corpus() {
    // Built on the first call and kept for the whole run. The benchmarks call corpus() ahead of
    // their loops, so the building is never timed.
    static const Corpus c = [] {
        Corpus c;
        c.readers = make_readers();
        for (const auto& r : c.readers) c.plans.push_back(plan_of(r));
        std::mt19937_64 rng(73);
        for (int n = 0; n < 100000; ++n) {
            Sample s;
            s.record = rng() % c.readers.size();
            const auto& r = c.readers[s.record];
            const auto& plan = c.plans[s.record];
            std::vector<std::string> values;
            for (const auto& p : plan) values.push_back(value_text(p, rng));
            // Rolls 0 to 79 give objects with one or two stray keys, 80 to 94 give arrays, and 95
            // to 99 give failing objects: shares of about 80, 15 and 5 percent.
            const unsigned roll = rng() % 100;
            const int extra = 1 + static_cast<int>(rng() % 2);
            if (roll < 80) {
                s.text = object_of(r, values, SIZE_MAX, rng, extra);
                s.fails = false;
            } else if (roll < 95) {
                std::string text = "[";
                // The array form carries no keys, so the values must stand in field order.
                for (std::size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + values[i];
                s.text = text + "]";
                s.fails = false;
            } else {
                // Written before a value is spoiled below, and without stray keys in either text,
                // so that the fault is the only difference between the two.
                s.twin = object_of(r, values, SIZE_MAX, rng, 0);
                // Relies on each record having at least one field, as does required[0] below.
                const std::size_t i = rng() % values.size();
                const unsigned fault = rng() % 3;
                std::size_t drop = SIZE_MAX;
                // Only the first field is ever dropped. When it is optional, or when fault 1 meets
                // a field that is not a Word, the choice falls through to the wrong kind.
                if (fault == 0 && r.required[0]) {
                    drop = 0;  // a missing field
                } else if (fault == 1 && plan[i].shape == Word) {
                    values[i] = "\"nope\"";  // an unknown word
                } else {
                    // true is the wrong kind for all shapes but Flag, which gets a string instead.
                    values[i] = plan[i].shape == Flag ? "\"yes\"" : "true";  // a wrong kind
                }
                s.text = object_of(r, values, drop, rng, 0);
                s.fails = true;
            }
            c.bytes += s.text.size();
            c.samples.push_back(std::move(s));
        }
        return c;
    }();
    return c;
}

// Reading moves out of the values, so every pass needs a new set. Twins may be asked for only with
// failing samples, as the others have none, and the texts must be valid JSON because the result is
// used unchecked.
std::vector<json::Value> parse_all(const std::vector<Sample>& samples, bool twins = false) {
    std::vector<json::Value> values;
    values.reserve(samples.size());
    for (const auto& s : samples) values.push_back(*json::parse_value(twins ? s.twin : s.text));
    return values;
}

void BM_parse_texts(benchmark::State& state) {
    const auto& c = corpus();
    for (auto _ : state) {
        for (const auto& s : c.samples) {
            auto v = json::parse_value(s.text);
            benchmark::DoNotOptimize(v);
        }
    }
    // The inverted rate is in seconds per value: 100,000 samples in 20 ms come out as 200n.
    state.counters["ns_per_value"] = benchmark::Counter(
        static_cast<double>(c.samples.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_parse_texts)->Unit(benchmark::kMillisecond);

void BM_read_records(benchmark::State& state) {
    const auto& c = corpus();
    std::size_t failed = 0;
    for (auto _ : state) {
        // Parsed before the clock starts; manual timing keeps this out of the reported time.
        auto values = parse_all(c.samples);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Adds one for each non-empty error text.
            failed += !c.readers[c.samples[i].record].read(std::move(values[i])).empty();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["ns_per_record"] = benchmark::Counter(
        static_cast<double>(c.samples.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // failed grows over all iterations, hence the division by iterations times samples. About 0.05
    // is expected from the mix.
    state.counters["failed_share"] = static_cast<double>(failed) / static_cast<double>(state.iterations() * c.samples.size());
}
BENCHMARK(BM_read_records)->UseManualTime()->Unit(benchmark::kMillisecond);

// The failing samples against the same records without their fault.
void BM_read_failing_vs_twin(benchmark::State& state) {
    const auto& c = corpus();
    std::vector<Sample> failing;
    for (const auto& s : c.samples) {
        if (s.fails) failing.push_back(s);
    }
    // Argument 1 reads the twins, 0 the failing texts. Both use the same list, so record i goes to
    // the same reader in both runs.
    const bool twins = state.range(0) == 1;
    for (auto _ : state) {
        auto values = parse_all(failing, twins);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < values.size(); ++i) {
            benchmark::DoNotOptimize(c.readers[failing[i].record].read(std::move(values[i])));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetLabel(twins ? "successful twins" : "failing");
    state.counters["ns_per_record"] = benchmark::Counter(
        static_cast<double>(failing.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_read_failing_vs_twin)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Allocations of one read, with the value built beforehand.
template <class R>
long allocations_of(ve_tools::ParamsResult<R> (*read)(json::Value), std::string_view text) {
    auto value = *json::parse_value(text);
    // The difference counts calls of operator new, not bytes or frees. The counter is global, so
    // work on another thread during the read would be counted as well.
    const long before = allocations.load();
    auto r = read(std::move(value));
    const long after = allocations.load();
    benchmark::DoNotOptimize(r);
    return after - before;
}

void BM_allocations(benchmark::State& state) {
    // Each pass overwrites these, so the counters report the last pass and not a sum.
    long plain = 0, with_list = 0, seek = 0;
    for (auto _ : state) {
        // The id is too long for the short-string buffer, so any copy of it shows up as an
        // allocation.
        plain = allocations_of(ve_tools::deserialize_add_clip_params_from_json_value,
                               R"({"media_id":"a-media-id-longer-than-sso","track_index":1,"timeline_start":2,)"
                               R"("clip_type":"video","note":"skipped"})");
        seek = allocations_of(ve_tools::deserialize_seek_params_from_json_value, R"([3.5])");
        with_list = allocations_of(ve_tools::deserialize_select_clips_params_from_json_value,
                                   R"({"clip_ids":["first-clip-id-beyond-sso","second-clip-id-beyond-sso"]})");
    }
    state.counters["add_clip_allocs"] = static_cast<double>(plain);
    state.counters["seek_allocs"] = static_cast<double>(seek);
    state.counters["select_clips_allocs"] = static_cast<double>(with_list);
}
// Counts do not depend on the speed of the machine, so a few fixed passes are enough.
BENCHMARK(BM_allocations)->Iterations(10);

void BM_keep_spans(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    json::Array spans;
    for (std::size_t i = 0; i < n; ++i) {
        // Element i is the pair [i, i + 0.5].
        spans.push_back(json::Value(json::Array{json::Value(static_cast<double>(i)), json::Value(i + 0.5)}));
    }
    json::Object members;
    members.emplace("keep", json::Value(std::move(spans)));
    const json::Value value(std::move(members));
    for (auto _ : state) {
        state.PauseTiming();
        // The read consumes its argument, so each pass gets a copy, made while the clock is
        // stopped.
        json::Value copy = value;
        state.ResumeTiming();
        auto r = ve_tools::deserialize_apply_keep_spans_params_from_json_value(std::move(copy));
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        // Emptied while the clock is stopped; otherwise freeing the result and the leftover value
        // would fall into the timed part at the end of the body.
        r = {};
        copy = {};
        state.ResumeTiming();
    }
    state.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_keep_spans)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_clip_ids(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    json::Array ids;
    // Even the shortest id, clip-0-0123456789abcdef, has 23 characters and so needs its own heap
    // block in the common standard libraries.
    for (std::size_t i = 0; i < n; ++i) ids.push_back(json::Value("clip-" + std::to_string(i) + "-0123456789abcdef"));
    json::Object members;
    members.emplace("clip_ids", json::Value(std::move(ids)));
    // Present but empty, so that the time grows with clip_ids alone.
    members.emplace("clip_types", json::Value(json::Array{}));
    const json::Value value(std::move(members));
    for (auto _ : state) {
        state.PauseTiming();
        json::Value copy = value;
        state.ResumeTiming();
        auto r = ve_tools::deserialize_copy_clips_params_from_json_value(std::move(copy));
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        r = {};
        copy = {};
        state.ResumeTiming();
    }
    state.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Two sizes a hundredfold apart show whether the time per element stays flat as the list grows.
BENCHMARK(BM_clip_ids)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
