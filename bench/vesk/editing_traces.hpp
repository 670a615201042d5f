#pragma once
// Where the recorded editing traces live and how they are read: gzip-compressed JSON
// files in `editing-traces/` under the benchmark data folder (`KESTROVA_BENCH_DATA`
// points it elsewhere).
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace vesk::bench
