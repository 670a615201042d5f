/*
 * Converts op payloads between bytes and in-memory content. write_value appends a tagged value,
 * with map keys replaced by indexes into a KeyTable; read_value is its inverse and needs the same
 * key order. For ops, read_op_value first decodes a payload by its kind into an OpValue whose
 * peers and positions are still table indexes, and rebuild_op_content then resolves those against
 * the block's tables and picks the op for the container type. Ops of a block must be rebuilt in
 * order, since sequence deletes draw their rows from a shared cursor. Malformed input comes back
 * as a data corruption error.
 */
#include "vesk/history/encoding/op_value.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <tuple>

#include "ve_core/utf8.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/change/list_op.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/codec/decimal_run.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {

VeskError data_corruption() { return VeskError::of(VeskError::Kind::DecodeDataCorruptionError); }

namespace {

// These tags are the byte format: write_value emits them and read_head switches on them, so
// changing a number makes existing bytes read differently.
constexpr std::uint8_t kTagNull = 0;
constexpr std::uint8_t kTagTrue = 1;
constexpr std::uint8_t kTagFalse = 2;
constexpr std::uint8_t kTagI64 = 3;
constexpr std::uint8_t kTagF64 = 4;
constexpr std::uint8_t kTagStr = 5;
constexpr std::uint8_t kTagBinary = 6;
constexpr std::uint8_t kTagList = 7;
constexpr std::uint8_t kTagMap = 8;
constexpr std::uint8_t kTagContainer = 9;
// Only among the elements of a list: a run of doubles standing for as many elements.
constexpr std::uint8_t kTagDecimalRun = 10;

ve_core::unexpected<VeskError> corrupt() { return fail(data_corruption()); }

// Copies the bit pattern, highest byte first, so negative zero and NaN bits survive: 1.0 is
// written as 3F F0 followed by six zero bytes.
void write_f64_be(ByteVec& out, double d) {
    auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));
}

Result<double> read_f64_be(compact::Reader& r) {
    auto b = r.take(8);
    if (!b.has_value()) return corrupt();
    std::uint64_t bits = 0;
    for (std::uint8_t x : *b) bits = (bits << 8) | x;
    return std::bit_cast<double>(bits);
}

Result<std::int64_t> read_sleb(compact::Reader& r) {
    // read_sleb128 advances the local copy cur, not the reader. The difference in size is the
    // length of the number, which r then skips: 20 bytes before and 18 after means taking 2.
    ByteSpan cur = r.rest();
    const std::size_t before = cur.size();
    auto v = read_sleb128(cur);
    if (!v.has_value()) return corrupt();
    (void)r.take(before - cur.size());
    return *v;
}

Result<std::uint64_t> read_uleb(compact::Reader& r) {
    auto v = r.u64();
    if (!v.has_value()) return corrupt();
    return *v;
}

// Reads a length and then that many bytes. The span points into the reader's input, so callers
// that keep the bytes must copy them.
Result<ByteSpan> read_len_bytes(compact::Reader& r) {
    auto n = read_uleb(r);
    if (!n.has_value()) return fail(n.error());
    auto b = r.take(*n);
    if (!b.has_value()) return corrupt();
    return *b;
}

Result<std::string_view> read_len_str(compact::Reader& r) {
    auto b = read_len_bytes(r);
    if (!b.has_value()) return fail(b.error());
    std::string_view s(reinterpret_cast<const char*>(b->data()), b->size());
    if (!ve_core::utf8::is_valid(s)) return corrupt();
    return s;
}

// Clipping j to 2^32 first keeps its conversion to a signed number and the sum in range. The clip
// loses nothing, because even INT32_MIN plus 2^32 lies above INT32_MAX and is clamped. Counter 10
// with j 3 gives 13; 2147483646 with j 5 gives 2147483647.
Counter add_clamped(Counter c, std::uint64_t j) {
    const std::int64_t sum = static_cast<std::int64_t>(c) + static_cast<std::int64_t>(std::min<std::uint64_t>(j, 1ull << 32));
    return static_cast<Counter>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

}  // namespace

