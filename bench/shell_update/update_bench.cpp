// Self-update figures: a 200 MiB archive through the streaming client into the
// updates folder (with and without the running hash), checked unpacking against
// plain decoding, and the manifest check.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "release_fixture.hpp"
#include "shell/update/leftovers.hpp"
#include "shell/update/release_download.hpp"
#include "shell/update/release_unpack.hpp"
#include "shell/update/update_check.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

using namespace kestrova::shell::update;
// Compares the update path with barer versions of the same work. downloadRelease is set against
// the raw HTTP client writing to a plain file, and unpackRelease against libarchive decoding
// alone; a last benchmark evaluates one manifest in memory. The payload and the archive are built
// once, in function statics, and shared by each pair, so both sides handle the same bytes and
// report throughput over the same count.
constexpr const char* platform = "linux-x86_64";
constexpr std::size_t downloadBytes = std::size_t{200} << 20;

long peakRssKiB() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // The highest resident size the process has reached so far, in KiB on Linux, so successive
    // readings never fall.
    return u.ru_maxrss;
}

const std::string& bigPayload() {
    static const std::string bytes = [] {
        std::string s(downloadBytes, '\0');
        // Marks each 4,096-byte block with the low byte of its number, so blocks 1 and 257 both
        // start with 1; the other bytes stay zero.
        for (std::size_t i = 0; i < s.size(); i += 4096) s[i] = static_cast<char>(i / 4096);
        return s;
    }();
    return bytes;
}

