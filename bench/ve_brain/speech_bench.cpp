// The speech tools end to end through a loopback proxy: word-level
// transcription replies of growing size (reading, collecting and writing the
// result), speech in a cloned voice with a large audio reply, and transcription
// of a large inline recording sent as a form part.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/peak_memory.hpp"
#include "../support/child_sink_server.hpp"
#include "../support/noise_bytes.hpp"
#include "ve_brain/orchestrator/orchestrator.hpp"
#include "ve_brain/providers/chirp/chirp_client.hpp"
#include "ve_brain/tools/ai_tool_executor.hpp"
#include "ve_brain/tools/executor_request.hpp"
#include "ve_core/base64.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"

namespace {

using namespace ve_brain;
namespace json = ve_core::json;

using kestrova_bench::noise_bytes;

// A recognition reply of `words` words in results of 50 words, with speaker
// labels, offsets and confidences from a fixed seed.
std::string transcription_reply(std::size_t words) {
    std::uint32_t x = 12345u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::string out = R"({"results":[)";
    double t = 0;
    for (std::size_t done = 0; done < words;) {
        if (done != 0) out += ',';
        const std::size_t n = std::min<std::size_t>(50, words - done);
        std::string transcript;
        std::string list;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string word = fmt::format("word{}", next() % 100000);
            if (i != 0) {
                transcript += ' ';
                list += ',';
            }
            transcript += word;
            const double start = t;
            t += 0.1 + (next() % 400) / 1000.0;
            list += fmt::format(
                R"({{"word":"{}","startOffset":"{:.3f}s","endOffset":"{:.3f}s","confidence":0.{},"speakerLabel":"{}"}})",
                word, start, t, 500 + next() % 500, 1 + next() % 4);
        }
        out += fmt::format(R"({{"alternatives":[{{"transcript":"{}","confidence":0.9,"words":[{}]}}],"languageCode":"en-us"}})",
                           transcript, list);
        done += n;
    }
    out += "]}";
    return out;
}

// A proxy in a child process answering every request with one reply.
kestrova_bench::ChildSinkServer child_proxy(std::function<std::string()> make_reply) {
    return kestrova_bench::ChildSinkServer([&make_reply]() -> kestrova_bench::SinkServer::Route {
        // The child copies the reply for each answer: with its freed memory
        // kept, that copy reuses warm pages instead of mapping fresh ones.
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        return [body = make_reply()](std::string_view, std::string_view) {
            kestrova_bench::SinkReply reply;
            reply.body = body;
            return reply;
        };
    });
}

Orchestrator brain_on(int port) {
    BrainConfig config;
    config.proxy = providers::AiProxyConfig{"http://127.0.0.1:" + std::to_string(port), "J"};
    return create_brain(std::move(config));
}

AiToolResult run(const Orchestrator& brain, const QueuedToolCall& call) {
    return ve_core::runtime::engine_runtime().block_on(execute_ai_tool(brain, call)).value();
}

constexpr std::size_t transcription_sizes[] = {20'000, 200'000};

// The proxy answering with a reply of `words` words. Both are started once,
// the first time either is asked for: each fork makes the client's whole heap
// copy-on-write again, and its next writes would pay for page copies that are
// no part of transcription.
int transcription_proxy_port(std::size_t words) {
    static const auto ports = [] {
        malloc_trim(0);
        static kestrova_bench::ChildSinkServer proxies[] = {
            child_proxy([] { return transcription_reply(transcription_sizes[0]); }),
            child_proxy([] { return transcription_reply(transcription_sizes[1]); }),
        };
        return std::array<int, 2>{proxies[0].port(), proxies[1].port()};
    }();
    return words == transcription_sizes[0] ? ports[0] : ports[1];
}