// Writes the elements without a count, which the caller must supply, counting elements and not
// tags. A list of five whose first three form a decimal run has count 5, then one run token and
// two tagged values.
void write_list_items(ByteVec& out, std::span<const VeskValue> items, KeyTable& keys) {
    for (std::size_t i = 0; i < items.size();) {
        if (const std::size_t run = compact::decimal_run_length(items, i); run != 0) {
            out.push_back(kTagDecimalRun);
            compact::write_decimal_run(out, items.subspan(i, run));
            i += run;
            continue;
        }
        write_value(out, items[i], keys);
        ++i;
    }
}

// Appends one value, recursing into lists and maps, and returns the number of bytes added. Map
// keys are registered in keys as a side effect, so the reader must be given that table with its
// indexes unchanged.
std::size_t write_value(ByteVec& out, const VeskValue& value, KeyTable& keys) {
    const std::size_t start = out.size();
    switch (value.kind()) {
        case ValueKind::Null: out.push_back(kTagNull); break;
        case ValueKind::Bool: out.push_back(*value.as_bool() ? kTagTrue : kTagFalse); break;
        case ValueKind::Double:
            out.push_back(kTagF64);
            write_f64_be(out, *value.as_double());
            break;
        case ValueKind::I64:
            out.push_back(kTagI64);
            write_sleb128(out, *value.as_i64());
            break;
        case ValueKind::String: {
            const std::string& s = *value.as_string()->data;
            out.push_back(kTagStr);
            write_uleb128(out, s.size());
            out.insert(out.end(), s.begin(), s.end());
            break;
        }
        case ValueKind::Binary: {
            const ByteVec& b = *value.as_binary()->data;
            out.push_back(kTagBinary);
            write_uleb128(out, b.size());
            out.insert(out.end(), b.begin(), b.end());
            break;
        }
        case ValueKind::List: {
            const VeskValueList& items = *value.as_list()->data;
            out.push_back(kTagList);
            write_uleb128(out, items.size());
            write_list_items(out, items, keys);
            break;
        }
        case ValueKind::Map: {
            const VeskValueMap& m = *value.as_map()->data;
            // Key byte order: equal maps give equal bytes whatever their insertion order.
            std::vector<const VeskValueMap::value_type*> entries;
            entries.reserve(m.size());
            for (const auto& e : m) entries.push_back(&e);
            std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            out.push_back(kTagMap);
            write_uleb128(out, entries.size());
            for (const auto* e : entries) {
                // Registration follows the sorted order too, so new keys are registered
                // independently of insertion order. A map {b: 1, a: 2} of integers is written as
                // 8, 2, index of a, 3, 2, index of b, 3, 1.
                write_uleb128(out, keys.register_value(InternalString(e->first)));
                write_value(out, e->second, keys);
            }
            break;
        }
        case ValueKind::Container:
            // Just the container type is stored. read_head rebuilds the id from the op's peer and
            // a counter, so a container's place in an outer list decides its identity.
            out.push_back(kTagContainer);
            out.push_back(value.as_container()->get_type().to_code());
            break;
    }
    return out.size() - start;
}

