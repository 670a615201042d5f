#pragma once
// Recorded sequential typing traces turned into collaborations: two peers typing the
// same trace at once (twin typing), a trace dealt to three peers in turns (rotating
// authors), and one author whose updates reach two readers late, out of order and
// twice (delayed relay). Shared by the document tests and the benchmarks, so both
// exercise the same steps; nothing here uses the test framework.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "ve_core/json/value.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/document/doc.hpp"
#include "vesk/document/handler/handler.hpp"
#include "vesk/document/handler/text.hpp"
#include "vesk/history/encoding/export_header.hpp"

namespace vesk::workloads {

// One patch: at `pos` (in scalars) delete `del` scalars, then insert `ins`.
struct TraceEdit {
    std::uint32_t pos = 0;
    std::uint32_t del = 0;
    std::string ins;
};

// A trace (or a prefix of one): its patches by transaction and the text they give.
struct Trace {
    std::vector<std::vector<TraceEdit>> txns;
    std::size_t edits = 0;
    std::string end_content;
};

// Where the traces are: `KESTROVA_BENCH_DATA` when set, else the folder given.
inline std::filesystem::path trace_dir(const std::filesystem::path& fallback) {
    if (const char* env = std::getenv("KESTROVA_BENCH_DATA"); env != nullptr && *env != '\0')
        return std::filesystem::path(env) / "editing-traces";
    return fallback / "editing-traces";
}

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

// The text a list of transactions gives from empty, applied to plain scalars: the
// expected text of a trace's prefix.
inline std::string model_text(const std::vector<std::vector<TraceEdit>>& txns) {
    std::u32string text;
    for (const auto& txn : txns) {
        for (const TraceEdit& e : txn) {
            const std::size_t at = std::min<std::size_t>(e.pos, text.size());
            text.erase(at, std::min<std::size_t>(e.del, text.size() - at));
            std::u32string ins;
            for (std::size_t i = 0; i < e.ins.size();) ins.push_back(ve_core::utf8::decode_at(e.ins, i));
            text.insert(at, ins);
        }
    }
    std::string out;
    for (char32_t c : text) ve_core::utf8::append(out, c);
    return out;
}

// The first trace file in `dir` whose name holds `name_part`, cut to its first
// `max_txns` transactions (its end text then comes from the model); empty when the
// file is missing or does not read.
inline Trace load_trace(const std::filesystem::path& dir, std::string_view name_part,
                        std::size_t max_txns = SIZE_MAX) {
    Trace t;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().find(name_part) == std::string::npos) continue;
        auto doc = ve_core::json::parse_value(gunzip_file(entry.path()));
        if (!doc.has_value()) return {};
        const ve_core::json::Value* txns = doc->find("txns");
        if (txns == nullptr || !txns->is_array()) return {};
        for (const auto& txn : txns->as_array()) {
            if (t.txns.size() == max_txns) break;
            const ve_core::json::Value* patches = txn.find("patches");
            if (patches == nullptr || !patches->is_array()) return {};
            auto& out = t.txns.emplace_back();
            for (const auto& p : patches->as_array()) {
                if (!p.is_array() || p.as_array().size() != 3) return {};
                const auto& a = p.as_array();
                out.push_back(TraceEdit{static_cast<std::uint32_t>(a[0].as_number().u64()),
                                        static_cast<std::uint32_t>(a[1].as_number().u64()), a[2].as_string().str()});
                ++t.edits;
            }
        }
        const ve_core::json::Value* end = doc->find("endContent");
        if (t.txns.size() == txns->as_array().size() && end != nullptr && end->is_string())
            t.end_content = end->as_string().str();
        else
            t.end_content = model_text(t.txns);
        return t;
    }
    return t;
}

inline TextHandler text_of(VeskDoc& doc) {
    auto h = Handler::new_attached(ContainerID::root(InternalString("text"), ContainerType::Text), doc.handle());
    return *h->as<TextHandler>();
}

inline std::string text_string(VeskDoc& doc) {
    auto s = text_of(doc).to_string();
    return s.has_value() ? *s : std::string("<unreadable: ") + s.error().display() + ">";
}

// Applies transactions [first, last) of the trace through the text handler; false at
// the first edit refused.
inline bool apply_txns(TextHandler& text, const Trace& t, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last && i < t.txns.size(); ++i) {
        for (const TraceEdit& e : t.txns[i]) {
            if (e.del > 0 && !text.delete_(e.pos, e.del).has_value()) return false;
            if (!e.ins.empty() && !text.insert(e.pos, e.ins).has_value()) return false;
        }
    }
    return true;
}

