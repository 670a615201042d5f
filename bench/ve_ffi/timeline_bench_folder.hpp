#pragma once
// A project folder of a store preset, opened and registered the way the editor opens
// one, for the timeline operation benchmarks; and per-iteration percentiles.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../ve_core/project_shapes.hpp"
#include "ve_ffi/codec.hpp"
#include "ve_ffi/reelcore.h"
#include "ve_ffi/session_registry.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_test/temp_dir.hpp"

namespace timeline_bench {

inline ByteBuffer arg(const std::uint8_t* data, std::size_t len) {
    CallStatus unused{};
    return ve_ffi_bytebuffer_from_bytes(ByteSpan{static_cast<std::int32_t>(len), data}, &unused);
}
inline ByteBuffer arg(const std::string& text) {
    return arg(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
inline void release(ByteBuffer b) {
    CallStatus unused{};
    ve_ffi_bytebuffer_free(b, &unused);
}

class Folder {
public:
    explicit Folder(bench_projects::StorePreset preset) : path_((tmp_.path() / "project").string()) {
        std::filesystem::create_directories(path_);
        // Opening a project enters it in the recent list: the benchmark's own, not the user's.
        ::setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
        auto opened = ve_project::load_project_vesk(path_);
        if (!opened || !opened->session->save_project(bench_projects::build(bench_projects::store_shape(preset)))) {
            return;
        }
        CallStatus status{};
        ByteBuffer result = ve_ffi_fn_load_timeline(arg(path_), &status);
        ok_ = status.code == 0;
        if (ok_) {
            auto tl = ve_ffi::lift<ve_ffi::FfiTimeline>(result.data, static_cast<std::size_t>(result.len));
            ok_ = tl.has_value();
            if (ok_) timeline_ = std::move(*tl);
        }
        release(result);
        release(status.error_buf);
        session_ = ve_ffi::find_session(path_);
        ok_ = ok_ && session_ != nullptr;
    }
    ~Folder() {
        ve_ffi::drop_sessions(path_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    const ve_ffi::FfiTimeline& timeline() const { return timeline_; }
    ve_project::ProjectSession& session() const { return *session_; }
    // Operations the session's document has recorded so far.
    std::int64_t operations() const { return session_->doc().oplog_vv().get(session_->doc().peer_id()); }

private:
    ve_test::TempDir tmp_;
    std::string path_;
    bool ok_ = false;
    ve_ffi::FfiTimeline timeline_;
    std::shared_ptr<ve_project::ProjectSession> session_;
};

// Whether the folder is ready; a benchmark whose folder is not is skipped.
inline bool ready_or_skip(benchmark::State& st, const Folder& folder) {
    if (!folder.ok()) st.SkipWithError("project setup failed");
    return folder.ok();
}

// The live project of a ready folder, or none (and the benchmark skipped).
inline std::optional<ve_core::Project> live_project_or_skip(benchmark::State& st, const Folder& folder) {
    if (!ready_or_skip(st, folder)) return std::nullopt;
    auto project = folder.session().project();
    if (!project) {
        st.SkipWithError("reading the live project failed");
        return std::nullopt;
    }
    return std::move(*project);
}

// Per-iteration times, reported as p50 and p95 in milliseconds (manual timing).
class Percentiles {
public:
    using Clock = std::chrono::steady_clock;

    void add(benchmark::State& st, Clock::time_point start) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        st.SetIterationTime(seconds);
        ms_.push_back(seconds * 1000.0);
    }

    void report(benchmark::State& st) {
        if (ms_.empty()) return;
        std::sort(ms_.begin(), ms_.end());
        auto at = [&](double q) { return ms_[std::min(ms_.size() - 1, static_cast<std::size_t>(q * double(ms_.size())))]; };
        st.counters["p50_ms"] = at(0.50);
        st.counters["p95_ms"] = at(0.95);
    }

private:
    std::vector<double> ms_;
};

}  // namespace timeline_bench