namespace {

// One list or map being read.
struct Frame {
    bool is_map = false;
    // Entries still to read; the frame is complete at 0.
    std::uint64_t left = 0;
    Counter counter = 0;     // handed to entries (map values, inner list elements)
    bool counts_up = false;  // the outer list: element j gets counter + j
    std::uint64_t index = 0;
    VeskValueList items;
    VeskValueMap map;
    // The key of the map entry in progress. It waits here while a nested list or map is read in a
    // frame above this one.
    std::string key;
};

// A scalar, or an opened list/map frame (returned through `opened`).
Result<std::optional<VeskValue>> read_head(compact::Reader& r, PeerID peer,
                                           Counter counter, std::optional<Frame>& opened, bool outer) {
    auto tag = r.u8();
    if (!tag.has_value()) return corrupt();
    switch (*tag) {
        case kTagNull: return std::optional<VeskValue>(VeskValue());
        case kTagTrue: return std::optional<VeskValue>(VeskValue(true));
        case kTagFalse: return std::optional<VeskValue>(VeskValue(false));
        case kTagI64: {
            auto v = read_sleb(r);
            if (!v.has_value()) return fail(v.error());
            return std::optional<VeskValue>(VeskValue(*v));
        }
        case kTagF64: {
            auto v = read_f64_be(r);
            if (!v.has_value()) return fail(v.error());
            return std::optional<VeskValue>(VeskValue(*v));
        }
        case kTagStr: {
            auto s = read_len_str(r);
            if (!s.has_value()) return fail(s.error());
            return std::optional<VeskValue>(VeskValue::string(std::string(*s)));
        }
        case kTagBinary: {
            auto b = read_len_bytes(r);
            if (!b.has_value()) return fail(b.error());
            return std::optional<VeskValue>(VeskValue::binary(ByteVec(b->begin(), b->end())));
        }
        case kTagList:
        case kTagMap: {
            auto n = read_uleb(r);
            if (!n.has_value()) return fail(n.error());
            // The count is input, so it is limited before memory is reserved for it.
            if (*n > kMaxValueEntries) return corrupt();
            Frame f;
            f.is_map = *tag == kTagMap;
            f.left = *n;
            f.counter = counter;
            // Only a list at the very top of an op's value numbers its elements. Deeper lists and
            // maps hand their one counter to whatever they hold.
            f.counts_up = outer && !f.is_map;
            if (f.is_map) {
                f.map.reserve(compact::reserve_bounded(*n, 2 * sizeof(VeskValue), r.remaining()));
            } else {
                f.items.reserve(compact::reserve_bounded(*n, sizeof(VeskValue), r.remaining()));
            }
            opened = std::move(f);
            return std::optional<VeskValue>();
        }
        case kTagContainer: {
            auto b = r.u8();
            if (!b.has_value()) return corrupt();
            // Bit 7 marks roots in the byte form of ids: such a kind cannot be written back.
            if (*b >= 0x80) return corrupt();
            // With op counter 10, a container that is the third element of the outer list gets
            // counter 12; one that is the whole value gets 10.
            return std::optional<VeskValue>(VeskValue(ContainerID::normal(peer, counter, ContainerType::from_code(*b))));
        }
        default: return corrupt();
    }
}

}  // namespace

Result<VeskValue> read_value(compact::Reader& r, std::span<const InternalString> keys, PeerID block_peer,
                             Counter op_counter, compact::DecodeBudget* budget) {
    // Nesting is held in this explicit stack rather than in recursive calls. The last frame is the
    // innermost list or map still being filled.
    std::vector<Frame> stack;
    std::optional<Frame> opened;
    auto head = read_head(r, block_peer, op_counter, opened, true);
    if (!head.has_value()) return fail(head.error());
    if (head->has_value()) return std::move(**head);
    stack.push_back(std::move(*opened));
    while (true) {
        Frame& top = stack.back();
        if (top.left == 0) {
            // The finished value is moved out before pop_back, which destroys the frame that top
            // refers to.
            VeskValue done = top.is_map ? VeskValue::map(std::move(top.map)) : VeskValue::list(std::move(top.items));
            stack.pop_back();
            if (stack.empty()) return done;
            Frame& parent = stack.back();
            if (parent.is_map) {
                // A repeated key keeps the last value read for it.
                parent.map.insert_or_assign(std::move(parent.key), std::move(done));
                parent.key.clear();
            } else {
                parent.items.push_back(std::move(done));
            }
            continue;
        }
        if (budget != nullptr) {
            // One unit per element or map entry at whatever depth, paid before it is read; a null
            // budget means no charge at all.
            auto ok = budget->charge(1);
            if (!ok.has_value()) return fail(ok.error());
        }
        // The tag is peeked at, not taken, so other elements still reach read_head whole. As a map
        // value or as a whole value this tag goes to read_head, which refuses it as corrupt.
        if (!top.is_map && r.rest().size() != 0 && r.rest()[0] == kTagDecimalRun) {
            (void)r.take(1);
            const std::size_t before = top.items.size();
            // top.left is handed over as the limit of the run. The subtraction below needs that
            // limit kept, since left is unsigned.
            auto run = compact::read_decimal_run(r, top.left, top.items);
            if (!run.has_value()) return corrupt();
            // One unit was already paid above, so a run of 8 pays 7 more. The test also keeps a
            // run of 0 from wrapping around.
            if (budget != nullptr && *run > 1) {
                auto ok = budget->charge(*run - 1);
                if (!ok.has_value()) return fail(ok.error());
            }
            top.left -= *run;
            // Moves the index by the elements the run added, so an element right after an opening
            // run of three has j = 3.
            top.index += top.items.size() - before;
            continue;
        }
        // Counted off before the entry is read, so that the parent is already up to date when a
        // nested frame closes.
        --top.left;
        Counter counter = top.counter;
        if (top.is_map) {
            auto k = read_uleb(r);
            if (!k.has_value()) return fail(k.error());
            if (*k >= keys.size()) return corrupt();
            top.key = std::string(keys[*k].as_str());
        } else if (top.counts_up) {
            counter = add_clamped(top.counter, top.index);
        }
        ++top.index;
        // Moving from an optional leaves it engaged, so the previous frame is dropped before
        // read_head may set a new one.
        opened.reset();
        auto v = read_head(r, block_peer, counter, opened, false);
        if (!v.has_value()) return fail(v.error());
        if (v->has_value()) {
            Frame& t = stack.back();
            if (t.is_map) {
                t.map.insert_or_assign(std::move(t.key), std::move(**v));
                t.key.clear();
            } else {
                t.items.push_back(std::move(**v));
            }
            continue;
        }
        // Values are destroyed and re-encoded recursively: keep nesting shallow.
        if (stack.size() >= compact::kMaxNesting) return corrupt();
        // The push may reallocate the stack and leave top dangling, which is why the loop takes it
        // afresh at its start.
        stack.push_back(std::move(*opened));
    }
}

