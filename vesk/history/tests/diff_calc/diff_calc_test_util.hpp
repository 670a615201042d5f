/*
 * Lets a test write a small history and read back the change between two of its versions. Ops are
 * created with counter 0, commit numbers and imports them, and the id it returns serves as the
 * dependency of a later commit or as an end point for a diff. The resulting entries are then
 * looked up by container, and a text delta can be replayed on a plain string. A shallow root held
 * in memory stands in where older state is to be read.
 */
#pragma once
// Builders for the diff calculation's tests: a history over one arena, changes made of
// ops on named containers (counters assigned in order), and diffs between versions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../oplog/oplog_test_util.hpp"
#include "vesk/history/diff_calc/diff_calculator.hpp"

namespace vesk::testutil {

inline CounterAdd counter_add(double v) { return CounterAdd{v}; }

struct History {
    Log log;
    // A reference into log, so log has to be declared first, and the containers below need doc in
    // turn. A copied History would still refer to the doc of the one it was copied from.
    Doc& doc = log.doc;
    ContainerIdx map = doc.map();
    ContainerIdx list = doc.list();
    ContainerIdx text = doc.text();
    ContainerIdx mlist = doc.mlist();
    ContainerIdx counter = doc.counter();
    ContainerIdx tree = doc.tree();

    // --- ops (the counter is assigned when the change is built) ---
    CrdtOp set(std::string_view key, std::optional<VeskValue> v, ContainerIdx m = ContainerIdx::from_raw(~0u)) {
        // A default argument cannot name the member map, so the raw index ~0u stands for "no
        // container given" and selects it here. ins_list does the same with list.
        return CrdtOp(0, m.raw() == ~0u ? map : m, MapKeySet{InternalString(key), std::move(v)});
    }
    CrdtOp add(double v) { return CrdtOp(0, counter, CounterAdd{v}); }
    CrdtOp ins_text(std::uint32_t pos, std::string_view s) { return doc.text_insert(0, text, s, pos); }
    CrdtOp del(ContainerIdx c, std::int64_t pos, std::int64_t signed_len, ID id_start) {
        // The signed length is passed on as given; callers also use negative ones, such as -2.
        // id_start names the deleted content by its id: removing the one item inserted at counter
        // 1 of peer A takes ID{A, 1}.
        return CrdtOp(0, c, ListOp::Delete{DeleteSpanWithId{id_start, DeleteSpan{pos, signed_len}}});
    }
    CrdtOp ins_list(std::uint64_t pos, VeskValueList values, ContainerIdx c = ContainerIdx::from_raw(~0u)) {
        return doc.list_insert(0, c.raw() == ~0u ? list : c, std::move(values), pos);
    }
    CrdtOp move(std::uint32_t from, IdLp elem, std::uint32_t to) {
        return CrdtOp(0, mlist, ListOp::Move{from, elem, to});
    }
    CrdtOp mset(IdLp elem, VeskValue v) { return CrdtOp(0, mlist, ListOp::Set{elem, std::move(v)}); }

    // A change of `peer` on `deps` holding the ops; returns its last id.
    ID commit(PeerID peer, Frontiers deps, std::vector<CrdtOp> ops) {
        // The peer's next free counter, so successive commits of one peer continue without a gap
        // even when their dependencies lie on other branches.
        const Counter first = log->vv().get(peer);
        // Must run before deps is moved into the change below.
        auto lamport = log->next_lamport(deps);
        EXPECT_TRUE(lamport.has_value());
        Counter c = first;
        for (CrdtOp& op : ops) {
            op.counter = c;
            // An op takes one counter per atom, not one per op. Starting at 0, inserting "abcdef"
            // takes counters 0 to 5, the next op gets 6, and a commit of that insert alone returns
            // counter 5. At least one op is needed, or the returned id would lie before the
            // change.
            c += static_cast<Counter>(op.atom_len());
        }
        CrdtChange ch = make_change(ID{peer, first}, lamport.value_or(0), std::move(deps), 0, std::move(ops));
        log.import({std::move(ch)});
        return ID{peer, c - 1};
    }
    ID commit(PeerID peer, ID dep, std::vector<CrdtOp> ops) { return commit(peer, Frontiers(dep), std::move(ops)); }
    ID commit(PeerID peer, std::vector<CrdtOp> ops) { return commit(peer, Frontiers(), std::move(ops)); }

    VersionVector vv_of(const Frontiers& f) {
        auto v = log->oplog_frontiers_to_vv(f);
        EXPECT_TRUE(v.has_value());
        return v.value_or(VersionVector());
    }

