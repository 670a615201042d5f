#pragma once
// Peers that exchange blobs the way collaborators do: the whole document's value with
// every child container followed, exports and a blank replay of a document's history.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../handler/handler_fixture.hpp"
#include "vesk/history/encoding/export_header.hpp"
#include "vesk/history/encoding/snapshot_body.hpp"
#include "vesk/history/kv/iter.hpp"
#include "vesk/document/state/document_state.hpp"
#include "vesk/document/state/stop_guard.hpp"
#include "vesk/history/kv/mem_store.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk::testing {

// Peer ids from a seeded generator, so that a seeded run is the same run every time
// (the order of peer ids decides ties).
class SeededEntropy final : public Entropy {
public:
    explicit SeededEntropy(std::uint64_t seed) : rng_(seed) {}
    std::uint64_t next_u64() override { return rng_(); }

private:
    std::mt19937_64 rng_;
};

// A document with auto-commit on whose peer ids come from `entropy` (which must outlive it).
inline std::unique_ptr<HandlerDoc> seeded_doc(Entropy& entropy) {
    auto d = std::make_unique<HandlerDoc>();
    d->doc = VeskDoc::make(Clock::system(), entropy);
    d->doc.start_auto_commit();
    return d;
}

// A value with every container in it replaced by that container's own deep value
// ("<kind error: text>" where a read fails), map entries in key byte order.
inline std::string deep_shown(VeskDoc& doc, const VeskValue& v, int depth = 0) {
    if (depth > 64) return "<too deep>";
    if (const auto id = v.as_container()) {
        auto h = Handler::new_attached(*id, doc.handle());
        if (!h.has_value()) return "<handler error: " + h.error().display() + ">";
        auto inner = h->get_value();
        if (!inner.has_value()) return "<read error: " + inner.error().display() + ">";
        return deep_shown(doc, *inner, depth + 1);
    }
    if (const VeskListValue* l = v.as_list()) {
        std::string out = "[";
        for (std::size_t i = 0; i < l->data->size(); ++i) {
            if (i > 0) out += ", ";
            out += deep_shown(doc, (*l->data)[i], depth + 1);
        }
        return out + "]";
    }
    if (const VeskMapValue* m = v.as_map()) {
        std::vector<const std::string*> keys;
        for (const auto& [k, _] : *m->data) keys.push_back(&k);
        std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        std::string out = "{";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) out += ", ";
            out += *keys[i] + ": " + deep_shown(doc, m->data->find(*keys[i])->second, depth + 1);
        }
        return out + "}";
    }
    return debug_string(v);
}

// The deep value of the named root containers.
inline std::string deep_roots(VeskDoc& doc, const std::vector<ContainerID>& roots) {
    std::string out;
    for (const ContainerID& id : roots) out += debug_string(id) + " = " + deep_shown(doc, VeskValue(id)) + "\n";
    return out;
}

inline ByteVec export_or_fail(VeskDoc& doc, const ExportMode& mode) {
    auto r = doc.export_(mode);
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().display());
    return r.has_value() ? *r : ByteVec{};
}

inline ByteVec snapshot_bytes(VeskDoc& doc) { return export_or_fail(doc, ExportMode::snapshot()); }

inline ByteVec updates_since(VeskDoc& doc, VersionVector from = {}) {
    return export_or_fail(doc, ExportMode::updates(std::move(from)));
}

// The entries of one of a snapshot's key-value sections as text (key and value bytes,
// in key order), or `unreadable` when the section does not read.
inline std::string kv_entries(SharedBytes table, const char* unreadable) {
    MemKvStore kv(4096, CompressionType::LZ4, false);
    if (!kv.import_all(std::move(table)).has_value()) return unreadable;
    std::string out;
    auto scan = kv.scan(Bound::unbounded(), Bound::unbounded());
    while (scan.has_value()) {
        auto step = (*scan)->next();
        if (!step.has_value() || !step->has_value()) break;
        out += fmt::format("{:02x} = {:02x}\n", fmt::join((*step)->first.span(), ""), fmt::join((*step)->second.span(), ""));
    }
    return out;
}

// The records of a snapshot's state table as text. Two documents with equal histories
// hold equal states; their history sections may still cut the same changes into
// blocks differently.
inline std::string state_table(const ByteVec& blob) {
    if (blob.size() < kExportHeaderLen) return "<no snapshot>";
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kExportHeaderLen)));
    if (!sections.has_value()) return "<unreadable: " + sections.error().display() + ">";
    if (!sections->state_bytes.has_value()) return "no state\n";
    return kv_entries(*sections->state_bytes, "<unreadable state>");
}

// The entries of a snapshot's history section as text: its blocks of changes and
// version records.
inline std::string history_entries(const ByteVec& blob) {
    if (blob.size() < kExportHeaderLen) return "<no snapshot>";
    auto sections = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(blob).subspan(kExportHeaderLen)));
    if (!sections.has_value()) return "<unreadable: " + sections.error().display() + ">";
    return kv_entries(sections->oplog_bytes, "<unreadable history>");
}

// A blank document that imported the whole history of `doc` as updates: what the
// history says the state is.
inline ByteVec replayed_snapshot(VeskDoc& doc) {
    HandlerDoc blank;
    auto r = blank.doc.import(updates_since(doc));
    EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().display());
    return snapshot_bytes(blank.doc);
}

// Rebuilds the document's state from its history at the version it shows, as a
// checkout or import does when an engine stop left the state part-applied.
inline void rebuild_where_it_is(VeskDoc& doc) {
    doc.commit();
    auto oplog = doc.inner().oplog->lock();
    auto state = doc.inner().state->lock();
    const Frontiers at = state->frontiers;
    auto vv = (*oplog)->oplog_frontiers_to_vv(at);
    ASSERT_TRUE(vv.has_value());
    rebuild_state_at(**oplog, *state, *vv, at);
}

}  // namespace vesk::testing