Result<OpValue> read_op_value(std::uint8_t kind, compact::Reader& r, std::span<const InternalString> keys,
                              PeerID block_peer, Counter op_counter, compact::DecodeBudget* budget) {
    namespace vk = value_kind;
    // Kept from before the first read, to cut out the payload's bytes at the end.
    const ByteSpan start = r.rest();
    OpValue out;
    out.kind = kind;
    auto full = [&]() { return read_value(r, keys, block_peer, op_counter, budget); };
    switch (kind) {
        case vk::kNull: out.payload = OpValue::Null{}; break;
        case vk::kTrue: out.payload = OpValue::True{}; break;
        case vk::kFalse: out.payload = OpValue::False{}; break;
        case vk::kI64: {
            auto v = read_sleb(r);
            if (!v.has_value()) return fail(v.error());
            out.payload = OpValue::I64{*v};
            break;
        }
        case vk::kF64: {
            auto v = read_f64_be(r);
            if (!v.has_value()) return fail(v.error());
            out.payload = OpValue::F64{*v};
            break;
        }
        case vk::kStr: {
            auto s = read_len_str(r);
            if (!s.has_value()) return fail(s.error());
            out.payload = OpValue::Str{*s};
            break;
        }
        case vk::kBinary: {
            auto b = read_len_bytes(r);
            if (!b.has_value()) return fail(b.error());
            out.payload = OpValue::Binary{*b};
            break;
        }
        case vk::kContainerIndex: {
            auto v = read_uleb(r);
            if (!v.has_value()) return fail(v.error());
            out.payload = OpValue::ContainerIndex{*v};
            break;
        }
        case vk::kDeleteOnce: out.payload = OpValue::DeleteOnce{}; break;
        case vk::kDeleteSeq: out.payload = OpValue::DeleteSeq{}; break;
        case vk::kDeltaInt: {
            auto v = read_sleb(r);
            if (!v.has_value()) return fail(v.error());
            out.payload = OpValue::DeltaInt{static_cast<std::int32_t>(static_cast<std::uint32_t>(*v))};
            break;
        }
        case vk::kFullValue: {
            auto v = full();
            if (!v.has_value()) return fail(v.error());
            out.payload = OpValue::Full{std::move(*v)};
            break;
        }
        case vk::kMarkStart: {
            auto info = r.u8();
            if (!info.has_value()) return corrupt();
            auto len = read_uleb(r);
            if (!len.has_value()) return fail(len.error());
            auto key = read_uleb(r);
            if (!key.has_value()) return fail(key.error());
            // Checked before the value is read, because keys[*key] is used below without a further
            // test.
            if (*key >= keys.size()) return corrupt();
            auto v = full();
            if (!v.has_value()) return fail(v.error());
            out.payload = OpValue::MarkStart{*info, *len, keys[*key], std::move(*v)};
            break;
        }
        case vk::kTreeMove: {
            // The indexes are stored as read, without a range check here. The parent index is
            // present in the bytes just when the null byte is 0, so skipping it otherwise keeps
            // the reader aligned.
            OpValue::TreeMove t;
            auto target = read_uleb(r);
            if (!target.has_value()) return fail(target.error());
            auto null_byte = r.u8();
            if (!null_byte.has_value()) return corrupt();
            auto pos = read_uleb(r);
            if (!pos.has_value()) return fail(pos.error());
            t.target_idx = *target;
            t.is_parent_null = *null_byte != 0;
            t.position_idx = *pos;
            if (!t.is_parent_null) {
                auto parent = read_uleb(r);
                if (!parent.has_value()) return fail(parent.error());
                t.parent_idx = *parent;
            }
            out.payload = t;
            break;
        }
        case vk::kListMove: {
            auto from = read_uleb(r);
            if (!from.has_value()) return fail(from.error());
            auto peer = read_uleb(r);
            if (!peer.has_value()) return fail(peer.error());
            auto lamport = read_uleb(r);
            if (!lamport.has_value()) return fail(lamport.error());
            out.payload = OpValue::ListMove{*from, *peer, static_cast<Lamport>(*lamport)};
            break;
        }
        case vk::kListSet: {
            auto peer = read_uleb(r);
            if (!peer.has_value()) return fail(peer.error());
            auto lamport = read_uleb(r);
            if (!lamport.has_value()) return fail(lamport.error());
            auto v = full();
            if (!v.has_value()) return fail(v.error());
            out.payload = OpValue::ListSet{*peer, static_cast<Lamport>(*lamport), std::move(*v)};
            break;
        }
        case vk::kRawTreeMove: {
            // Unlike the indexed form above, this one carries counters inline with peer indexes,
            // which is enough for rebuild_tree to form TreeIDs. The null byte also comes after the
            // position here, not before it.
            OpValue::RawTreeMove t;
            auto tp = read_uleb(r);
            if (!tp.has_value()) return fail(tp.error());
            auto tc = read_uleb(r);
            if (!tc.has_value()) return fail(tc.error());
            auto pos = read_uleb(r);
            if (!pos.has_value()) return fail(pos.error());
            auto null_byte = r.u8();
            if (!null_byte.has_value()) return corrupt();
            t.target_peer_idx = *tp;
            // The counter travels as an unsigned number and goes through 32 bits, so 4294967295
            // becomes -1.
            t.target_counter = static_cast<Counter>(static_cast<std::uint32_t>(*tc));
            t.position_idx = *pos;
            t.is_parent_null = *null_byte != 0;
            if (!t.is_parent_null) {
                auto pp = read_uleb(r);
                if (!pp.has_value()) return fail(pp.error());
                auto pc = read_uleb(r);
                if (!pc.has_value()) return fail(pc.error());
                t.parent_peer_idx = *pp;
                t.parent_counter = static_cast<Counter>(static_cast<std::uint32_t>(*pc));
            }
            out.payload = t;
            break;
        }
        default: {
            // Unlisted kinds up to 127 carry a length, so their bytes can be stepped over and kept
            // without being understood; higher ones are refused.
            if (kind > 127) return corrupt();
            auto b = read_len_bytes(r);
            if (!b.has_value()) return fail(b.error());
            out.payload = OpValue::Future{*b};
            break;
        }
    }
    // The payload exactly as read, any length prefix included but without the kind. If 20 bytes
    // remained at the start and 14 remain now, raw is the first 6.
    out.raw = start.first(start.size() - r.remaining());
    return out;
}

