// Uploading clips to the video-understanding service through a loopback proxy
// that keeps nothing it receives: chunk by chunk (1 and 4 GiB sparse files, 64 MiB chunks)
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
#include "sink_server.hpp"
#include "ve_brain/providers/twelve_labs/twelve_labs_client.hpp"
#include "ve_core/runtime.hpp"
#include "ve_test/temp_dir.hpp"

namespace {

namespace tl = ve_brain::providers::twelve_labs;

// 64 MiB. The proxy's reply announces this same value and the number of upload addresses is
// computed from it, so changing it here keeps both in step.
constexpr std::uint64_t chunk_size = std::uint64_t{64} << 20;
const std::string base = "/v1/p/twelvelabs/v1.3";


// Extending an empty file with ftruncate gives it its length without writing data, so a 4 GiB clip
// takes next to no disk space or setup time and reads back as zeros.
std::filesystem::path sparse_file(const ve_test::TempDir& dir, std::uint64_t size) {
    const auto path = dir.path() / "clip.mp4";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd >= 0) {
        (void)!::ftruncate(fd, static_cast<off_t>(size));
        ::close(fd);
    }
    return path;
}

void BM_MultipartUpload(benchmark::State& state) {
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 30;
    // Rounded up, so a partial last chunk would get an address too: 1 GiB gives 16 chunks, 4 GiB
    // gives 64, and one byte more than 1 GiB would give 17.
    const std::uint64_t chunks = (size + chunk_size - 1) / chunk_size;
    // The handler holds references to this string and to the chunk count, so both are declared
    // before the proxy and outlive it.
    std::string store;  // the server's own address, known once it listens
    kestrova_bench::SinkServer proxy([&](std::string_view method, std::string_view path) {
        // Tested before the path, so each chunk sent to a store address gets the same fixed ETag,
        // whatever its index.
        if (method == "PUT") return kestrova_bench::SinkReply{200, "ETag: \"e\"\r\n", ""};
        // The request that opens the upload is answered with one address per chunk, numbered from
        // 1, as in store/1 to store/16 for the 1 GiB file.
        if (path == base + "/assets/multipart-uploads") {
            std::string urls;
            for (std::uint64_t i = 1; i <= chunks; ++i) {
                urls += (i == 1 ? "" : ",");
                urls += R"({"chunk_index":)" + std::to_string(i) + R"(,"url":")" + store + std::to_string(i) + R"("})";
            }
            return kestrova_bench::SinkReply{200, "", R"({"upload_id":"u","asset_id":"a","chunk_size":)" +
                                                          std::to_string(chunk_size) + R"(,"upload_urls":[)" + urls + "]}"};
        }
        return kestrova_bench::SinkReply{200, "", "{}"};
    });
    // Has to be filled in before the upload starts: the handler reads it when it writes the chunk
    // addresses, and an empty prefix would leave them as bare numbers.
    store = proxy.base_url() + "/store/";
    ve_test::TempDir dir;
    const auto file = sparse_file(dir, size);
    auto client = tl::proxy_client(proxy.base_url(), "T", ve_core::default_sleeper());
    double peak_per_chunk = 0;
    for (auto _ : state) {
        const std::size_t before = kestrova_bench::reset_peak();
        auto r = ve_core::runtime::engine_runtime().block_on(tl::upload_multipart(client, file, size));
        const std::size_t peak = kestrova_bench::peak_kib();
        // Two layers can fail: the outer result belongs to running the task, the inner one to the
        // upload itself.
        if (!r.has_value() || !r->has_value()) state.SkipWithError("the upload failed");
        // The peak is in KiB, hence the 1024. A growth of 131072 KiB gives 2.0, which means two
        // chunks' worth of memory; a figure that rises with the file size would mean the upload
        // holds more than a fixed number of chunks.
        peak_per_chunk = std::max(peak_per_chunk, double(peak - before) * 1024.0 / double(chunk_size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["peak_rss_per_chunk"] = peak_per_chunk;
}
BENCHMARK(BM_MultipartUpload)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectUpload(benchmark::State& state) {
    // One reply serves whatever is asked, as this upload needs no chunk addresses.
    kestrova_bench::SinkServer proxy(
        [](std::string_view, std::string_view) { return kestrova_bench::SinkReply{200, "", R"({"_id":"a"})"}; });
    ve_test::TempDir dir;
    // Exactly at the limit, the largest size meant for a single request.
    const auto file = sparse_file(dir, tl::direct_upload_limit);
    auto client = tl::proxy_client(proxy.base_url(), "T", ve_core::default_sleeper());
    double peak_per_file = 0;
    for (auto _ : state) {
        const std::size_t before = kestrova_bench::reset_peak();
        auto r = ve_core::runtime::engine_runtime().block_on(tl::upload_asset(client, file, tl::direct_upload_limit));
        const std::size_t peak = kestrova_bench::peak_kib();
        if (!r.has_value() || !r->has_value()) state.SkipWithError("the upload failed");
        // Measured against the whole file, so a value near 1 would mean that about one full copy
        // was held in memory. The worst of the three rounds is kept.
        peak_per_file = std::max(peak_per_file, double(peak - before) * 1024.0 / double(tl::direct_upload_limit));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tl::direct_upload_limit));
    state.counters["peak_rss_per_file"] = peak_per_file;
}
BENCHMARK(BM_DirectUpload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
