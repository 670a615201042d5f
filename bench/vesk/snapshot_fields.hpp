#pragma once
// Where a snapshot's bytes go: its two sections after compression, each field of
// every change block of its history and each kind of container record of its state
// before compression. Shared by the benchmarks that report snapshot bytes.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "vesk/history/encoding/block.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/kv/mem_store.hpp"

namespace vesk::bench {

// Calls `visit(key, value)` for every entry of a block table.
template <class Visit>
void for_each_entry(const SharedBytes& table, Visit&& visit) {
    MemKvStore kv;
    if (!kv.import_all(table).has_value()) return;
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    if (!scan.has_value()) return;
    while (true) {
        auto step = (*scan)->next();
        if (!step.has_value() || !step->has_value()) break;
        visit((*step)->first, (*step)->second);
    }
}

inline void count_history_fields(std::map<std::string, double>& out, const SharedBytes& history) {
    for_each_entry(history, [&](const SharedBytes& key, const SharedBytes& value) {
        if (key.size() != 12) return;  // the version entries
        auto block = read_encoded_block(value.span());
        if (!block.has_value()) return;
        out["f_header"] += static_cast<double>(block->header.size());
        out["f_change_meta"] += static_cast<double>(block->change_meta.size());
        out["f_cids"] += static_cast<double>(block->cids.size());
        out["f_keys"] += static_cast<double>(block->keys.size());
        out["f_positions"] += static_cast<double>(block->positions.size());
        out["f_ops"] += static_cast<double>(block->ops.size());
        out["f_delete_ids"] += static_cast<double>(block->delete_id_starts.size());
        out["f_values"] += static_cast<double>(block->values.size());
    });
}

// State records by the kind byte that opens them (their keys included).
inline void count_state_records(std::map<std::string, double>& out, const SharedBytes& state) {
    static const char* const kKinds[] = {"map", "list", "text", "tree", "mlist", "counter"};
    for_each_entry(state, [&](const SharedBytes& key, const SharedBytes& value) {
        const std::uint8_t kind = value.empty() ? 0xFF : value.span()[0];
        const std::string name = kind < 6 ? kKinds[kind] : "other";
        out["s_" + name] += static_cast<double>(key.size() + value.size());
        out["s_" + name + "_n"] += 1;
    });
}

// The counters of a snapshot blob: total, per section, per history field, per state kind.
inline void report_snapshot_bytes(benchmark::State& st, const ByteVec& blob) {
    st.counters["bytes"] = static_cast<double>(blob.size());
    if (blob.size() < kExportHeaderLen) return;
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kExportHeaderLen)));
    if (!sections.has_value()) return;
    st.counters["history_bytes"] = static_cast<double>(sections->oplog_bytes.size());
    st.counters["state_bytes"] = static_cast<double>(sections->state_bytes ? sections->state_bytes->size() : 0);
    std::map<std::string, double> fields;
    count_history_fields(fields, sections->oplog_bytes);
    if (sections->state_bytes.has_value()) count_state_records(fields, *sections->state_bytes);
    for (const auto& [name, bytes] : fields) st.counters[name] = bytes;
}

}  // namespace vesk::bench