    Result<DiffCalcResult> diff(DiffCalculator& calc, const Frontiers& from, const Frontiers& to,
                                const DiffCalculator::ContainerFilter& filter = {}) {
        // Each version is passed both as a vector and as frontiers. Deriving the vector here keeps
        // the two in agreement.
        return calc.diff_calc_checkout(*log, vv_of(from), from, vv_of(to), to, filter);
    }
    DiffCalcResult diff_ok(const Frontiers& from, const Frontiers& to, RetainMode mode = RetainMode::Once) {
        // A new calculator for each call, so a Once calculator is not used twice. Tests about
        // reuse call diff with their own.
        DiffCalculator calc(mode);
        auto r = diff(calc, from, to);
        EXPECT_TRUE(r.has_value()) << (r.has_value() ? std::string() : r.error().debug());
        // After a failure the test goes on with an empty result, so a lookup in it gives null.
        return r.has_value() ? std::move(*r) : DiffCalcResult{};
    }
};

// The pointer refers into r.entries and is valid only while that result lives unchanged. Null
// means the container has no entry, which tests use to check that nothing was reported.
inline const ContainerDiffEntry* entry_for(const DiffCalcResult& r, ContainerIdx idx) {
    for (const auto& e : r.entries) {
        if (e.idx == idx) return &e;
    }
    return nullptr;
}

inline Frontiers fr(std::initializer_list<ID> ids) { return Frontiers::from_ids(std::vector<ID>(ids)); }

// The text a raw rich-text delta makes of `base` (text chunks only).
inline std::string apply_text(const std::string& base, const RichtextRawDelta& d) {
    std::u32string src;
    // Each byte becomes one unit, so retain and delete lengths are counted in bytes of base here,
    // which suits ASCII text.
    for (std::size_t i = 0; i < base.size(); ++i) src.push_back(static_cast<unsigned char>(base[i]));
    std::u32string out;
    std::size_t at = 0;
    for (const auto& item : d.items()) {
        if (item.retain) {
            out.append(src, at, item.len);
            at += item.len;
        } else {
            if (const TextChunk* t = item.value.text()) {
                for (char ch : t->str()) out.push_back(static_cast<unsigned char>(ch));
            }
            // An item that is not a retain may insert and delete at once. Only the deletion
            // advances the position in base: on "abc", retain 1 and then insert "x" with
            // delete_len 1 gives "axc".
            at += item.delete_len;
        }
    }
    // Text after the last item is kept unchanged. The check also matters because append throws
    // when the start position is past the end.
    if (at < src.size()) out.append(src, at, std::u32string::npos);
    std::string s;
    for (char32_t c : out) s.push_back(static_cast<char>(c));
    return s;
}

}  // namespace vesk::testutil

namespace vesk::testutil {

// A shallow-root copy held in plain vectors; every read can be made to fail.
class FakeShallowRoot final : public ShallowRootSource {
public:
    std::vector<ContainerIdx> held;
    // These maps are keyed by the raw container index.
    std::map<std::uint32_t, std::vector<ShallowMapEntry>> maps;
    std::map<std::uint32_t, std::vector<ShallowMovableElement>> elements;
    std::map<std::uint32_t, std::vector<ShallowListAtom>> atoms;
    std::map<std::uint32_t, std::vector<RichtextElement>> texts;
    bool fail = false;

    Result<std::vector<ContainerIdx>> containers() override {
        if (fail) return ve_core::unexpected(VeskError::decode_error("shallow root unreadable"));
        return held;
    }
    Result<std::vector<ShallowMapEntry>> map_entries(ContainerIdx m) override {
        if (fail) return ve_core::unexpected(VeskError::decode_error("shallow root unreadable"));
        // Indexing creates an empty vector for a container that was never filled, so it reads as
        // empty and not as an error.
        return maps[m.raw()];
    }
    Result<std::vector<ShallowMovableElement>> movable_list_elements(ContainerIdx l) override {
        if (fail) return ve_core::unexpected(VeskError::decode_error("shallow root unreadable"));
        return elements[l.raw()];
    }
    Result<std::vector<ShallowListAtom>> list_atoms(ContainerIdx l, PeerID peer, Counter start, Counter end) override {
        if (fail) return ve_core::unexpected(VeskError::decode_error("shallow root unreadable"));
        std::vector<ShallowListAtom> out;
        for (const auto& a : atoms[l.raw()]) {
            // The counter range is half-open: start 2 and end 5 keep the peer's atoms 2, 3 and 4.
            if (a.id.peer == peer && a.id.counter >= start && a.id.counter < end) out.push_back(a);
        }
        return out;
    }
    Result<std::vector<RichtextElement>> richtext_pieces(ContainerIdx t, const IdSpan&) override {
        if (fail) return ve_core::unexpected(VeskError::decode_error("shallow root unreadable"));
        // The span is not applied, so a test stores exactly the pieces it wants returned.
        return texts[t.raw()];
    }
    Result<std::vector<ShallowTreeNode>> tree_nodes(ContainerIdx) override { return std::vector<ShallowTreeNode>{}; }
};

}  // namespace vesk::testutil