void BM_ChirpTranscribeWords(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    const auto words = static_cast<std::size_t>(state.range(0));
    const int port = transcription_proxy_port(words);
    const std::size_t reply_size = transcription_reply(words).size();
    const Orchestrator brain = brain_on(port);
    QueuedToolCall call;
    call.name = "chirp_transcribe";
    call.arguments = json::Object{{"audio_base64", json::Value("YWJj")}};
    std::size_t written = 0;
    // The client's processor time, all of its threads (the server is another
    // process): what the call costs on one core, whatever the machine's load.
    const auto process_cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    // One untimed call first, for the pages shared with the proxies.
    (void)run(brain, call);
    double cpu = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu();
        AiToolResult r = run(brain, call);
        if (!r.success) state.SkipWithError(r.result.text().substr(0, 200).c_str());
        // The result is already its text: nothing is written again.
        written = r.result.written_text().size();
        benchmark::DoNotOptimize(written);
        cpu += process_cpu() - cpu_before;
    }
    state.counters["client_cpu_MBps"] =
        static_cast<double>(state.iterations()) * static_cast<double>(reply_size) / 1e6 / std::max(cpu, 1e-9);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(reply_size));
    state.counters["reply_mb"] = static_cast<double>(reply_size) / 1e6;
    state.counters["result_mb"] = static_cast<double>(written) / 1e6;
    state.counters["ns_per_word"] = benchmark::Counter(static_cast<double>(words) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
// Several calls at each size: the first calls of a process map the reply's
// and the result's pages afresh, which the later ones reuse.
BENCHMARK(BM_ChirpTranscribeWords)
    ->Arg(transcription_sizes[0])
    ->Arg(transcription_sizes[1])
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();

// The client's share of the same work on one thread, with no transfer: the
// reply read and written as the result. Args: words; 0 for the tool's path,
// where each word is written as it is read, or 1 for the reply read whole into
// records, collected and then written, with each stage's share.
void BM_TranscriptReplyToResult(benchmark::State& state) {
    namespace chirp = providers::chirp;
    const auto words = static_cast<std::size_t>(state.range(0));
    const bool whole = state.range(1) != 0;
    const std::string reply = transcription_reply(words);
    double read_s = 0;
    double collect_s = 0;
    double write_s = 0;
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    for (auto _ : state) {
        if (!whole) {
            ToolOutcome result = chirp::transcript_result_from_reply(reply);
            if (!result.has_value()) {
                state.SkipWithError("the reply did not read");
                break;
            }
            benchmark::DoNotOptimize(result);
            continue;
        }
        const double t0 = now();
        auto response = read_executor_reply<chirp::TranscribeResponse>(reply);
        if (!response.has_value()) {
            state.SkipWithError("the reply did not read");
            break;
        }
        const double t1 = now();
        chirp::Transcript transcript = chirp::collect_transcript(std::move(response->results));
        const double t2 = now();
        ToolResult result = chirp::transcript_result(transcript);
        const double t3 = now();
        benchmark::DoNotOptimize(result);
        read_s += t1 - t0;
        collect_s += t2 - t1;
        write_s += t3 - t2;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
    if (whole) {
        const double total = std::max(read_s + collect_s + write_s, 1e-9);
        state.counters["read_pct"] = 100 * read_s / total;
        state.counters["collect_pct"] = 100 * collect_s / total;
        state.counters["write_pct"] = 100 * write_s / total;
    }
}
BENCHMARK(BM_TranscriptReplyToResult)
    ->Args({transcription_sizes[0], 0})
    ->Args({transcription_sizes[1], 0})
    ->Args({transcription_sizes[0], 1})
    ->Args({transcription_sizes[1], 1})
    ->Unit(benchmark::kMillisecond);

// Peak resident memory above the baseline, as a multiple of `size`, over one call.
template <class MakeCall>
void measure_peak(benchmark::State& state, const Orchestrator& brain, std::size_t size, MakeCall make_call) {
    double peak_ratio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t baseline = kestrova_bench::reset_peak();
        state.ResumeTiming();
        {
            const QueuedToolCall call = make_call();
            AiToolResult r = run(brain, call);
            if (!r.success) state.SkipWithError(r.result.text().substr(0, 200).c_str());
            benchmark::DoNotOptimize(r);
            state.PauseTiming();
            const double peak = static_cast<double>(kestrova_bench::peak_kib() - baseline) * 1024.0;
            peak_ratio = std::max(peak_ratio, peak / static_cast<double>(size));
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
    state.counters["peak_rss_x_audio"] = peak_ratio;
}

void BM_SpeakWithClonedVoiceLargeAudio(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    auto proxy = child_proxy([size] { return R"({"audioContent":")" + ve_core::base64::encode(noise_bytes(size)) + "\"}"; });
    const Orchestrator brain = brain_on(proxy.port());
    measure_peak(state, brain, size, [] {
        QueuedToolCall call;
        call.name = "speak_with_cloned_voice";
        call.arguments = json::Object{{"text", json::Value("hi")}, {"voice_key", json::Value("k1")}};
        return call;
    });
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
}
BENCHMARK(BM_SpeakWithClonedVoiceLargeAudio)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_TranscribeIndianLargeAudio(benchmark::State& state) {
    ve_core::log::set_levels("warn");
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    auto proxy = child_proxy([] { return std::string(R"({"transcript":"t","language_code":"hi-IN"})"); });
    const Orchestrator brain = brain_on(proxy.port());
    // The argument text is made inside the measured span, so it counts.
    measure_peak(state, brain, size, [size] {
        QueuedToolCall call;
        call.name = "transcribe_indian";
        // Encoded piece by piece, so no second copy of the audio is ever held.
        std::string text;
        text.reserve(ve_core::base64::encoded_size(size));
        std::vector<std::uint8_t> piece(std::size_t{3} << 20);
        std::uint32_t x = 2463534242u;
        for (std::size_t done = 0; done < size; done += piece.size()) {
            piece.resize(std::min(piece.size(), size - done));
            for (auto& b : piece) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                b = static_cast<std::uint8_t>(x);
            }
            ve_core::base64::encode_append(text, piece);
        }
        // Moved in: an initializer list would copy the text.
        json::Object arguments;
        arguments.emplace("audio_base64", json::Value(std::move(text)));
        call.arguments = json::Value(std::move(arguments));
        return call;
    });
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
}
BENCHMARK(BM_TranscribeIndianLargeAudio)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
