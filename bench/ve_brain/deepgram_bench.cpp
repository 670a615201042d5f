// Reading word-level transcription replies into timed words, and leaving out
// the blank ones, at the sizes an hour of speech gives.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ve_brain/providers/deepgram/deepgram_client.hpp"

namespace {

using namespace ve_brain::providers::deepgram;

// A reply of `count` words in sentences of up to twelve words, grouped into
// paragraphs by speaker, as the service writes it (about 125 bytes a word).
std::string reply_of(std::size_t count, bool mixed_script) {
    // Both scripts draw from the generator in the same order, so blanks, timings and confidences
    // fall on the same words whichever pool is used.
    std::mt19937 rng(2026);
    static const char* ascii[] = {"so", "the", "edit", "starts", "here", "and", "then", "we", "cut", "to", "black"};
    static const char* mixed[] = {"so", "die", "Szene", "カット", "ещё", "раз", "écran", "مرحبا", "then", "नमस्ते", "fin"};
    // Both pools must keep eleven entries, because the index below is taken modulo 11 for either.
    const char** pool = mixed_script ? mixed : ascii;
    std::string words;
    std::string sentences;
    std::string paragraphs;
    double t = 0;
    std::size_t in_sentence = 0;
    double sentence_start = 0;
    std::string sentence_text;
    for (std::size_t i = 0; i < count; ++i) {
        std::string w = pool[rng() % 11];
        // About one word in fifty becomes a single space, roughly 4,000 of 200,000, which gives
        // spoken_words() blanks to leave out.
        if (rng() % 50 == 0) w = " ";
        const double start = t;
        // A word lasts 0.2 to 0.299 seconds and the next starts where it ends, so times never run
        // backwards.
        t += 0.2 + static_cast<double>(rng() % 100) / 1000.0;
        if (!words.empty()) words += ',';
        // The random digit is appended to 0.9, giving 0.90 to 0.99. The speaker changes every 500
        // words and wraps after three: word index 1,499 has speaker 2 and 1,500 has speaker 0.
        // Words go in unescaped, so the pools must not hold quotes or backslashes.
        words += R"({"word":")" + w + R"(","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(t) +
                 R"(,"confidence":0.9)" + std::to_string(rng() % 10) + R"(,"speaker":)" + std::to_string(i / 500 % 3) +
                 R"(,"punctuated_word":")" + w + R"("})";
        sentence_text += (sentence_text.empty() ? "" : " ") + w;
        // Closes a sentence at twelve words or at the end of the input. This has to come before
        // the paragraph step, or the last sentence would be lost.
        if (++in_sentence == 12 || i + 1 == count) {
            if (!sentences.empty()) sentences += ',';
            sentences += R"({"text":")" + sentence_text + R"(.","start":)" + std::to_string(sentence_start) +
                         R"(,"end":)" + std::to_string(t) + "}";
            sentence_text.clear();
            in_sentence = 0;
            sentence_start = t;
        }
        // A paragraph takes the sentences closed so far. After 500 words those are 41 sentences
        // with 492 words; the 8 words still open go into the next paragraph.
        if ((i + 1) % 500 == 0 || i + 1 == count) {
            if (!paragraphs.empty()) paragraphs += ',';
            paragraphs += R"({"sentences":[)" + sentences + R"(],"speaker":)" + std::to_string(i / 500 % 3) + "}";
            sentences.clear();
        }
    }
    return R"({"metadata":{"request_id":"r"},"results":{"channels":[{"alternatives":[{"transcript":"t","confidence":0.9,"words":[)" +
           words + R"(],"paragraphs":{"transcript":"t","paragraphs":[)" + paragraphs + "]}}]}]}}";
}

void BM_ReadTranscriptWords(benchmark::State& state) {
    const std::string reply = reply_of(static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        auto words = read_transcript_words(reply);
        if (!words.has_value()) {
            state.SkipWithError(words.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(words->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
    state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
}
BENCHMARK(BM_ReadTranscriptWords)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_SpokenWords(benchmark::State& state) {
    // Building and parsing the reply happen before the loop, so only the filtering is timed.
    auto words = read_transcript_words(reply_of(200'000, state.range(0) != 0));
    if (!words.has_value()) {
        state.SkipWithError(words.error().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // spoken_words() is handed its input by move, so each iteration needs a new copy, made
        // while the clock is stopped.
        std::vector<TranscriptWord> copy = *words;
        state.ResumeTiming();
        auto kept = spoken_words(std::move(copy));
        benchmark::DoNotOptimize(kept.data());
    }
    // Counts the words going in, blank ones included, not the words kept.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words->size()));
}
BENCHMARK(BM_SpokenWords)->Arg(0)->Arg(1)->ArgName("mixed_script")->Unit(benchmark::kMillisecond);

}  // namespace