void BM_download_200MB(benchmark::State& state) {
    const std::string& bytes = bigPayload();
    ve_test_http::FakeServer server;
    ve_test_http::ScriptedReply reply = ve_test_http::ScriptedReply::text(200, bytes);
    server.always("GET", "/a", reply);
    const AppUpdate u = test::signedUpdate(bytes, "0.3.0", platform, server.base_url() + "/a");
    ve_test::TempDir tmp;
    std::size_t reports = 0;
    double seconds = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = peakRssKiB();
        DownloadSettings settings;
        settings.progress = [&](double) { ++reports; };
        const auto began = std::chrono::steady_clock::now();
        auto file = downloadRelease(u, tmp.path() / "updates", settings);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // The payload and the scripted reply exist before the loop, so the earlier reading already
        // includes them. Only a rise above the highest point so far shows: a growth of 0 means the
        // download stayed under an earlier peak, not that it used no memory.
        growth = std::max(growth, peakRssKiB() - before);
        if (!file) state.SkipWithError(file.error().text().c_str());
        if (file) std::filesystem::remove(*file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
    state.counters["progress_per_s"] = static_cast<double>(reports) / seconds;
}
BENCHMARK(BM_download_200MB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same transfer written in the same pieces, without the hash: the baseline of
// the hashing overhead.
void BM_download_200MB_without_hash(benchmark::State& state) {
    const std::string& bytes = bigPayload();
    ve_test_http::FakeServer server;
    server.always("GET", "/a", ve_test_http::ScriptedReply::text(200, bytes));
    ve_test::TempDir tmp;
    for (auto _ : state) {
        const auto path = tmp.path() / "plain";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::string buffer;
        buffer.reserve(64 * 1024);
        auto flush = [&] {
            if (!buffer.empty() && ::write(fd, buffer.data(), buffer.size()) < 0) state.SkipWithError("write failed");
            buffer.clear();
        };
        ve_core::http::StreamHandlers h;
        h.on_chunk = [&](std::string_view b) {
            while (!b.empty()) {
                // Takes no more than the buffer has room for, so full writes are exactly 65,536
                // bytes. A chunk of 100,000 bytes arriving at an empty buffer causes one write and
                // leaves 34,464 bytes waiting.
                const std::size_t n = std::min(b.size(), 64 * 1024 - buffer.size());
                buffer.append(b.data(), n);
                b.remove_prefix(n);
                if (buffer.size() == 64 * 1024) flush();
            }
            return true;
        };
        auto r = ve_core::http::HttpClient().stream_blocking(ve_core::http::HttpRequest::get(server.base_url() + "/a"), h);
        // Writes what is left when the stream ends partway through a buffer. The full 200 MiB is
        // exactly 3,200 buffers, so after a complete transfer this finds nothing to write.
        flush();
        ::fsync(fd);
        ::close(fd);
        std::filesystem::remove(path);
        if (!r) state.SkipWithError(r.error().text().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_download_200MB_without_hash)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

const std::filesystem::path& unpackArchive() {
    static ve_test::TempDir dir;
    static const std::filesystem::path path = [] {
        auto entries = test::releaseEntries("0.3.0", platform);
        entries.push_back({"kestrova/data/", test::EntryType::Folder, {}, 0755, {}});
        // Contents that compress about as little as a program's.
        std::string file(100 * 1024, '\0');
        // The start value must not be zero, because the shifts and xors below would then produce
        // zeros for ever. The state carries on from one file to the next, so the files differ,
        // while the fixed start gives the same contents in each run.
        std::uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 2000; ++i) {
            for (auto& c : file) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = static_cast<char>(x);
            }
            entries.push_back({"kestrova/data/f" + std::to_string(i), test::EntryType::File, file, 0644, {}});
        }
        const auto p = dir.path() / "release.tar.zst";
        // The stream is a temporary that closes at the end of this statement, so the archive is
        // fully written before its path is handed out.
        std::ofstream(p, std::ios::binary) << test::buildArchive(entries);
        return p;
    }();
    return path;
}

void BM_unpack(benchmark::State& state) {
    const auto& path = unpackArchive();
    ve_test::TempDir tmp;
    for (auto _ : state) {
        auto staged = unpackRelease(path, tmp.path(), "0.3.0", platform);
        if (!staged) {
            state.SkipWithError(staged.error().text().c_str());
            break;
        }
        // Deleting 2,000 files is not part of unpacking, so the clock stops while the tree is
        // cleared for the next iteration.
        state.PauseTiming();
        removeTree(*staged);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2000 * 100 * 1024);
}
BENCHMARK(BM_unpack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// libarchive alone, every byte read and dropped: the floor for unpacking.
void BM_unpack_decode_only(benchmark::State& state) {
    const auto& path = unpackArchive();
    for (auto _ : state) {
        archive* a = archive_read_new();
        archive_read_support_filter_zstd(a);
        archive_read_support_format_tar(a);
        archive_read_open_filename(a, path.c_str(), 64 * 1024);
        archive_entry* e = nullptr;
        // Any result other than ARCHIVE_OK ends the loop, the end of the archive included. A
        // reader goes through its input once, hence a new one per iteration.
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            while (archive_read_data_block(a, &block, &size, &offset) == ARCHIVE_OK) benchmark::DoNotOptimize(block);
        }
        archive_read_free(a);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2000 * 100 * 1024);
}
BENCHMARK(BM_unpack_decode_only)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_check_manifest(benchmark::State& state) {
    AppUpdate u = test::signedUpdate("archive", "0.3.0", platform, "https://example.com/a.tar.zst");
    std::string body = test::manifestFor(u, platform);
    body.pop_back();
    // Pads the manifest to exactly 4,096 bytes. The closing brace was removed above to make room
    // for one more field, whose fixed text is 12 bytes: 10 before the filler and 2 after it. With
    // 600 bytes left, the filler is 3,484 and 600 + 10 + 3,484 + 2 = 4,096. The shortened body
    // must not exceed 4,084 bytes, since the subtraction is unsigned.
    body += R"(,"notes":")" + std::string(4096 - body.size() - 12, 'n') + "\"}";
    CheckSettings settings;
    settings.platform = platform;
    settings.localVersion = "0.2.0";
    settings.key = test::testKey().publicKey;
    for (auto _ : state) benchmark::DoNotOptimize(offerFromManifest(body, settings));
    state.counters["manifest_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_check_manifest)->Unit(benchmark::kMicrosecond);

}  // namespace
