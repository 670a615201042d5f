#pragma once
// Where the recorded editing traces live and how they are read: gzip-compressed JSON
// files in `editing-traces/` under the benchmark data folder (`KESTROVA_BENCH_DATA`
// points it elsewhere).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/json/value.hpp"

#include <zlib.h>

namespace vesk::bench {

inline std::filesystem::path editing_trace_dir() {
    if (const char* env = std::getenv("KESTROVA_BENCH_DATA")) return std::filesystem::path(env) / "editing-traces";
    return std::filesystem::path(KESTROVA_BENCH_DATA_DIR) / "editing-traces";
}

// The whole uncompressed file; empty when it cannot be opened.
inline std::string gunzip_file(const std::filesystem::path& file) {
    std::string out;
    gzFile f = gzopen(file.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[1 << 16];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

// One patch of a trace: at `pos` (in characters) delete `del` characters, then
// insert `ins`.
struct TraceEdit {
    std::uint32_t pos = 0;
    std::uint32_t del = 0;
    std::string ins;
};

// A whole trace: its patches grouped by transaction, and the text it ends with.
struct EditingTrace {
    std::vector<std::vector<TraceEdit>> txns;
    std::size_t edits = 0;
    std::string end_content;
};

// The first trace file whose name holds `name_part`; empty when the data is missing.
inline EditingTrace load_editing_trace(std::string_view name_part) {
    EditingTrace t;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(editing_trace_dir(), ec)) {
        if (entry.path().filename().string().find(name_part) == std::string::npos) continue;
        auto doc = ve_core::json::parse_value(gunzip_file(entry.path()));
        if (!doc.has_value()) break;
        if (const ve_core::json::Value* end = doc->find("endContent"); end != nullptr && end->is_string()) {
            t.end_content = end->as_string();
        }
        const ve_core::json::Value* txns = doc->find("txns");
        if (txns == nullptr || !txns->is_array()) break;
        for (const auto& txn : txns->as_array()) {
            const ve_core::json::Value* patches = txn.find("patches");
            if (patches == nullptr) continue;
            auto& out = t.txns.emplace_back();
            for (const auto& p : patches->as_array()) {
                const auto& a = p.as_array();
                out.push_back(TraceEdit{static_cast<std::uint32_t>(a[0].as_number().u64()),
                                        static_cast<std::uint32_t>(a[1].as_number().u64()), a[2].as_string().str()});
                ++t.edits;
            }
        }
        break;
    }
    return t;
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
