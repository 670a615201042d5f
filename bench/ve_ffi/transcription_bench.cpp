// Transcribing a 100 MB audio file through the exported entry, against a
// loopback proxy whose English pass finds no words (so both passes send the
// file). The proxy runs in a child process so the peak resident figure is the
// caller's alone: the file is read once and shared by both requests.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "peak_memory.hpp"
#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/testing/token_store_override.hpp"
#include "ve_test_http/fake_server.hpp"

namespace {

constexpr std::size_t file_size = std::size_t{100} << 20;
constexpr const char* blank_reply =
    R"({"results":{"channels":[{"alternatives":[{"transcript":"","words":[]}]}]}})";

// A loopback proxy in a child process, answering every listen request with no words.
class ProxyProcess {
public:
    ProxyProcess() {
        int to_parent[2];
        if (::pipe(to_parent) != 0 || ::pipe(hold_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_parent[0]);
            ::close(hold_[1]);
            {
                ve_test_http::FakeServer server(true);
                server.always("POST", "/v1/p/deepgram/v1/listen", ve_test_http::ScriptedReply::json(200, blank_reply));
                const std::string url = server.base_url() + "\n";
                (void)!::write(to_parent[1], url.data(), url.size());
                char byte = 0;
                (void)!::read(hold_[0], &byte, 1);  // until the parent closes its end
            }
            ::_exit(0);
        }
        ::close(to_parent[1]);
        ::close(hold_[0]);
        char c = 0;
        while (::read(to_parent[0], &c, 1) == 1 && c != '\n') url_ += c;
        ::close(to_parent[0]);
    }
    ~ProxyProcess() {
        ::close(hold_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    const std::string& url() const { return url_; }

private:
    int hold_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string url_;
};

ByteBuffer arg(std::string_view text) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(
        ByteSpan{static_cast<std::int32_t>(text.size()), reinterpret_cast<const std::uint8_t*>(text.data())}, &unused);
}

void BM_TranscribeAudio100MB(benchmark::State& state) {
    ProxyProcess proxy;  // before any thread of this process starts its work
    if (proxy.url().empty()) {
        state.SkipWithError("the proxy process did not start");
        return;
    }
    ve_project::testing::UserFolders home;
    ::setenv("KESTROVA_AI_PROXY_URL", proxy.url().c_str(), 1);
    ve_project::testing::FakeTokenStore store;
    ve_project::testing::ScopedTokenStore use(store);
    ve_project::UserSettings s;
    (void)ve_project::store_auth_tokens(s, {"access", "refresh", {"u", "e@x", std::nullopt, std::nullopt, "pro"},
                                            std::numeric_limits<std::int64_t>::max()});
    (void)ve_project::save_settings(s);

    const auto path = home.home() / "speech.wav";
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
