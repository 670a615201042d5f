// Transcribing a 100 MB audio file through the exported entry, against a
// loopback proxy whose English pass finds no words (so both passes send the
// file). The proxy keeps nothing it receives, so the peak resident figure is
// the caller's: the file is read once and shared by both requests.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "peak_memory.hpp"
#include "signed_in_user.hpp"
#include "sink_server.hpp"
#include "ve_ffi/reelcore.h"

namespace {

constexpr std::size_t file_size = std::size_t{100} << 20;
constexpr const char* blank_reply =
    R"({"results":{"channels":[{"alternatives":[{"transcript":"","words":[]}]}]}})";

ByteBuffer arg(std::string_view text) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(
        ByteSpan{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &unused);
}

void BM_TranscribeAudio100MB(benchmark::State& state) {
    kestrova_bench::SinkServer proxy([](std::string_view, std::string_view) {
        return kestrova_bench::SinkReply{200, "", blank_reply};
    });
    kestrova_bench::SignedInUser user;
    ::setenv("KESTROVA_AI_PROXY_URL", proxy.base_url().c_str(), 1);

    const auto path = user.home.home() / "speech.wav";
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, 'a');
        for (std::size_t i = 0; i < file_size / block.size(); ++i) out.write(block.data(), std::ssize(block));
    }

    double peak_per_file = 0;
    for (auto _ : state) {
        const std::size_t before = kestrova_bench::reset_peak();
        CallStatus status{};
        ByteBuffer out = ve_ffi_fn_transcribe_audio(arg(path.string()), arg("audio/wav"), &status);
        const std::size_t peak = kestrova_bench::peak_kib();
        if (status.code != 0) state.SkipWithError("the transcription failed");
        ve_ffi_bytebuffer_free(out, &status);
        if (status.error_buf.data != nullptr) ve_ffi_bytebuffer_free(status.error_buf, &status);
        peak_per_file = std::max(peak_per_file, double(peak - before) * 1024.0 / double(file_size));
    }
    ::unsetenv("KESTROVA_AI_PROXY_URL");
    // Two passes of the whole file per call: the rate is per pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * file_size));
    state.counters["peak_rss_per_file"] = peak_per_file;
}
BENCHMARK(BM_TranscribeAudio100MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