inline VeskDoc new_peer(Entropy& entropy) {
    VeskDoc doc = VeskDoc::make(Clock::system(), entropy);
    doc.start_auto_commit();
    return doc;
}

// A document that typed the whole trace alone, committing every `commit_every`
// transactions (0: once at the end); empty optional when an edit is refused.
inline std::optional<VeskDoc> type_alone(const Trace& t, Entropy& entropy, std::size_t commit_every = 0) {
    VeskDoc doc = new_peer(entropy);
    TextHandler text = text_of(doc);
    const std::size_t step = commit_every == 0 ? t.txns.size() : commit_every;
    for (std::size_t first = 0; first < t.txns.size(); first += step) {
        if (!apply_txns(text, t, first, first + step)) return std::nullopt;
        doc.commit();
    }
    doc.commit();
    return doc;
}

// --- rotating authors ---------------------------------------------------------------

struct RotationReport {
    bool edits_accepted = true;
    bool imports_accepted = true;
    std::size_t imports = 0;
};

// Deals the trace to `peers` in turns of `turn` transactions. Before its turn a peer
// takes every blob sent to it since its last turn, shuffled and each delivered twice;
// after it, it commits and sends its new changes to every other peer. At the end every
// peer takes what is still queued, so all hold the whole history.
inline RotationReport rotate_authors(const Trace& t, std::vector<VeskDoc>& docs, std::size_t turn, std::uint32_t seed) {
    RotationReport report;
    std::mt19937 rng(seed);
    std::vector<std::vector<ByteVec>> queued(docs.size());
    std::vector<VersionVector> sent(docs.size());
    const auto deliver = [&](std::size_t who) {
        std::vector<const ByteVec*> take;
        for (const ByteVec& b : queued[who]) {
            take.push_back(&b);
            take.push_back(&b);
        }
        std::shuffle(take.begin(), take.end(), rng);
        for (const ByteVec* b : take) {
            ++report.imports;
            if (!docs[who].import(*b).has_value()) report.imports_accepted = false;
        }
        queued[who].clear();
    };
    for (std::size_t first = 0, k = 0; first < t.txns.size(); first += turn, ++k) {
        const std::size_t who = k % docs.size();
        deliver(who);
        TextHandler text = text_of(docs[who]);
        if (!apply_txns(text, t, first, first + turn)) report.edits_accepted = false;
        docs[who].commit();
        auto blob = docs[who].export_(ExportMode::updates(sent[who]));
        if (!blob.has_value()) {
            report.imports_accepted = false;
            continue;
        }
        sent[who] = docs[who].oplog_vv();
        for (std::size_t to = 0; to < docs.size(); ++to)
            if (to != who) queued[to].push_back(*blob);
    }
    for (std::size_t who = 0; who < docs.size(); ++who) deliver(who);
    return report;
}

// --- concurrent authors -------------------------------------------------------------

// What concurrent authors did: besides the rotation's report, the scalars they typed
// and the scalars their deletions removed from their own copies (two peers may remove
// the same scalar, so the merged text holds at least typed − removed).
struct ConcurrentReport : RotationReport {
    std::uint64_t typed = 0;
    std::uint64_t removed = 0;
};

// Applies one patch where it can land in the peer's copy: the position and the
// deletion cut to its text (concurrent authors hold texts of other lengths than the
// trace's single author did).
inline bool apply_clamped(TextHandler& text, const TraceEdit& e, ConcurrentReport& report) {
    auto len = text.len_unicode();
    const std::uint64_t n = len.has_value() ? *len : 0;
    const std::uint64_t at = std::min<std::uint64_t>(e.pos, n);
    const std::uint64_t del = std::min<std::uint64_t>(e.del, n - at);
    if (del > 0 && !text.delete_(at, del).has_value()) return false;
    report.removed += del;
    report.typed += ve_core::utf8::scalar_count(e.ins);
    return e.ins.empty() || text.insert(at, e.ins).has_value();
}

