// Colour text, wrapping rows and font filtering: the kit's helpers that run per
// drag event, per layout pass and per keystroke.
#include "allocation_counter.hpp"
#include "shell/uikit/color_text.hpp"
#include "shell/uikit/flow.hpp"
#include "shell/uikit/font_families.hpp"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace uikit = kestrova::shell::uikit;

namespace {

// Number of inputs per benchmark pass. The per-call counters below divide by it, so the input
// vectors must hold exactly this many entries.
constexpr int kMillion = 1'000'000;

// Draws from ten fixed shapes, the empty string among them, with a fixed seed, so each run parses
// the same sequence and timings can be compared.
std::vector<std::string> mixedTexts() {
    static const char* shapes[] = {"#ff8800", " #FF880080\t", "12ab34", "#12345G", "##ff8800", "#fff", "",
                                   "#+12345", "#00000000", "  abcdef  "};
    std::vector<std::string> texts;
    texts.reserve(kMillion);
    std::mt19937 random(7);
    for (int i = 0; i < kMillion; ++i) texts.emplace_back(shapes[random() % std::size(shapes)]);
    return texts;
}

void BM_parseColorText(benchmark::State& state) {
    // Static, because the library may call this function several times with different iteration
    // counts; the million strings are built once, and before the allocation count is read.
    static const std::vector<std::string> texts = mixedTexts();
    const auto before = kestrova::bench::allocation_count();
    for (auto _ : state) {
        int valid = 0;
        for (const std::string& t : texts) valid += uikit::parseColorText(t).has_value();
        benchmark::DoNotOptimize(valid);
    }
    // Spreads the allocations over all calls: 3 iterations with 6,000,000 allocations give 2 per
    // call.
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(kestrova::bench::allocation_count() - before) /
                           (static_cast<double>(state.iterations()) * kMillion));
    // The rate is calls per second and kInvert turns it into seconds per call. A million calls in
    // 0.02 s give 5e7 per second, inverted 2e-8, which is printed as 20n.
    state.counters["ns_per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kMillion,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_parseColorText)->Unit(benchmark::kMillisecond);

void BM_hexString(benchmark::State& state) {
    std::vector<uikit::Rgba> colours;
    colours.reserve(kMillion);
    std::mt19937 random(11);
    // A sixth of the range lies outside 0 to 1, so the input also holds components below zero and
    // above one.
    std::uniform_real_distribution<double> component(-0.1, 1.1);
    for (int i = 0; i < kMillion; ++i) {
        colours.push_back({component(random), component(random), component(random), component(random)});
    }
    for (auto _ : state) {
        std::size_t total = 0;
        bool opacity = false;
        for (const uikit::Rgba& c : colours) {
            total += uikit::hexString(c, opacity).size();
            // Alternates the flag, so half of the million calls run with it on and half with it
            // off.
            opacity = !opacity;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["ns_per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kMillion,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_hexString)->Unit(benchmark::kMillisecond);

void BM_flowMeasureAndPlace(benchmark::State& state) {
    std::vector<uikit::FlowSize> children;
    std::mt19937 random(3);
    for (int i = 0; i < state.range(0); ++i) {
        // Whole-number sizes from 20 to 99 by 10 to 39, drawn left to right as braces guarantee.
        children.push_back({20.0 + random() % 80, 10.0 + random() % 30});
    }
    // One slot per child, allocated before timing starts and overwritten in each iteration.
    std::vector<uikit::FlowPoint> points(children.size());
    uikit::FlowSpacing gaps{8, 6};
    for (auto _ : state) {
        uikit::FlowSize size = uikit::flowMeasure(children, 800, gaps);
        uikit::flowPlace(children, {0, 0}, 800, gaps, points);
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(points.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_flowMeasureAndPlace)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_filterFontFamilies(benchmark::State& state) {
    QStringList families;
    std::mt19937 random(5);
    static const char* words[] = {"Sans", "Serif", "Mono", "Display", "Condensed", "Text", "Round", "Grotesk"};
    for (int i = 0; i < state.range(0); ++i) {
        // The running number makes each name unique, as in "Sans Mono 17". About 15 names in 64
        // contain "Mono", since either of two words can be it.
        families.append(QStringLiteral("%1 %2 %3")
                            .arg(QString::fromLatin1(words[random() % 8]))
                            .arg(QString::fromLatin1(words[random() % 8]))
                            .arg(i));
    }
    // Sorted once outside the loop, so only the filtering is timed.
    families = uikit::sortFontFamilies(families);
    const QString query = QStringLiteral("mono");
    for (auto _ : state) {
        QStringList kept = uikit::filterFontFamilies(families, query);
        benchmark::DoNotOptimize(kept.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_filterFontFamilies)->Arg(500)->Arg(5'000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
