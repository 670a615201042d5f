// The stored form of a tree state:
//
//   peer table     LEB128 p, then p peers as 8 bytes little-endian (first-use order)
//   LEB128 4, then four fields:
//     id rows      column count 2: peer index (delta u64), counter (delta i32)
//     node rows    column count 5: parent code (delta u64: 0 root, 1 deleted, row + 2),
//                  move peer index (delta u64), move counter (delta i32), move lamport −
//                  counter (delta i32, wrapping), position index (plain: LEB128 count,
//                  then one LEB128 per row)
//     positions    length-prefixed position table of the distinct keys, ascending
//     spare        length-prefixed, written empty, ignored
//
// Rows follow the alive nodes in sibling order (each parent's children together, every
// node after its parent), then the deleted ones the same way.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "vesk/containers/tree/tree_state.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/codec/position_table.hpp"

namespace vesk {
namespace {

constexpr std::uint64_t kFields = 4;

void write_group(ByteVec& out, std::initializer_list<ByteVec*> columns) {
    compact::write_u64(out, columns.size());
    for (ByteVec* c : columns) compact::write_bytes(out, *c);
}

// Peers in first-use order. Rows mostly repeat the peer of the row before, so the last
// answer is kept at hand.
struct PeerTable {
    std::vector<PeerID> peers;
    std::unordered_map<PeerID, std::uint64_t> index;
    PeerID last_peer = 0;
    std::uint64_t last_index = 0;
    bool has_last = false;
    std::uint64_t index_of(PeerID p) {
        if (has_last && p == last_peer) return last_index;
        auto [it, fresh] = index.emplace(p, peers.size());
        if (fresh) peers.push_back(p);
        last_peer = p;
        last_index = it->second;
        has_last = true;
        return it->second;
    }
};

// One row as the encoder walks the tree.
struct Row {
    TreeID id;
    std::uint64_t parent_code = 0;
    IdFull last;
    ByteSpan key;
};

// The distinct keys of the rows and each row's index among them in ascending order.
// Rows are grouped by equal content through a hash table first and only the distinct
// keys are sorted: trees repeat the same few keys under every parent, and the sort of
// one key per row (each comparison chasing two heap blocks) made the cost per node
// grow with the tree.
struct KeyTable {
    std::vector<ByteSpan> sorted;
    std::vector<std::uint32_t> rank_of_row;
};

std::uint64_t key_hash(ByteSpan k) noexcept {
    // FNV-1a, then a final mix so that the low bits chosen as slot index spread.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : k) h = (h ^ b) * 0x100000001b3ULL;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

bool key_less(ByteSpan a, ByteSpan b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

KeyTable key_table(const std::vector<Row>& rows) {
    KeyTable t;
    std::vector<ByteSpan> distinct;
    std::vector<std::uint32_t> distinct_of_row;
    distinct_of_row.reserve(rows.size());
    std::size_t cap = 16;
    while (cap < rows.size() * 2) cap *= 2;
    // Slot: distinct index + 1 (0 empty).
    std::vector<std::uint32_t> slots(cap, 0);
    std::vector<std::uint64_t> hashes;
    const std::size_t mask = cap - 1;
    for (const Row& r : rows) {
        // Siblings that share one key allocation share the answer too.
        if (!distinct_of_row.empty() && r.key.data() == rows[distinct_of_row.size() - 1].key.data() &&
            r.key.size() == rows[distinct_of_row.size() - 1].key.size()) {
            distinct_of_row.push_back(distinct_of_row.back());
            continue;
        }
        const std::uint64_t h = key_hash(r.key);
        std::size_t i = static_cast<std::size_t>(h) & mask;
        while (true) {
            const std::uint32_t s = slots[i];
            if (s == 0) {
                slots[i] = static_cast<std::uint32_t>(distinct.size() + 1);
                distinct_of_row.push_back(static_cast<std::uint32_t>(distinct.size()));
                distinct.push_back(r.key);
                hashes.push_back(h);
                break;
            }
            const ByteSpan k = distinct[s - 1];
            if (hashes[s - 1] == h && std::equal(k.begin(), k.end(), r.key.begin(), r.key.end())) {
                distinct_of_row.push_back(s - 1);
                break;
            }
            i = (i + 1) & mask;
        }
    }
    // Distinct keys met in one sibling list arrive ascending: often no sort is needed.
    std::vector<std::uint32_t> order(distinct.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const bool ascending = std::is_sorted(distinct.begin(), distinct.end(), key_less);
    if (!ascending) {
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return key_less(distinct[a], distinct[b]); });
    }
    std::vector<std::uint32_t> rank(distinct.size());
    t.sorted.reserve(distinct.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = static_cast<std::uint32_t>(r);
        t.sorted.push_back(distinct[order[r]]);
    }
    t.rank_of_row.reserve(rows.size());
    for (std::uint32_t d : distinct_of_row) t.rank_of_row.push_back(rank[d]);
    return t;
}

}  // namespace

VeskError TreeState::decode_failed() { return VeskError::decode_error("Decode tree state failed"); }

void TreeState::encode(ByteVec& out) const {
    // Rows: every parent's children together in sibling order, a node's children after
    // the node (the alive tree, then the deleted one). Each child list is one block of
    // rows, so a frame needs only the block's bounds.
    std::vector<Row> rows;
    rows.reserve(nodes_.size());
    struct Frame {
        std::size_t next;
        std::size_t end;
    };
    std::vector<Frame> stack;
    auto emit_children = [&](TreeParent p, std::uint64_t code) {
        const std::size_t begin = rows.size();
        if (const ChildOrder* o = orders_of(p)) {
            // The child's own key carries its last move's id: in a tree larger than the
            // cache a lookup of each node's record would be one more memory miss per row.
            o->for_each([&](const ChildEntry& e) {
                const IdFull last{e.pos.idlp.peer, e.pos.idlp.lamport, e.pos.move_counter};
                rows.push_back(Row{e.id, code, last, e.pos.position.bytes()});
            });
        }
        stack.push_back(Frame{begin, rows.size()});
    };
    for (const auto& [top, code] : {std::pair{TreeParent::root(), std::uint64_t{0}},
                                     std::pair{TreeParent::deleted(), std::uint64_t{1}}}) {
        emit_children(top, code);
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.end) {
                stack.pop_back();
                continue;
            }
            const std::size_t row = f.next++;
            // Only a corrupted state could nest deeper than it has nodes.
            if (stack.size() > nodes_.size() + 1) break;
            emit_children(TreeParent::node(rows[row].id), row + 2);
        }
        stack.clear();
    }

