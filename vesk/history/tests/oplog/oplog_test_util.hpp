#pragma once
// Builders for the op log's tests: changes of map, list or text ops over one arena, a
// log with one peer's typing history, and a stored history opened lazily.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../encoding/block_test_util.hpp"
#include "vesk/history/oplog/oplog.hpp"

namespace vesk::testutil {

inline constexpr PeerID A = 1;
inline constexpr PeerID B = 2;
inline constexpr PeerID C = 3;
inline constexpr PeerID D = 4;

inline Frontiers deps_of(std::initializer_list<ID> ids) {
    return Frontiers::from_ids(std::vector<ID>(ids.begin(), ids.end()));
}

// A change of `n` map writes (one atom each) at counters id.counter ...
inline CrdtChange map_change(Doc& doc, ID id, std::uint32_t n, Lamport lamport, Frontiers deps, std::int64_t ts = 0) {
    std::vector<CrdtOp> ops;
    const ContainerIdx m = doc.map();
    for (std::uint32_t i = 0; i < n; ++i) {
        ops.emplace_back(id.counter + static_cast<Counter>(i), m,
                         OpContent(MapKeySet{InternalString("k"), VeskValue(static_cast<std::int64_t>(i))}));
    }
    return make_change(id, lamport, std::move(deps), ts, std::move(ops));
}

// A change of one list insert of `n` values.
inline CrdtChange list_change(Doc& doc, ID id, std::uint32_t n, Lamport lamport, Frontiers deps) {
    VeskValueList values;
    for (std::uint32_t i = 0; i < n; ++i) values.push_back(VeskValue(static_cast<std::int64_t>(i)));
    std::vector<CrdtOp> ops;
    ops.push_back(doc.list_insert(id.counter, doc.list(), std::move(values), 0));
    return make_change(id, lamport, std::move(deps), 0, std::move(ops));
}

struct Log {
    Doc doc;
    DocConfig config;
    std::unique_ptr<OpLog> log = OpLog::make(doc.arena, config);

    OpLog* operator->() { return log.get(); }
    OpLog& operator*() { return *log; }

    // Imports and expects success.
    ImportOutcome import(std::vector<CrdtChange> changes) {
        auto r = log->import_changes(std::move(changes));
        EXPECT_TRUE(r.has_value()) << r.error().debug();
        return r.has_value() ? *r : ImportOutcome{};
    }
    // A local commit of one change of `n` map writes by `peer` at the log's frontiers.
    CrdtChange commit(PeerID peer, std::uint32_t n) {
        const Frontiers deps = log->frontiers();
        const Counter first = log->vv().get(peer);
        auto lamport = log->next_lamport(deps);
        EXPECT_TRUE(lamport.has_value());
        CrdtChange c = map_change(doc, ID{peer, first}, n, *lamport, deps);
        log->record_local_op(peer, first, *lamport, n, deps);
        auto r = log->insert_new_change(CrdtChange(c), true);
        EXPECT_TRUE(r.has_value());
        return c;
    }
    SharedBytes exported() {
        auto b = log->change_store().export_all_blocks(log->vv(), log->frontiers());
        EXPECT_TRUE(b.has_value());
        return b.has_value() ? *b : SharedBytes();
    }
};

}  // namespace vesk::testutil