namespace {

template <class T>
const T* as(const OpValue& v) {
    return std::get_if<T>(&v.payload);
}

Result<PeerID> peer_at(const BlockValueTables& t, std::uint64_t idx) {
    if (idx >= t.peers.size()) return corrupt();
    return t.peers[idx];
}

Result<OpContent> rebuild_tree(const OpValue::RawTreeMove& m, const BlockValueTables& tables, PeerID block_peer,
                               Counter op_counter) {
    auto target_peer = peer_at(tables, m.target_peer_idx);
    if (!target_peer.has_value()) return fail(target_peer.error());
    const TreeID target{*target_peer, m.target_counter};
    std::optional<TreeID> parent;
    if (!m.is_parent_null) {
        auto pp = peer_at(tables, m.parent_peer_idx);
        if (!pp.has_value()) return fail(pp.error());
        parent = TreeID{*pp, m.parent_counter};
        // The deleted part of the tree: no position is read, whatever its index says.
        if (*parent == kDeletedTreeRoot) return OpContent(TreeNodeOp{TreeOp::deletion(target)});
    }
    if (m.position_idx >= tables.positions.size()) return corrupt();
    const FractionalIndex& position = tables.positions[m.position_idx];
    const TreeParent p = TreeParent::from_op_parent(parent);
    // A node's id is the id of the op that made it. For op 7 of the block's peer, target counter 7
    // with that peer is a creation, and target counter 3 is a move.
    const bool creates = target.peer == block_peer && target.counter == op_counter;
    TreeOp op = creates ? TreeOp::create(target, p, position) : TreeOp::move(target, p, position);
    return OpContent(TreeNodeOp{op});
}

}  // namespace