    PeerTable peers;
    columnar::DeltaRleEncoder<std::uint64_t> id_peer;
    columnar::DeltaRleEncoder<std::int32_t> id_counter;
    for (const Row& n : rows) {
        id_peer.push(peers.index_of(n.id.peer));
        id_counter.push(n.id.counter);
    }
    const KeyTable keys = key_table(rows);

    columnar::DeltaRleEncoder<std::uint64_t> parent_code, move_peer;
    columnar::DeltaRleEncoder<std::int32_t> move_counter, move_lamport;
    ByteVec position_col;
    compact::write_u64(position_col, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& n = rows[i];
        parent_code.push(n.parent_code);
        move_peer.push(peers.index_of(n.last.peer));
        move_counter.push(n.last.counter);
        move_lamport.push(static_cast<std::int32_t>(n.last.lamport - static_cast<std::uint32_t>(n.last.counter)));
        compact::write_u64(position_col, keys.rank_of_row[i]);
    }

    compact::write_u64(out, peers.peers.size());
    for (PeerID p : peers.peers) {
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
    }
    compact::write_u64(out, kFields);
    ByteVec c0 = std::move(id_peer).finish(), c1 = std::move(id_counter).finish();
    write_group(out, {&c0, &c1});
    ByteVec n0 = std::move(parent_code).finish(), n1 = std::move(move_peer).finish(),
            n2 = std::move(move_counter).finish(), n3 = std::move(move_lamport).finish();
    write_group(out, {&n0, &n1, &n2, &n3, &position_col});
    ByteVec arena;
    if (!keys.sorted.empty()) {
        std::vector<ByteVec> raw;
        raw.reserve(keys.sorted.size());
        for (const ByteSpan k : keys.sorted) raw.emplace_back(k.begin(), k.end());
        arena = encode_position_table(raw);
    }
    compact::write_bytes(out, arena);
    compact::write_bytes(out, ByteSpan{});
}

