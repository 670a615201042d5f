#pragma once
// Where the recorded editing traces live and how they are read: gzip-compressed JSON
// files in `editing-traces/` under the benchmark data folder (`KESTROVA_BENCH_DATA`
// points it elsewhere).
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrova_paths.hpp"
#include "trace_workloads.hpp"

namespace vesk::bench {

// The document tests read the same files: one reader serves both.
using TraceEdit = workloads::TraceEdit;
using EditingTrace = workloads::Trace;
using workloads::gunzip_file;

inline std::filesystem::path editing_trace_dir() { return workloads::trace_dir(KESTROVA_BENCH_DATA_DIR); }

// The first trace file whose name holds `name_part`; empty when the data is missing.
inline EditingTrace load_editing_trace(std::string_view name_part) {
    return workloads::load_trace(editing_trace_dir(), name_part);
}

// The paper-typing trace's patches in order, read once.
inline const std::vector<TraceEdit>& paper_trace() {
    static const std::vector<TraceEdit> edits = [] {
        std::vector<TraceEdit> out;
        for (auto& txn : load_editing_trace("paper").txns) {
            for (auto& e : txn) out.push_back(std::move(e));
        }
        return out;
    }();
    return edits;
}

}  // namespace vesk::bench
