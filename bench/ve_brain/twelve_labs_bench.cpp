// Uploading clips to the video-understanding service through a loopback proxy
// in a child process: chunk by chunk (1 and 4 GiB sparse files, 64 MiB chunks)
// and in one request at the direct limit. Reports the rate and the peak
// resident memory above the start, against the size of one chunk or the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "peak_memory.hpp"
#include "server_process.hpp"
#include "ve_brain/providers/twelve_labs/twelve_labs_client.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

namespace tl = ve_brain::providers::twelve_labs;
using ve_test_http::FakeServer;
using ve_test_http::Match;
using ve_test_http::ScriptedReply;

constexpr std::uint64_t chunk_size = std::uint64_t{64} << 20;
const std::string base = "/v1/p/twelvelabs/v1.3";

std::filesystem::path sparse_file(const ve_test::TempDir& dir, std::uint64_t size) {
    const auto path = dir.path() / "clip.mp4";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd >= 0) {
        (void)!::ftruncate(fd, static_cast<off_t>(size));
        ::close(fd);
    }
    return path;
}

// The plan lists every chunk address up front, on the child's own address.
void BM_MultipartUpload(benchmark::State& state) {
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 30;
    const std::uint64_t chunks = (size + chunk_size - 1) / chunk_size;
    kestrova_bench::ServerProcess proxy([chunks](FakeServer& server) {
        std::string urls;
        for (std::uint64_t i = 1; i <= chunks; ++i) {
            urls += (i == 1 ? "" : ",");
            urls += R"({"chunk_index":)" + std::to_string(i) + R"(,"url":")" + server.base_url() + "/store/" +
                    std::to_string(i) + R"("})";
        }
        server.always("POST", base + "/assets/multipart-uploads",
                      ScriptedReply::json(200, R"({"upload_id":"u","asset_id":"a","chunk_size":)" +
                                                   std::to_string(chunk_size) + R"(,"upload_urls":[)" + urls + "]}"));
        server.always("PUT", "/store", ScriptedReply::text(200, "").with_header("ETag", "e"), Match::Prefix);
        server.always("POST", base + "/assets/multipart-uploads/u", ScriptedReply::json(200, "{}"));
    });
    if (proxy.url().empty()) {
        state.SkipWithError("the proxy process did not start");
        return;
    }
    ve_test::TempDir dir;
    const auto file = sparse_file(dir, size);
    auto client = tl::proxy_client(proxy.url(), "T", ve_core::default_sleeper());
    double peak_per_chunk = 0;
    for (auto _ : state) {
        const std::size_t before = kestrova_bench::reset_peak();
        auto r = ve_core::runtime::engine_runtime().block_on(tl::upload_multipart(client, file, size));
        const std::size_t peak = kestrova_bench::peak_kib();
        if (!r.has_value() || !r->has_value()) state.SkipWithError("the upload failed");
        peak_per_chunk = std::max(peak_per_chunk, double(peak - before) * 1024.0 / double(chunk_size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_rss_per_chunk"] = peak_per_chunk;
}
BENCHMARK(BM_MultipartUpload)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectUpload(benchmark::State& state) {
    kestrova_bench::ServerProcess proxy(
        [](FakeServer& server) { server.always("POST", base + "/assets", ScriptedReply::json(200, R"({"_id":"a"})")); });
    if (proxy.url().empty()) {
        state.SkipWithError("the proxy process did not start");
        return;
    }
    ve_test::TempDir dir;
    const auto file = sparse_file(dir, tl::direct_upload_limit);
    auto client = tl::proxy_client(proxy.url(), "T", ve_core::default_sleeper());
    double peak_per_file = 0;
    for (auto _ : state) {
        const std::size_t before = kestrova_bench::reset_peak();
        auto r = ve_core::runtime::engine_runtime().block_on(tl::upload_asset(client, file, tl::direct_upload_limit));
        const std::size_t peak = kestrova_bench::peak_kib();
        if (!r.has_value() || !r->has_value()) state.SkipWithError("the upload failed");
        peak_per_file = std::max(peak_per_file, double(peak - before) * 1024.0 / double(tl::direct_upload_limit));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tl::direct_upload_limit));
    state.counters["peak_rss_per_file"] = peak_per_file;
}
BENCHMARK(BM_DirectUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