Result<TreeState> TreeState::decode(ByteSpan payload, ContainerIdx idx, PeerID peer, compact::DecodeBudget* budget) {
    auto fail = [] { return ve_core::unexpected(decode_failed()); };
    // A column's own decode error is kept; any other kind a conversion gives is still a
    // malformed payload.
    auto as_decode_error = [](VeskError e) {
        return ve_core::unexpected(e.kind() == VeskError::Kind::DecodeError ? std::move(e) : decode_failed());
    };
    auto column_fail = [&](const ColumnarError& e) { return as_decode_error(vesk_error_from_columnar(e)); };
    compact::Reader r(payload);

    auto peer_count = r.u64();
    if (!peer_count || *peer_count > r.remaining() / 8) return fail();
    std::vector<PeerID> peers;
    peers.reserve(static_cast<std::size_t>(*peer_count));
    for (std::uint64_t i = 0; i < *peer_count; ++i) {
        auto b = r.take(8);
        if (!b) return fail();
        PeerID p = 0;
        for (int k = 0; k < 8; ++k) p |= static_cast<PeerID>((*b)[static_cast<std::size_t>(k)]) << (8 * k);
        peers.push_back(p);
    }
    auto fields = r.u64();
    if (!fields || *fields < kFields) return fail();
    auto read_group = [&](std::size_t known, std::vector<ByteSpan>& cols) -> bool {
        auto count = r.u64();
        if (!count || *count < known) return false;
        for (std::uint64_t i = 0; i < *count; ++i) {
            auto col = r.bytes();
            if (!col) return false;
            if (i < known) cols.push_back(*col);
        }
        return true;
    };
    std::vector<ByteSpan> id_cols, node_cols;
    if (!read_group(2, id_cols) || !read_group(5, node_cols)) return fail();
    auto arena_bytes = r.bytes();
    if (!arena_bytes) return fail();
    // The spare field and any later ones are skipped; they must still be well formed.
    for (std::uint64_t i = 3; i < *fields; ++i) {
        if (!r.bytes()) return fail();
    }

    std::vector<FractionalIndex> keys;
    if (!arena_bytes->empty()) {
        auto rows = decode_position_table(*arena_bytes);
        if (!rows) return as_decode_error(rows.error());
        auto full = rebuild_positions(*rows);
        if (!full) return fail();
        keys.reserve(full->size());
        for (auto& k : *full) {
            FractionalIndex key = FractionalIndex::from_bytes(std::move(k));
            if (!keys.empty() && !(keys.back() < key)) return fail();
            keys.push_back(std::move(key));
        }
    }

    compact::Reader pos_reader(node_cols[4]);
    auto pos_count = pos_reader.u64();
    if (!pos_count || *pos_count > pos_reader.remaining()) return fail();

    columnar::DeltaRleDecoder<std::uint64_t> id_peer(id_cols[0]);
    columnar::DeltaRleDecoder<std::int32_t> id_counter(id_cols[1]);
    columnar::DeltaRleDecoder<std::uint64_t> parent_code(node_cols[0]), move_peer(node_cols[1]);
    columnar::DeltaRleDecoder<std::int32_t> move_counter(node_cols[2]), move_lamport(node_cols[3]);

    TreeState state(idx, peer);
    std::vector<TreeID> row_ids;
    for (std::uint64_t row = 0;; ++row) {
        auto p = id_peer.try_next();
        if (!p) return column_fail(p.error());
        auto c = id_counter.try_next();
        if (!c) return column_fail(c.error());
        if (!p->has_value() || !c->has_value()) break;
        auto pc = parent_code.try_next();
        if (!pc) return column_fail(pc.error());
        auto mp = move_peer.try_next();
        if (!mp) return column_fail(mp.error());
        auto mc = move_counter.try_next();
        if (!mc) return column_fail(mc.error());
        auto ml = move_lamport.try_next();
        if (!ml) return column_fail(ml.error());
        if (!pc->has_value() || !mp->has_value() || !mc->has_value() || !ml->has_value() || row >= *pos_count) break;
        auto key_index = pos_reader.u64();
        if (!key_index) return fail();

        if (budget != nullptr) {
            auto ok = budget->charge(1);
            if (!ok) return ve_core::unexpected(ok.error());
        }
        if (**p >= peers.size() || **mp >= peers.size() || *key_index >= keys.size()) return fail();
        const TreeID id{peers[static_cast<std::size_t>(**p)], **c};
        if (id == kDeletedTreeRoot || state.contains(id)) return fail();
        TreeParent parent = TreeParent::root();
        if (**pc == 1) {
            parent = TreeParent::deleted();
        } else if (**pc >= 2) {
            // A parent row must come earlier, so no cycle can be decoded.
            if (**pc - 2 >= row) return fail();
            parent = TreeParent::node(row_ids[static_cast<std::size_t>(**pc - 2)]);
        }
        const std::int64_t sum = static_cast<std::int64_t>(**mc) + static_cast<std::int64_t>(**ml);
        const IdFull last{peers[static_cast<std::size_t>(**mp)], static_cast<Lamport>(static_cast<std::uint64_t>(sum)), **mc};
        NodeRecord rec{parent, keys[static_cast<std::size_t>(*key_index)], last};
        if (!state.orders_for(parent).push_back(key_of(rec), id)) return fail();
        state.nodes_.emplace(id, std::move(rec));
        row_ids.push_back(id);
    }
    return state;
}

}  // namespace vesk
