/*
 * Builds the input of the block tests and judges their output. A Doc owns an arena and hands out
 * container indexes and ops that refer to it; make_change and text_change gather such ops into
 * changes, decode_fresh reads a block into an arena the caller supplies, and expect_same_changes
 * compares the two sides by content, since indexes and ranges differ between arenas. op_rows and
 * op_table take the op table apart and put it together again, so a test can alter a row.
 */
#pragma once
// Builders for changes and blocks in the history layer's tests: one document arena,
// its containers, ops whose text and values sit in that arena, and comparisons of
// changes decoded into another arena.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/change/change.hpp"
#include "vesk/history/encoding/block.hpp"
#include "vesk/primitives/container_id.hpp"

namespace vesk::testutil {

inline constexpr PeerID kPeer = 7;

// The indexes and ops made here are valid with this arena only. Ops from two Docs must not be
// mixed in one change.
struct Doc {
    std::shared_ptr<DocArena> arena = std::make_shared<DocArena>();

    ContainerIdx reg(const ContainerID& id) {
        auto r = arena->id_to_idx(id);
        EXPECT_TRUE(r.has_value());
        return *r;
    }
    ContainerIdx root(const char* name, ContainerType t) { return reg(ContainerID::root(InternalString(name), t)); }
    ContainerIdx text() { return root("text", ContainerType::Text); }
    ContainerIdx list() { return root("list", ContainerType::List); }
    ContainerIdx map() { return root("map", ContainerType::Map); }
    ContainerIdx mlist() { return root("mlist", ContainerType::MovableList); }
    ContainerIdx tree() { return root("tree", ContainerType::Tree); }
    ContainerIdx counter() { return root("counter", ContainerType::Counter); }

    // Stores the text first, then builds an op that refers to the stored slice. The length comes
    // from the arena's character offsets, so a text of 10 bytes and four characters gives 4. `c`
    // and `pos` are taken as given.
    CrdtOp text_insert(Counter c, ContainerIdx t, std::string_view s, std::uint32_t pos) {
        auto stored = arena->alloc_str(s);
        EXPECT_TRUE(stored.has_value());
        return CrdtOp(c, t,
                      ListOp::InsertText{stored->slice, stored->unicode_start,
                                         stored->unicode_end - stored->unicode_start, pos});
    }
    CrdtOp list_insert(Counter c, ContainerIdx l, VeskValueList values, std::uint64_t pos) {
        // The op keeps just the range of the stored values, so they have to be in the arena before
        // it is built.
        auto range = arena->alloc_values(std::move(values));
        EXPECT_TRUE(range.has_value());
        return CrdtOp(c, l, ListOp::Insert{*range, pos});
    }
};

inline CrdtChange make_change(ID id, Lamport lamport, Frontiers deps, std::int64_t ts, std::vector<CrdtOp> ops,
                              const char* msg = nullptr) {
    CrdtChange c;
    c.id = id;
    c.lamport = lamport;
    c.deps = std::move(deps);
    c.timestamp = ts;
    // Without a message the field stays unset, while an empty string still goes through
    // CommitMessage::make.
    if (msg != nullptr) c.commit_msg = CommitMessage::make(msg);
    // Counters aren't assigned here: the caller numbers the ops from `id.counter` on without gaps.
    // Ops stored side by side may join in the change, so a test that needs them apart stores
    // something between them.
    for (auto& op : ops) c.push_op(std::move(op));
    return c;
}

// A change of one text insert of `n` ASCII characters.
inline CrdtChange text_change(Doc& doc, ID id, Lamport lamport, Frontiers deps, std::int64_t ts, std::size_t n,
                              std::uint32_t pos = 0) {
    std::vector<CrdtOp> ops;
    // The op takes its counter from the change's id, so the change covers `id.counter` up to
    // `id.counter + n`, end excluded. ASCII makes bytes and characters equal in number.
    ops.push_back(doc.text_insert(id.counter, doc.text(), std::string(n, 'a'), pos));
    return make_change(id, lamport, std::move(deps), ts, std::move(ops));
}

// Compares changes held in two arenas: ids, stamps, deps and messages, then each op's
// container by id and its content (text and inserted values by what they hold).
inline void expect_same_changes(const std::vector<CrdtChange>& a, const DocArena& arena_a,
                                const std::vector<CrdtChange>& b, const DocArena& arena_b) {
    // Stops here on different lengths, because the loop indexes both vectors with the same `i`.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const CrdtChange& x = a[i];
        const CrdtChange& y = b[i];
        EXPECT_EQ(x.id, y.id) << i;
        EXPECT_EQ(x.lamport, y.lamport) << i;
        EXPECT_TRUE(x.deps == y.deps) << i;
        EXPECT_EQ(x.timestamp, y.timestamp) << i;
        // Whether a message is present is compared first, so a message on one side alone fails
        // even though the texts below are then skipped.
        EXPECT_EQ(static_cast<bool>(x.commit_msg), static_cast<bool>(y.commit_msg)) << i;
        if (x.commit_msg && y.commit_msg) {
            EXPECT_EQ(*x.commit_msg, *y.commit_msg);
        }
        ASSERT_EQ(x.ops.size(), y.ops.size()) << i;
        for (std::size_t k = 0; k < x.ops.size(); ++k) {
            const CrdtOp& p = x.ops[k];
            const CrdtOp& q = y.ops[k];
            EXPECT_EQ(p.counter, q.counter);
            // The same container can have different indexes in the two arenas, so the ids are
            // compared.
            EXPECT_EQ(arena_a.idx_to_id(p.container), arena_b.idx_to_id(q.container));
            const ListOp* lp = p.content.as_list();
            const ListOp* lq = q.content.as_list();
            // Inserts refer to their arena, so their text or values are fetched and compared.
            // Other contents go to the last branch and are compared directly.
            if (lp != nullptr && lp->get_if<ListOp::InsertText>() != nullptr) {
                ASSERT_TRUE(lq != nullptr && lq->get_if<ListOp::InsertText>() != nullptr);
                const auto& s = *lp->get_if<ListOp::InsertText>();
                const auto& t = *lq->get_if<ListOp::InsertText>();
                EXPECT_EQ(s.slice.text(), t.slice.text());
                EXPECT_EQ(s.unicode_len, t.unicode_len);
                EXPECT_EQ(s.pos, t.pos);
            } else if (lp != nullptr && lp->get_if<ListOp::Insert>() != nullptr) {
                ASSERT_TRUE(lq != nullptr && lq->get_if<ListOp::Insert>() != nullptr);
                const auto& s = *lp->get_if<ListOp::Insert>();
                const auto& t = *lq->get_if<ListOp::Insert>();
                EXPECT_EQ(s.pos, t.pos);
                auto va = arena_a.get_values(s.slice.start, s.slice.end);
                auto vb = arena_b.get_values(t.slice.start, t.slice.end);
                ASSERT_TRUE(va.has_value() && vb.has_value());
                EXPECT_TRUE(*va == *vb);
            } else {
                EXPECT_TRUE(p.content == q.content) << debug_string(p.content) << " vs " << debug_string(q.content);
            }
        }
    }
}