// Deals the trace's transactions to the peers in turn (transaction i to peer i mod n),
// each typing it into its own copy at once; every `sync_every` rounds each peer sends
// what it typed since its last send to every other peer, which imports it. Peers type
// without the others' latest transactions, so their edits are concurrent. At the end
// everything is exchanged, so all hold the whole history.
inline ConcurrentReport concurrent_authors(const Trace& t, std::vector<VeskDoc>& docs, std::size_t sync_every) {
    ConcurrentReport report;
    std::vector<VersionVector> sent(docs.size());
    std::vector<TextHandler> texts;
    for (VeskDoc& d : docs) texts.push_back(text_of(d));
    const auto exchange = [&] {
        std::vector<ByteVec> blobs;
        for (std::size_t who = 0; who < docs.size(); ++who) {
            docs[who].commit();
            auto blob = docs[who].export_(ExportMode::updates(sent[who]));
            sent[who] = docs[who].oplog_vv();
            if (!blob.has_value()) report.imports_accepted = false;
            blobs.push_back(blob.has_value() ? std::move(*blob) : ByteVec{});
        }
        for (std::size_t to = 0; to < docs.size(); ++to) {
            for (std::size_t from = 0; from < docs.size(); ++from) {
                if (from == to) continue;
                ++report.imports;
                if (!docs[to].import(blobs[from]).has_value()) report.imports_accepted = false;
            }
        }
    };
    const std::size_t round = docs.size() * std::max<std::size_t>(sync_every, 1);
    for (std::size_t i = 0; i < t.txns.size(); ++i) {
        const std::size_t who = i % docs.size();
        for (const TraceEdit& e : t.txns[i])
            if (!apply_clamped(texts[who], e, report)) report.edits_accepted = false;
        docs[who].commit();
        if ((i + 1) % round == 0) exchange();
    }
    exchange();
    return report;
}

// --- delayed relay ------------------------------------------------------------------

// An author's updates in batches: batch i holds transactions [i * size, (i + 1) * size)
// and ends at `ends[i]`.
struct Batches {
    std::vector<ByteVec> blobs;
    std::vector<VersionVector> ends;
    std::vector<std::size_t> edits;
    bool edits_accepted = true;
};

inline Batches type_in_batches(const Trace& t, VeskDoc& author, std::size_t size) {
    Batches out;
    TextHandler text = text_of(author);
    VersionVector sent;
    for (std::size_t first = 0; first < t.txns.size(); first += size) {
        if (!apply_txns(text, t, first, first + size)) out.edits_accepted = false;
        author.commit();
        auto blob = author.export_(ExportMode::updates(sent));
        out.blobs.push_back(blob.has_value() ? std::move(*blob) : ByteVec{});
        sent = author.oplog_vv();
        out.ends.push_back(sent);
        std::size_t n = 0;
        for (std::size_t i = first; i < first + size && i < t.txns.size(); ++i) n += t.txns[i].size();
        out.edits.push_back(n);
    }
    return out;
}

// The order a reader receives the batches in: windows of `window` consecutive
// batches, each shuffled, every batch twice (the copy within the same window).
inline std::vector<std::size_t> relay_order(std::size_t batches, std::size_t window, std::mt19937& rng) {
    std::vector<std::size_t> order;
    for (std::size_t w = 0; w < batches; w += window) {
        std::vector<std::size_t> in;
        for (std::size_t i = w; i < std::min(batches, w + window); ++i) {
            in.push_back(i);
            in.push_back(i);
        }
        std::shuffle(in.begin(), in.end(), rng);
        order.insert(order.end(), in.begin(), in.end());
    }
    return order;
}

struct RelayReport {
    bool imports_accepted = true;
    // The most batches (and their trace edits) received but not yet applied at once.
    std::size_t largest_pending_batches = 0;
    std::size_t largest_pending_edits = 0;
};

// Whether `vv` holds everything `end` does.
inline bool covers(const VersionVector& vv, const VersionVector& end) {
    for (const auto& [peer, counter] : end.entries())
        if (vv.get(peer) < counter) return false;
    return true;
}

// One reader takes the batches in `order`: each import succeeds, and a batch whose
// predecessors are missing waits inside the document until they arrive.
inline RelayReport relay_to(VeskDoc& reader, const Batches& b, const std::vector<std::size_t>& order) {
    RelayReport report;
    std::vector<bool> received(b.blobs.size(), false);
    std::size_t applied = 0;  // batches [0, applied) are in the reader's history
    for (std::size_t i : order) {
        if (!reader.import(b.blobs[i]).has_value()) report.imports_accepted = false;
        received[i] = true;
        const VersionVector vv = reader.oplog_vv();
        while (applied < b.blobs.size() && covers(vv, b.ends[applied])) ++applied;
        std::size_t pending = 0, pending_edits = 0;
        for (std::size_t k = applied; k < b.blobs.size(); ++k) {
            if (received[k]) {
                ++pending;
                pending_edits += b.edits[k];
            }
        }
        report.largest_pending_batches = std::max(report.largest_pending_batches, pending);
        report.largest_pending_edits = std::max(report.largest_pending_edits, pending_edits);
    }
    return report;
}

}  // namespace vesk::workloads
