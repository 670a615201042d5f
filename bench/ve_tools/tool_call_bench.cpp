// Whole tool calls as the chat model sends them: compact call texts over every
// tool, parsed and read; the read alone; name lookups; arguments that come
// before the name (held as buffered content); and how the cost grows.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ve_core/json/value.hpp"
#include "ve_tools/tool.hpp"
#include "ve_tools/tool_call.hpp"

namespace {

namespace json = ve_core::json;
using Clock = std::chrono::steady_clock;

// Value shapes, tried in this order to learn what each field takes.
// A list of integers before a pair, which would take [1,2] too.
enum Shape { Text, Float, Int, Flag, IntList, Pair, TextList, PairList, ClipTypeList, Word };
const char* const probes[] = {R"("s")", "1.5", "2", "true", "[1]", "[1,2]", R"(["a"])", "[[1,2]]", R"(["audio"])"};
const char* const words[] = {"video", "start", "forward", "cross_dissolve", "opacity",
                             "linear", "red",  "h264",    "aac",            "png"};

struct FieldPlan {
    std::string key;
    Shape shape = Text;
    std::string word;
};

std::string read_error(std::size_t variant, std::string_view params_text) {
    auto r = ve_tools::deserialize_tool_params_for_variant(variant, *json::parse_value(params_text));
    return r.has_value() ? std::string() : r.error().text();
}

// What each field of a tool's record accepts, found by arrays that stop right
// after it: the element passes when the read succeeds or only the length is
// refused. Keys come from the object form: the first key that the record
// reports missing once the earlier ones are given.
std::vector<FieldPlan> plan_of(std::size_t variant) {
    std::vector<FieldPlan> plan;
    std::vector<std::string> chosen;
    for (std::size_t i = 0;; ++i) {
        std::vector<std::string> candidates(std::begin(probes), std::end(probes));
        for (auto w : words) candidates.push_back("\"" + std::string(w) + "\"");
        const std::string length_failure = "invalid length " + std::to_string(i + 1) + ", expected";
        bool found = false;
        for (std::size_t c = 0; c < candidates.size() && !found; ++c) {
            std::string text = "[";
            for (const auto& v : chosen) text += v + ",";
            text += candidates[c] + "]";
            std::string error = read_error(variant, text);
            if (!error.empty() && error.rfind(length_failure, 0) != 0) continue;
            if (error.rfind("invalid length " + std::to_string(i + 1) + ", expected fewer", 0) == 0) break;
            chosen.push_back(candidates[c]);
            FieldPlan p;
            p.shape = c < std::size(probes) ? static_cast<Shape>(c) : Word;
            if (p.shape == Word) p.word = words[c - std::size(probes)];
            plan.push_back(p);
            found = true;
        }
        if (!found) break;
    }
    return plan;
}

template <std::size_t I>
std::vector<std::string> keys_at() {
    using Alternative = std::variant_alternative_t<I, ve_tools::Tool>;
    std::vector<std::string> keys;
    if constexpr (!std::is_empty_v<Alternative>) {
        for (const auto& f : ve_tools::params_description<Alternative>().fields) keys.emplace_back(f.key);
    }
    return keys;
}

template <std::size_t... I>
std::vector<std::vector<std::string>> all_keys(std::index_sequence<I...>) {
    return {keys_at<I>()...};
}

std::string random_text(std::mt19937_64& rng, std::size_t min, std::size_t spread) {
    std::string s;
    for (std::size_t n = min + rng() % spread; n > 0; --n) s += static_cast<char>('a' + rng() % 26);
    return s;
}

std::string value_text(const FieldPlan& p, std::mt19937_64& rng) {
    switch (p.shape) {
        case Text: return "\"" + random_text(rng, 3, 18) + "\"";
        case Float: return std::to_string(static_cast<double>(rng() % 100000) / 100.0);
        case Int: return std::to_string(rng() % 1000);
        case Flag: return rng() % 2 ? "true" : "false";
        case Pair: return "[" + std::to_string(rng() % 100) + "," + std::to_string(rng() % 100) + ".5]";
        case TextList: return "[\"" + random_text(rng, 3, 18) + "\",\"" + random_text(rng, 3, 18) + "\"]";
        case IntList: return "[0,1,2]";
        case PairList: return "[[0,1.5],[3,4.25]]";
        case ClipTypeList: return R"(["video","audio"])";
        case Word: return "\"" + p.word + "\"";
    }
    return "null";
}

struct Call {
    std::string text;     // the whole call object
    std::string name;
    std::string params;   // empty: no "params" member
    bool fails = false;
};

struct Corpus {
    std::vector<Call> calls;
    std::size_t bytes = 0;
};

// Calls over every tool with a fixed seed; arguments in object form under the
// record's field keys.
Corpus make_corpus(std::size_t count) {
    static const auto plans = [] {
        std::vector<std::vector<FieldPlan>> all;
        for (std::size_t v = 0; v < ve_tools::tool_count; ++v) all.push_back(plan_of(v));
        return all;
    }();
    static const auto keys = all_keys(std::make_index_sequence<ve_tools::tool_count>{});
    std::mt19937_64 rng(81);
    Corpus c;
    const std::size_t export_video = *ve_tools::deserialize_tool_variant_name("ExportVideo");
    for (std::size_t n = 0; n < count; ++n) {
        Call call;
        const std::size_t v = rng() % ve_tools::tool_count;
        call.name = std::string(ve_tools::tool_variant_name(v));
        const auto& plan = plans[v];
        const unsigned roll = rng() % 100;
        const std::size_t padding = 20 + rng() % 280;  // arguments of about 60 to 400 bytes
        if (!plan.empty()) {
            // A stray member pads the arguments to size, like the model's
            // extra keys do.
            std::string params = "{\"note\":\"" + random_text(rng, padding, 1) + "\"";
            for (std::size_t i = 0; i < plan.size() && i < keys[v].size(); ++i) {
                params += ",\"" + keys[v][i] + "\":";
                if (roll < 3 && i == 0) {
                    params += plan[i].shape == Flag ? "\"yes\"" : "true";  // a wrong kind
                } else {
                    params += value_text(plan[i], rng);
                }
            }
            params += "}";
            call.params = params;
            call.fails = roll < 3;
            if (v == export_video && rng() % 2 == 0) call.params.clear();
        }
        if (roll >= 3 && roll < 5) {
            call.name[0] = static_cast<char>(call.name[0] | 0x20);  // an unknown name
            call.fails = true;
        }
        if (n % 100 == 7) {
            // One call in a hundred exports with a subtitle script of about 2 KB.
            call.name = "ExportVideo";
            call.params = "{\"caption_ass\":\"[Script Info]\\n" + random_text(rng, 2048, 1) +
                          "\",\"output_path\":\"/tmp/out.mp4\"}";
            call.fails = false;
        }
        std::string text = "{\"id\":\"call_" + std::to_string(n) + "\",\"name\":\"" + call.name + "\"";
        if (!call.params.empty()) text += ",\"params\":" + call.params;
        if (plan.empty() && call.params.empty() && n % 100 != 7) text += ",\"params\":null";
        call.text = text + "}";
        c.bytes += call.text.size();
        c.calls.push_back(std::move(call));
    }
    return c;
}

const Corpus& corpus(std::size_t count) {
    static const Corpus small = make_corpus(10000);
    static const Corpus large = make_corpus(100000);
    return count == 10000 ? small : large;
}

// Parse and read, as a text arrives from the model.
void BM_end_to_end(benchmark::State& state) {
    const auto& c = corpus(static_cast<std::size_t>(state.range(0)));
    std::size_t failed = 0;
    for (auto _ : state) {
        for (const auto& call : c.calls) {
            auto value = json::parse_value(call.text);
            auto tool = ve_tools::deserialize_tool_from_json_value(std::move(value->as_object()));
            failed += !tool.has_value();
            benchmark::DoNotOptimize(tool);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
    state.counters["s_per_call"] = benchmark::Counter(
        static_cast<double>(c.calls.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["failed_share"] =
        static_cast<double>(failed) / static_cast<double>(state.iterations() * c.calls.size());
}
BENCHMARK(BM_end_to_end)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

std::vector<json::Object> parse_all(const Corpus& c) {
    std::vector<json::Object> objects;
    objects.reserve(c.calls.size());
    for (const auto& call : c.calls) objects.push_back(std::move(json::parse_value(call.text)->as_object()));
    return objects;
}

// The read from the parsed value alone.
void BM_read_parsed(benchmark::State& state) {
    const auto& c = corpus(100000);
    for (auto _ : state) {
        auto objects = parse_all(c);
        const auto start = Clock::now();
        for (auto& o : objects) benchmark::DoNotOptimize(ve_tools::deserialize_tool_from_json_value(std::move(o)));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["s_per_call"] = benchmark::Counter(
        static_cast<double>(c.calls.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_read_parsed)->UseManualTime()->Unit(benchmark::kMillisecond);

// Members in a chosen order: name then params (read directly) or params then
// name (held as content, read once the name is known).
void BM_members(benchmark::State& state) {
    const auto& c = corpus(100000);
    const bool params_first = state.range(0) == 1;
    std::vector<std::vector<ve_tools::ToolCallMember>> all;
    for (const auto& call : c.calls) {
        if (call.params.empty()) continue;
        std::vector<ve_tools::ToolCallMember> m;
        m.push_back({"name", json::Value(call.name)});
        m.push_back({"params", *json::parse_value(call.params)});
        if (params_first) std::swap(m[0], m[1]);
        all.push_back(std::move(m));
    }
    for (auto _ : state) {
        auto copy = all;
        const auto start = Clock::now();
        for (auto& m : copy) benchmark::DoNotOptimize(ve_tools::deserialize_tool_from_members(std::move(m)));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetLabel(params_first ? "params first (buffered)" : "name first (direct)");
    state.counters["s_per_call"] = benchmark::Counter(
        static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_members)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The 81 names, or 81 near misses (first letter's case changed, or one
// letter off at the end).
void BM_variant_names(benchmark::State& state) {
    const bool misses = state.range(0) == 1;
    std::vector<std::string> names;
    for (std::size_t v = 0; v < ve_tools::tool_count; ++v) {
        std::string n(ve_tools::tool_variant_name(v));
        if (misses) {
            if (v % 2) {
                n[0] = static_cast<char>(n[0] | 0x20);
            } else {
                n.back() = static_cast<char>(n.back() == 'z' ? 'y' : n.back() + 1);
            }
        }
        names.push_back(std::move(n));
    }
    for (auto _ : state) {
        for (const auto& n : names) benchmark::DoNotOptimize(ve_tools::deserialize_tool_variant_name(n));
    }
    state.SetLabel(misses ? "near misses" : "known names");
    state.counters["s_per_lookup"] = benchmark::Counter(
        static_cast<double>(names.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_variant_names)->Arg(0)->Arg(1);

}  // namespace