// The op table of a block as rows of (container index, prop, value kind, atom length),
// and back, so tests can damage one column.
using OpRow = std::tuple<std::uint32_t, std::int32_t, std::uint8_t, std::uint32_t>;

inline std::vector<OpRow> op_rows(const EncodedBlock& b) {
    // The column types and their order must match those in op_table, or a table that was read and
    // written back would no longer be the same.
    auto rows = columnar::decode_table_record<columnar::DeltaRleColumn<std::uint32_t>,
                                              columnar::DeltaRleColumn<std::int32_t>, columnar::RleColumn<std::uint8_t>,
                                              columnar::RleColumn<std::uint32_t>>(b.ops);
    EXPECT_TRUE(rows.has_value());
    // An unreadable table is reported above and gives no rows, so callers check the number of rows
    // before they index them.
    return rows.has_value() ? *rows : std::vector<OpRow>{};
}

inline ByteVec op_table(const std::vector<OpRow>& rows) {
    auto t = columnar::encode_table_record<columnar::DeltaRleColumn<std::uint32_t>, columnar::DeltaRleColumn<std::int32_t>,
                                           columnar::RleColumn<std::uint8_t>, columnar::RleColumn<std::uint32_t>>(rows);
    return *t;
}

inline bool is_corruption(const VeskError& e) { return e.kind() == VeskError::Kind::DecodeDataCorruptionError; }

// Decodes into a fresh arena.
inline Result<std::vector<CrdtChange>> decode_fresh(const ByteVec& bytes, DocArena& arena) {
    // The changes refer to `arena` for containers, text and values, so the caller owns it and
    // keeps it for as long as the changes are used.
    return decode_change_block(BlockBytes(SharedBytes(bytes)), arena);
}

}  // namespace vesk::testutil