Result<OpContent> rebuild_op_content(ContainerType type, OpValue value, std::int32_t prop,
                                     const BlockValueTables& tables, PeerID block_peer, Counter op_counter,
                                     std::span<const DeleteStartRow> delete_rows, std::size_t& next_delete_row,
                                     DocArena& arena) {
    namespace vk = value_kind;
    const std::uint8_t kind = value.kind;
    // prop means different things by type: a position for text and lists, a key index for maps;
    // trees and counters ignore it.
    const auto upos = static_cast<std::uint32_t>(prop);

    if (type.is_unknown()) {
        // Copies the raw bytes, so the op no longer depends on the input buffer.
        OpaqueOpValue opaque{kind, ByteVec(value.raw.begin(), value.raw.end()), std::nullopt};
        // A full value's bytes name map keys by index into this block's table. Keeping the decoded
        // value, and for marks the key, allows the op to be written against another table.
        if (auto* f = std::get_if<OpValue::Full>(&value.payload)) {
            opaque.keyed = KeyedOpValue{std::move(f->value), std::nullopt, 0, InternalString()};
        } else if (auto* m = std::get_if<OpValue::MarkStart>(&value.payload)) {
            opaque.keyed = KeyedOpValue{std::move(m->value), m->info, m->len, std::move(m->key)};
        } else if (kind == vk::kListMove || kind == vk::kListSet || kind == vk::kTreeMove ||
                   kind == vk::kRawTreeMove || kind == vk::kContainerIndex) {
            // Their bytes name the block's peers, positions or containers by index, which
            // a block written from this op would not share: kept, they would be written
            // into a block that no longer reads.
            return corrupt();
        }
        return OpContent(UnknownContent{prop, Rc<OpaqueOpValue>::make(std::move(opaque))});
    }

    const bool text = type == ContainerType::Text;
    const bool list = type == ContainerType::List || type == ContainerType::MovableList;
    // Handled before the text and list branches because both use it. Rows are matched to deletes
    // by order alone: a sequence delete takes the next row, so skipping or reordering ops would
    // pair later ones with the wrong rows.
    if ((text || list) && kind == vk::kDeleteSeq) {
        if (next_delete_row >= delete_rows.size()) return corrupt();
        const DeleteStartRow& row = delete_rows[next_delete_row++];
        // An op covers fewer than 2^31 counters; zero deletes nothing.
        if (row.len == 0 || row.len >= (std::int64_t{1} << 31) || row.len <= -(std::int64_t{1} << 31)) return corrupt();
        auto peer = peer_at(tables, row.peer_idx);
        if (!peer.has_value()) return fail(peer.error());
        return OpContent(DeleteSpanWithId{ID{*peer, row.counter}, DeleteSpan{static_cast<std::int64_t>(prop), row.len}});
    }
    if (text) {
        if (const auto* s = as<OpValue::Str>(value)) {
            // The text is stored in the arena and the op keeps a slice and its place there.
            // Unicode start 100 and end 105 give a length of 5.
            auto stored = arena.alloc_str(s->text);
            if (!stored.has_value()) return fail(stored.error());
            return OpContent(ListOp::InsertText{stored->slice, stored->unicode_start,
                                                stored->unicode_end - stored->unicode_start, upos});
        }
        if (auto* m = std::get_if<OpValue::MarkStart>(&value.payload)) {
            // The mark's payload gives a length, and the op wants an end: position 4 and length 3
            // give 7.
            const auto end = static_cast<std::uint32_t>(upos + static_cast<std::uint32_t>(m->len));
            return OpContent(ListOp::StyleStart{upos, end, std::move(m->key), std::move(m->value),
                                                TextStyleInfo::from_byte(m->info)});
        }
        if (kind == vk::kNull) return OpContent(ListOp::StyleEnd{});
        return corrupt();
    }
    if (list) {
        if (auto* f = std::get_if<OpValue::Full>(&value.payload)) {
            const VeskListValue* items = f->value.as_list();
            if (items == nullptr) return corrupt();
            // The value was just read and is held once: its elements move, uncopied.
            VeskListValue held = *items;
            // Comes after held is made, since it ends the life of the list that items points at.
            // It also drops this second hold, so that the elements can be moved.
            f->value = VeskValue();
            auto range = arena.alloc_values(vesk_list_value_take(std::move(held)));
            if (!range.has_value()) return fail(range.error());
            return OpContent(ListOp::Insert{*range, upos});
        }
        if (type == ContainerType::MovableList) {
            if (const auto* m = as<OpValue::ListMove>(value)) {
                auto peer = peer_at(tables, m->peer_idx);
                if (!peer.has_value()) return fail(peer.error());
                return OpContent(ListOp::Move{static_cast<std::uint32_t>(m->from), IdLp{*peer, m->lamport}, upos});
            }
            if (auto* s = std::get_if<OpValue::ListSet>(&value.payload)) {
                auto peer = peer_at(tables, s->peer_idx);
                if (!peer.has_value()) return fail(peer.error());
                return OpContent(ListOp::Set{IdLp{*peer, s->lamport}, std::move(s->value)});
            }
        }
        return corrupt();
    }
    if (type == ContainerType::Map) {
        // The key comes first: a bad key index fails whatever the kind.
        if (prop < 0 || static_cast<std::size_t>(prop) >= tables.keys.size()) return corrupt();
        const InternalString& key = tables.keys[static_cast<std::size_t>(prop)];
        if (auto* f = std::get_if<OpValue::Full>(&value.payload)) {
            return OpContent(MapKeySet{key, std::move(f->value)});
        }
        if (kind == vk::kDeleteOnce) return OpContent(MapKeySet{key, std::nullopt});
        return corrupt();
    }
    if (type == ContainerType::Tree) {
        // Trees accept the raw form alone; kTreeMove ends in corruption.
        if (const auto* m = as<OpValue::RawTreeMove>(value)) return rebuild_tree(*m, tables, block_peer, op_counter);
        return corrupt();
    }
    if (type == ContainerType::Counter) {
        // Both number forms end as a double, so integers beyond 2^53 may be rounded:
        // 9007199254740993 becomes 9007199254740992.
        if (const auto* i = as<OpValue::I64>(value)) return OpContent(CounterAdd{static_cast<double>(i->value)});
        if (const auto* d = as<OpValue::F64>(value)) return OpContent(CounterAdd{d->value});
        return corrupt();
    }
    return corrupt();
}

// --- tree positions ---

using PositionCols = std::tuple<columnar::RleColumn<std::uint64_t>, columnar::PlainColumn<ByteVec>>;

}  // namespace vesk
