/*
 * Turns a run of changes into one block record, five integers followed by eight length-prefixed
 * sections, and rebuilds the changes from such a record. Encoding walks the ops once to fill the
 * op rows, the values bytes and the tables of peers, keys and containers together, and writes
 * those tables out only after the last index into them is handed out. Decoding first restores
 * header, keys, positions and container ids, then reads op rows one at a time, each taking its
 * value from the values section in step. Child containers go to the arena last, once all ops have
 * passed their checks. The parsed header, keys and container ids stay with the block bytes, so
 * another decode of them can share that work.
 */
#include "vesk/history/encoding/block.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/history/encoding/op_value.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/leb128.hpp"

namespace vesk {

namespace {

// Both totals are plain statistics shared by all threads. Relaxed order is enough because no other
// memory is read on the strength of their values.
std::atomic<std::uint64_t> g_encodes{0};
std::atomic<std::uint64_t> g_decodes{0};

using OpCols = std::tuple<columnar::DeltaRleColumn<std::uint32_t>, columnar::DeltaRleColumn<std::int32_t>,
                          columnar::RleColumn<std::uint8_t>, columnar::RleColumn<std::uint32_t>>;
using OpRow = std::tuple<std::uint32_t, std::int32_t, std::uint8_t, std::uint32_t>;
using DeleteRow = std::tuple<std::uint64_t, std::int32_t, std::int64_t>;

ve_core::unexpected<VeskError> corrupt() { return fail(data_corruption()); }

VeskError record_error(const CompactError& e) {
    // Running out of bytes gets a fixed text; other kinds use the error's own description.
    const std::string text =
        e.kind() == CompactError::Kind::UnexpectedEnd ? "Hit the end of buffer, expected more data" : e.display();
    return VeskError::decode_error("Decode block error " + text);
}

VeskError column_error(const CompactError& e) { return vesk_error_from_columnar(ColumnarError::serialize(e)); }

// Counter increments that are whole numbers of modest size are written as integers.
bool counter_fits_i64(double x) {
    if (!std::isfinite(x)) return false;
    const double a = std::fabs(x);
    const double whole = std::trunc(a);
    // The size limit is 2^27 - 1 and is inclusive. 3.0 and -5.0 pass, while 2.5 and 134217728.0 do
    // not and are written as doubles.
    return a - whole < std::ldexp(1.0, -52) && whole <= 134217727.0;
}

void write_len_bytes(ByteVec& out, ByteSpan b) {
    // Ten bytes is the longest varint of a 64-bit length (64 bits at 7 per byte), so neither write
    // below has to grow the buffer again.
    reserve_more(out, b.size() + 10);
    write_uleb128(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
}

// Replaces the varint `before` written at `at` by `after`, moving what follows when its
// length changes.
void rewrite_uleb128(ByteVec& out, std::size_t at, std::uint64_t before, std::uint64_t after) {
    // The old length is computed from `before`, not read from the buffer, so `before` must be
    // exactly the number stored at `at`. Going from 127 to 128, for example, grows the varint from
    // one byte to two and shifts all later bytes by one.
    ByteVec fresh;
    write_uleb128(fresh, after);
    const std::size_t old_len = uleb128_len(before);
    const auto pos = out.begin() + static_cast<std::ptrdiff_t>(at);
    if (fresh.size() == old_len) {
        std::copy(fresh.begin(), fresh.end(), pos);
        return;
    }
    out.erase(pos, pos + static_cast<std::ptrdiff_t>(old_len));
    // The position is computed anew from `at` because the erase has invalidated `pos`.
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
}

// The list or text insert last written, which the next op of the same change may extend.
// A change received in parts holds such a run as several ops (their content lies apart
// in the receiver's tables); written as one, every holder encodes the change alike.
struct InsertRun {
    // While this is false the other fields may be stale and must not be used.
    bool open = false;
    bool text = false;
    std::uint32_t container = 0;
    // Where the next insert has to land to join: a run that put 3 atoms at position 5 expects
    // position 8.
    std::uint64_t next_pos = 0;
    // An index into the op rows, not a pointer, because the rows vector reallocates as it grows.
    std::size_t row = 0;
    // Where the count of values, or of text bytes, sits in the values column.
    std::size_t count_at = 0;
    // The count as currently stored at `count_at`; the two must change together, since the length
    // of the stored varint is derived from this value.
    std::uint64_t count = 0;
};

}  // namespace

std::uint64_t block_encode_count() noexcept { return g_encodes.load(std::memory_order_relaxed); }
std::uint64_t block_decode_count() noexcept { return g_decodes.load(std::memory_order_relaxed); }

namespace {

// The record's fields without error values: every block read on import passes here
// several times. False sends the caller to the reader that names the fault.
bool read_encoded_block_fast(ByteSpan bytes, EncodedBlock& b) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    const auto u32 = [&](std::uint32_t& out) {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < 5; ++k) {
            if (p == end) return false;
            const std::uint8_t x = *p++;
            // Four bytes carry 28 bits, so the fifth may add only 4 more. A value above 15 would
            // overflow 32 bits or, with its top bit set, ask for a sixth byte.
            if (k == 4 && x > 15) return false;
            v |= static_cast<std::uint32_t>(x & 0x7Fu) << (7 * k);
            if ((x & 0x80) == 0) {
                out = v;
                return true;
            }
        }
        return false;
    };
    const auto field = [&](ByteSpan& out) {
        std::uint64_t n = 0;
        for (unsigned k = 0;; ++k) {
            if (k == 10 || p == end) return false;
            const std::uint8_t x = *p++;
            // Nine bytes carry 63 bits, which leaves one bit for the tenth. This also refuses a
            // continuation bit there.
            if (k == 9 && x > 1) return false;
            n |= static_cast<std::uint64_t>(x & 0x7Fu) << (7 * k);
            if ((x & 0x80) == 0) break;
        }
        // The length is compared with the bytes left before the pointer moves, so a huge length
        // cannot carry `p` past the end.
        if (n > static_cast<std::uint64_t>(end - p)) return false;
        out = ByteSpan(p, static_cast<std::size_t>(n));
        p += n;
        return true;
    };
    std::uint32_t ints[5];
    for (auto& x : ints) {
        if (!u32(x)) return false;
    }
    b.counts = BlockCounts{static_cast<Counter>(ints[0]), ints[1], ints[2], ints[3], ints[4]};
    // One call site, so that the field reader is inlined.
    for (ByteSpan* f : {&b.header, &b.change_meta, &b.cids, &b.keys, &b.positions, &b.ops, &b.delete_id_starts,
                        &b.values}) {
        if (!field(*f)) return false;
    }
    return true;
}

}  // namespace

Result<EncodedBlock> read_encoded_block(ByteSpan bytes) {
    // If the fast path fails, the reading below starts over from the first byte into a fresh
    // record, this time keeping the error of the field that failed.
    if (EncodedBlock fast; read_encoded_block_fast(bytes, fast)) return fast;
    compact::Reader r(bytes);
    EncodedBlock b;
    std::uint32_t ints[5];
    for (auto& x : ints) {
        auto v = r.u32();
        if (!v.has_value()) return fail(record_error(v.error()));
        x = *v;
    }
    b.counts = BlockCounts{static_cast<Counter>(ints[0]), ints[1], ints[2], ints[3], ints[4]};
    for (ByteSpan* f : {&b.header, &b.change_meta, &b.cids, &b.keys, &b.positions, &b.ops, &b.delete_id_starts,
                        &b.values}) {
        auto v = r.bytes();
        if (!v.has_value()) return fail(record_error(v.error()));
        *f = *v;
    }
    return b;
}

ByteVec write_encoded_block(const EncodedBlock& b) {
    ByteVec out;
    // The order of these sections is the format. Both readers above list the same eight in the
    // same order, so a change here has to be made in all three places.
    const ByteSpan fields[] = {b.header, b.change_meta, b.cids, b.keys, b.positions, b.ops, b.delete_id_starts, b.values};
    // Upper bound for the five integers at 5 bytes each; each section then adds 10 bytes for its
    // length varint.
    std::size_t total = 25;
    for (ByteSpan f : fields) total += f.size() + 10;
    out.reserve(total);
    // The cast keeps the bits, and the readers cast back to Counter, so the start survives the
    // trip even though the field is unsigned.
    compact::write_u32(out, static_cast<std::uint32_t>(b.counts.counter_start));
    compact::write_u32(out, b.counts.counter_len);
    compact::write_u32(out, b.counts.lamport_start);
    compact::write_u32(out, b.counts.lamport_len);
    compact::write_u32(out, b.counts.n_changes);
    for (ByteSpan f : fields) compact::write_bytes(out, f);
    return out;
}

// Reads only as far as needed: the integers begin with counter start, counter length and Lamport
// start, so the value left after three reads is the wanted one. The rest of the record is not
// checked.
std::optional<Lamport> peek_lamport_start(ByteSpan bytes) {
    compact::Reader r(bytes);
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        auto x = r.u32();
        if (!x.has_value()) return std::nullopt;
        v = *x;
    }
    return v;
}

// Parses the header through the cell's get_or_try_init, so the result is stored in the cell and
// header() can find it later. The returned pointer refers to the header owned by the cell and must
// not outlive it. Calling this on block bytes without content is a programming error and stops at
// the check.
Result<const BlockHeader*> BlockBytes::ensure_header() const {
    VESK_CHECK(cell_ != nullptr, "block bytes without content");
    auto h = cell_->header.get_or_try_init([&]() -> Result<std::shared_ptr<BlockHeader>> {
        auto rec = read_encoded_block(bytes_.span());
        if (!rec.has_value()) return fail(rec.error());
        return read_block_header(rec->counts, rec->header);
    });
    if (!h.has_value()) return fail(h.error());
    return (*h)->get();
}

// Does not parse. Null means either that there is no content or that no ensure_header call has
// stored a header yet.
const BlockHeader* BlockBytes::header() const noexcept {
    if (cell_ == nullptr) return nullptr;
    const auto* h = cell_->header.get();
    return h != nullptr ? h->get() : nullptr;
}

// Finds the peer and counter range without parsing the whole header. It relies on the block's own
// peer being first in the header's peer list, which the encoder arranges by registering that peer
// before all others.
std::optional<IdSpan> peek_block_span(ByteSpan bytes) {
    auto rec = read_encoded_block(bytes);
    if (!rec.has_value()) return std::nullopt;
    const BlockCounts& c = rec->counts;
    compact::Reader r(rec->header);
    auto peers = r.u64();
    if (!peers.has_value() || *peers == 0 || r.remaining() < 8) return std::nullopt;
    // Size minus remaining is the reader's offset just after the peer count, so these are the 8
    // bytes of the first peer id.
    const ByteSpan rest = rec->header.subspan(rec->header.size() - r.remaining(), 8);
    PeerID peer = 0;
    // The id is little-endian, so the loop starts at the highest byte: bytes 1, 2 and then six
    // zeros give 2 * 256 + 1 = 513.
    for (int k = 7; k >= 0; --k) peer = (peer << 8) | rest[static_cast<std::size_t>(k)];
    Counter end = 0;
    // The length is checked against Counter's maximum before it is cast, since a larger one would
    // turn negative. The exclusive end must fit too: start 2147483647 with length 1 overflows and
    // yields no span.
    if (c.counter_start < 0 || c.counter_len == 0 || c.counter_len > static_cast<std::uint32_t>(std::numeric_limits<Counter>::max()) ||
        __builtin_add_overflow(c.counter_start, static_cast<Counter>(c.counter_len), &end)) {
        return std::nullopt;
    }
    return IdSpan{peer, CounterRange{c.counter_start, end}};
}

// --- encoding ---

ByteVec encode_change_block(std::span<const CrdtChange> changes, const DocArena& arena) {
    // The caller passes changes of one peer in counter order without gaps, because the peer comes
    // from the first change and the counts come from the first and last alone. The arena must hold
    // the containers and list values the ops refer to; a miss stops the program instead of
    // returning an error.
    VESK_CHECK(!changes.empty(), "Empty block");
    g_encodes.fetch_add(1, std::memory_order_relaxed);
    const PeerID self = changes.front().id.peer;
    InternTable<PeerID> peers;
    // Registered before anything else so that the block's own peer comes first in the table, where
    // peek_block_span expects it.
    peers.register_value(self);
    KeyTable keys;
    InternTable<ContainerID> containers;

    // Every tree position of the block, sorted byte-wise and without repeats.
    std::vector<ByteVec> positions;
    // This needs a pass of its own: tree ops write an index into the sorted list, and that index
    // is known only once all positions have been collected.
    for (const CrdtChange& c : changes) {
        for (const CrdtOp& op : c.ops) {
            const TreeNodeOp* t = op.content.as_tree();
            if (t == nullptr || !t->op) continue;
            const TreeOp top = *t->op;
            // Deletions and moves without a position add nothing here; the op pass writes index 0
            // for them.
            if (top.is_deletion() || !top.position) continue;
            ByteSpan b = top.position->bytes();
            positions.emplace_back(b.begin(), b.end());
        }
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    auto position_index = [&](const FractionalIndex& f) {
        ByteSpan b = f.bytes();
        ByteVec key(b.begin(), b.end());
        // Lower bound finds an exact match only because the pass above collected the position of
        // each op that asks. For a position not in the list it would return the index of a
        // neighbour.
        return static_cast<std::uint64_t>(std::lower_bound(positions.begin(), positions.end(), key) - positions.begin());
    };

    std::vector<OpRow> rows;
    std::vector<DeleteRow> deletes;
    ByteVec values;
    InsertRun run;
    // Whether an insert of `len` atoms at `pos` continues the open run.
    auto continues_run = [&](bool text, std::uint32_t ci, std::uint64_t pos, std::uint64_t len) {
        // The open flag is tested first, since a closed run may point at no valid row. The last
        // test keeps the joined length below 2^31.
        return run.open && run.text == text && run.container == ci && run.next_pos == pos &&
               std::uint64_t{std::get<3>(rows[run.row])} + len < (std::uint64_t{1} << 31);
    };
    // The values of the open list insert run, written when it closes so that runs of
    // doubles inserted one by one are written as one.
    VeskValueList pending_items;
    auto flush_items = [&] {
        // The item count was already written when the run opened, so the items must follow it
        // directly. Any other op that writes values therefore has to flush first.
        if (pending_items.empty()) return;
        write_list_items(values, pending_items, keys);
        pending_items.clear();
    };
    for (const CrdtChange& c : changes) {
        // Ops of different changes never join.
        run.open = false;
        for (const CrdtOp& op : c.ops) {
            const ListOp* list_op = op.content.as_list();
            // Items of a finished list run go out before this op can write its own value. A list
            // insert is left alone here because it may still join the run; if it does not, it
            // flushes further down.
            if (list_op == nullptr || list_op->get_if<ListOp::Insert>() == nullptr) flush_items();
            auto cid = arena.idx_to_id(op.container);
            VESK_CHECK(cid.has_value(), "block encoder: op container is not in the arena");
            const ContainerType type = cid->get_type();
            const auto ci = static_cast<std::uint32_t>(containers.register_value(*cid));
            // These defaults describe an op of one atom with no property and no value; the
            // branches below change only what differs.
            std::int32_t prop = 0;
            std::uint32_t len = 1;
            std::uint8_t kind = value_kind::kNull;
            bool opens_run = false;
            if (const ListOp* l = op.content.as_list()) {
                if (const auto* ins = l->get_if<ListOp::Insert>()) {
                    VESK_CHECK(type == ContainerType::List || type == ContainerType::MovableList,
                               "assertion failed: matches!(op.container.get_type(), ContainerType::List |\n"
                               "    ContainerType::MovableList)");
                    if (ins->slice.is_unknown()) fatal("block encoder: insert of unknown values");
                    auto items = arena.get_values(ins->slice.start, ins->slice.end);
                    VESK_CHECK(items.has_value(), "block encoder: inserted values are not in the arena");
                    len = ins->slice.atom_len();
                    if (continues_run(false, ci, ins->pos, len)) {
                        pending_items.insert(pending_items.end(), items->begin(), items->end());
                        // The items of an open list run are still pending, so the count is the
                        // last thing in the values buffer and a longer varint moves nothing.
                        rewrite_uleb128(values, run.count_at, run.count, run.count + items->size());
                        run.count += items->size();
                        std::get<3>(rows[run.row]) += len;
                        run.next_pos += len;
                        // A joined insert gets no row of its own, and skipping the end of the loop
                        // leaves the run open for the next op.
                        continue;
                    }
                    // The previous run's items belong before this run's tag byte and count, which
                    // are written next.
                    flush_items();
                    prop = static_cast<std::int32_t>(static_cast<std::uint32_t>(ins->pos));
                    kind = value_kind::kFullValue;
                    values.push_back(7);  // list
                    // The run is recorded after the tag byte but before the count, so
                    // `values.size()` is where the count will start. `rows.size()` is the index
                    // this op's row gets at the end of the loop.
                    run = InsertRun{true, false, ci, ins->pos + len, rows.size(), values.size(), items->size()};
                    opens_run = true;
                    write_uleb128(values, items->size());
                    pending_items = std::move(*items);
                } else if (const auto* txt = l->get_if<ListOp::InsertText>()) {
                    // Rows and positions measure text in Unicode characters, while the count in
                    // the values section is in bytes: one "é" in UTF-8 adds 1 to the first and 2
                    // to the second.
                    len = txt->unicode_len;
                    const ByteSpan bytes = txt->slice.bytes();
                    if (continues_run(true, ci, txt->pos, len)) {
                        // Appending is right because nothing has been written after an open text
                        // run. If its byte count then grows from 120 to 130, the count varint
                        // takes a second byte and the whole text shifts by one.
                        values.insert(values.end(), bytes.begin(), bytes.end());
                        rewrite_uleb128(values, run.count_at, run.count, run.count + bytes.size());
                        run.count += bytes.size();
                        std::get<3>(rows[run.row]) += len;
                        run.next_pos += len;
                        continue;
                    }
                    prop = static_cast<std::int32_t>(txt->pos);
                    kind = value_kind::kStr;
                    run = InsertRun{true, true, ci, std::uint64_t{txt->pos} + len, rows.size(), values.size(),
                                    bytes.size()};
                    opens_run = true;
                    write_len_bytes(values, bytes);
                } else if (const auto* del = l->get_if<ListOp::Delete>()) {
                    const DeleteSpanWithId& s = del->span;
                    prop = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s.span.pos)));
                    len = static_cast<std::uint32_t>(s.span.atom_len());
                    kind = value_kind::kDeleteSeq;
                    // A delete writes nothing to the values section; its start id and signed
                    // length go to a table of their own. The rows must stay in op order, because
                    // the decoder walks them with a single cursor.
                    deletes.emplace_back(peers.register_value(s.id_start.peer), s.id_start.counter, s.span.signed_len);
                } else if (const auto* mv = l->get_if<ListOp::Move>()) {
                    // The target position goes into the row, the source position and element id
                    // into the values.
                    prop = static_cast<std::int32_t>(mv->to);
                    kind = value_kind::kListMove;
                    write_uleb128(values, mv->from);
                    write_uleb128(values, peers.register_value(mv->elem_id.peer));
                    write_uleb128(values, mv->elem_id.lamport);
                } else if (const auto* set = l->get_if<ListOp::Set>()) {
                    kind = value_kind::kListSet;
                    write_uleb128(values, peers.register_value(set->elem_id.peer));
                    write_uleb128(values, set->elem_id.lamport);
                    write_value(values, set->value, keys);
                } else if (const auto* st = l->get_if<ListOp::StyleStart>()) {
                    prop = static_cast<std::int32_t>(st->start);
                    kind = value_kind::kMarkStart;
                    values.push_back(st->info.to_byte());
                    // The length of the range is stored, not its end; the start is already in the
                    // row.
                    write_uleb128(values, static_cast<std::uint32_t>(st->end - st->start));
                    write_uleb128(values, keys.register_value(st->key));
                    write_value(values, st->value, keys);
                } else {
                    kind = value_kind::kNull;  // StyleEnd
                }
            } else if (const MapKeySet* m = op.content.as_map()) {
                if (type != ContainerType::Map) {
                    fatal(fmt::format("block encoder: map op on {}", debug_string(*cid)));
                }
                prop = static_cast<std::int32_t>(keys.register_value(m->key));
                // A map op without a value is a removal, a different kind from an op that sets the
                // key to a null value.
                if (m->value.has_value()) {
                    kind = value_kind::kFullValue;
                    write_value(values, *m->value, keys);
                } else {
                    kind = value_kind::kDeleteOnce;
                }
            } else if (const TreeNodeOp* t = op.content.as_tree()) {
                if (type != ContainerType::Tree) {
                    fatal(fmt::format("block encoder: tree op on {}", debug_string(*cid)));
                }
                const TreeOp& top = *t->op;
                kind = value_kind::kRawTreeMove;
                write_uleb128(values, peers.register_value(top.target.peer));
                // The counter is sign-extended to 64 bits first, so 5 takes one byte while a
                // negative one such as -1 takes ten.
                write_uleb128(values, static_cast<std::uint64_t>(static_cast<std::int64_t>(top.target.counter)));
                std::optional<TreeID> parent = top.parent.to_op_parent();
                std::uint64_t pos_idx = 0;
                if (top.is_deletion()) {
                    // A deletion has no form of its own: it is written as a move under the deleted
                    // root, with position index 0.
                    parent = kDeletedTreeRoot;
                } else if (top.position) {
                    pos_idx = position_index(*top.position);
                }
                write_uleb128(values, pos_idx);
                // The flag is 1 when there is no parent and 0 when a peer index and counter
                // follow.
                values.push_back(parent.has_value() ? 0 : 1);
                if (parent.has_value()) {
                    write_uleb128(values, peers.register_value(parent->peer));
                    write_uleb128(values, static_cast<std::uint64_t>(static_cast<std::int64_t>(parent->counter)));
                }
            } else {
                const FutureContent& f = *op.content.as_future();
                if (const auto* add = std::get_if<CounterAdd>(&f.v)) {
                    if (counter_fits_i64(add->value)) {
                        kind = value_kind::kI64;
                        write_sleb128(values, static_cast<std::int64_t>(add->value));
                    } else {
                        kind = value_kind::kF64;
                        const auto bits = std::bit_cast<std::uint64_t>(add->value);
                        // The bits go out highest byte first, eight bytes regardless of the value.
                        for (int i = 7; i >= 0; --i) values.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));
                    }
                } else {
                    const auto& u = std::get<UnknownContent>(f.v);
                    prop = u.prop;
                    kind = u.value ? u.value->kind : value_kind::kNull;
                    if (u.value && u.value->keyed.has_value()) {
                        // Written from the names, against this block's own key table.
                        const KeyedOpValue& k = *u.value->keyed;
                        if (k.mark_info.has_value()) {
                            values.push_back(*k.mark_info);
                            write_uleb128(values, k.mark_len);
                            write_uleb128(values, keys.register_value(k.mark_key));
                        }
                        write_value(values, k.value, keys);
                    } else if (u.value) {
                        // A value without names of its own is copied byte for byte, since nothing
                        // in it has to be mapped to this block's key table.
                        values.insert(values.end(), u.value->bytes.begin(), u.value->bytes.end());
                    }
                }
            }
            // Ops that neither joined nor opened a run end it, even those that write no value.
            // They take counters of their own, so extending the earlier row across them would
            // shift the ops that follow.
            if (!opens_run) run.open = false;
            rows.emplace_back(ci, prop, kind, len);
        }
    }
    // The last run may still be pending. It has to go out before the key section is built, because
    // writing its items may register more keys.
    flush_items();

    // Container rows register root names as keys and normal ids' peers.
    std::vector<compact::ContainerTableEntry> entries;
    entries.reserve(containers.size());
    for (const ContainerID& id : containers.list()) {
        compact::ContainerTableEntry e;
        e.is_root = id.is_root();
        e.kind = id.get_type().to_code();
        if (id.is_root()) {
            e.counter_or_key_index = static_cast<std::int32_t>(keys.register_value(id.name()));
        } else {
            e.peer_index = peers.register_value(id.peer());
            e.counter_or_key_index = id.counter();
        }
        entries.push_back(e);
    }
    ByteVec key_bytes;
    // Map keys, mark keys, keys inside values and root names have all been registered by now. A
    // key added after this loop would have an index but no entry in the section.
    for (const InternalString& k : keys.list()) {
        std::string_view s = k.as_str();
        write_len_bytes(key_bytes, ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    }
    // Without positions the section stays empty instead of holding an empty table, and the decoder
    // skips it on that sign. The delete table below follows the same rule.
    ByteVec position_bytes = positions.empty() ? ByteVec{} : encode_position_table(positions);
    auto op_bytes = columnar::encode_table_record<columnar::DeltaRleColumn<std::uint32_t>,
                                                  columnar::DeltaRleColumn<std::int32_t>,
                                                  columnar::RleColumn<std::uint8_t>, columnar::RleColumn<std::uint32_t>>(rows);
    VESK_CHECK(op_bytes.has_value(), "block encoder: op table cannot be written");
    ByteVec delete_bytes;
    if (!deletes.empty()) {
        auto d = columnar::encode_table_record<columnar::DeltaRleColumn<std::uint64_t>,
                                               columnar::DeltaRleColumn<std::int32_t>,
                                               columnar::DeltaRleColumn<std::int64_t>>(deletes);
        VESK_CHECK(d.has_value(), "block encoder: delete table cannot be written");
        delete_bytes = std::move(*d);
    }
    // This comes after the last op value, delete row and container row have registered their
    // peers, so the table passed in covers the peer indexes used in those sections.
    EncodedChangeMeta meta = encode_header_and_meta(changes, peers);
    ByteVec cid_bytes;
    compact::write_u64(cid_bytes, entries.size());
    for (const auto& e : entries) {
        // The number of fields in the row, which read_cids checks before it reads them.
        cid_bytes.push_back(4);
        cid_bytes.push_back(e.is_root ? 1 : 0);
        cid_bytes.push_back(e.kind);
        compact::write_u64(cid_bytes, e.peer_index);
        compact::write_i32(cid_bytes, e.counter_or_key_index);
    }

    const CrdtChange& first = changes.front();
    const CrdtChange& last = changes.back();
    EncodedBlock b;
    b.counts.counter_start = first.id.counter;
    // The sum is done in 64 bits so that it cannot overflow on the way. A first change at counter
    // 10 and a last one at 17 with 3 atoms give 17 + 3 - 10 = 10.
    b.counts.counter_len = static_cast<std::uint32_t>(static_cast<std::int64_t>(last.id.counter) +
                                                      static_cast<std::int64_t>(last.atom_len()) - first.id.counter);
    b.counts.lamport_start = first.lamport;
    // This spans from the first Lamport to the end of the last change, including any jumps between
    // changes: first 5, last 40 with 3 atoms gives 38.
    b.counts.lamport_len = static_cast<std::uint32_t>(last.lamport + static_cast<Lamport>(last.atom_len()) - first.lamport);
    b.counts.n_changes = static_cast<std::uint32_t>(changes.size());
    // The sections are views of local buffers, so those buffers must stay alive and unchanged
    // until the record is written at the end.
    b.header = meta.header;
    b.change_meta = meta.change_meta;
    b.cids = cid_bytes;
    b.keys = key_bytes;
    b.positions = position_bytes;
    b.ops = *op_bytes;
    b.delete_id_starts = delete_bytes;
    b.values = values;

    // The save path passes here: format only when someone listens.
    static spdlog::logger& log = ve_core::log::logger("vesk::history");
    if (log.should_log(spdlog::level::debug)) {
        log.debug("Diagnosing EncodedBlock:");
        log.debug("  header {} bytes", b.header.size());
        log.debug("  change_meta {} bytes", b.change_meta.size());
        log.debug("  cids: {} bytes", b.cids.size());
        log.debug("  keys: {} bytes", b.keys.size());
        log.debug("  positions: {} bytes", b.positions.size());
        log.debug("  ops: {} bytes", b.ops.size());
        log.debug("  delete_id_starts: {} bytes", b.delete_id_starts.size());
        log.debug("  values: {} bytes", b.values.size());
    }
    return write_encoded_block(b);
}

// --- decoding ---

namespace {

// The section has no count: strings follow one another until the bytes run out, and a key's place
// in that order is its index. A cut-off string or one that is not UTF-8 rejects the whole block.
Result<std::vector<InternalString>> read_keys(ByteSpan bytes) {
    compact::Reader r(bytes);
    std::vector<InternalString> keys;
    while (!r.at_end()) {
        auto s = r.bytes();
        if (!s.has_value()) return corrupt();
        std::string_view text(reinterpret_cast<const char*>(s->data()), s->size());
        if (!ve_core::utf8::is_valid(text)) return corrupt();
        keys.emplace_back(text);
    }
    return keys;
}

Result<std::vector<ContainerID>> read_cids(ByteSpan bytes, const BlockHeader& header,
                                           std::span<const InternalString> keys) {
    compact::Reader r(bytes);
    auto count = r.u64();
    if (!count.has_value()) return fail(column_error(count.error()));
    std::vector<compact::ContainerTableEntry> entries;
    // The stored count alone does not decide the allocation. At most 65536 entries are reserved up
    // front, and the vector grows beyond that only as rows are really read.
    entries.reserve(std::min<std::size_t>(65536, compact::reserve_bounded(*count, sizeof(compact::ContainerTableEntry),
                                                                          r.remaining())));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto fields = r.u64();
        if (!fields.has_value()) return fail(column_error(fields.error()));
        if (*fields < 4) return fail(column_error(CompactError::custom("container row has fewer than 4 fields")));
        compact::ContainerTableEntry e;
        auto is_root = r.boolean();
        if (!is_root.has_value()) return fail(column_error(is_root.error()));
        auto kind = r.u8();
        if (!kind.has_value()) return fail(column_error(kind.error()));
        auto peer = r.u64();
        if (!peer.has_value()) return fail(column_error(peer.error()));
        auto key = r.i32();
        if (!key.has_value()) return fail(column_error(key.error()));
        e.is_root = *is_root;
        e.kind = *kind;
        // A root container has no peer, so the stored index is read to keep the reader in step and
        // then replaced by 0.
        e.peer_index = e.is_root ? 0 : *peer;
        e.counter_or_key_index = *key;
        entries.push_back(e);
    }
    return compact::container_ids_from_table(entries, header.peers, keys);
}

}  // namespace

// Returns either all changes of the block or an error. Ops rebuilt before a fault may already have
// put values into the arena, so an error does not mean the arena is unchanged.
Result<std::vector<CrdtChange>> decode_change_block(const BlockBytes& bytes, DocArena& arena,
                                                    compact::DecodeBudget* budget) {
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    auto rec = read_encoded_block(bytes.bytes().span());
    if (!rec.has_value()) return fail(rec.error());
    auto header_ptr = bytes.ensure_header();
    if (!header_ptr.has_value()) return fail(header_ptr.error());
    const BlockHeader& h = **header_ptr;
    const std::size_t n = h.n_changes;

    // Counters start at 0; a dependency names an existing op of another peer or the op
    // just before the change; no change's Lamports pass 2^32 − 1.
    if (h.counter < 0) return corrupt();
    for (std::size_t i = 0; i < n; ++i) {
        bool bad = false;
        h.deps[i].for_each([&](ID d) {
            if (d.counter < 0) bad = true;
            // With the change at counter 20, the only dependency allowed on its own peer is
            // counter 19. A change at counter 0 can have none, as that would need counter -1,
            // which is refused above.
            if (d.peer == h.peer && static_cast<std::int64_t>(d.counter) != static_cast<std::int64_t>(h.counters[i]) - 1) {
                bad = true;
            }
        });
        if (bad) return corrupt();
        // The counters list has one entry more than there are changes; the last is the end of the
        // block. That is why reading `i + 1` is valid for the last change too.
        const std::uint64_t len = static_cast<std::uint64_t>(static_cast<std::int64_t>(h.counters[i + 1]) - h.counters[i]);
        // Added in 64 bits so that the sum cannot wrap: Lamport 4294967290 with 5 atoms just
        // passes, with 6 it is refused.
        if (std::uint64_t{h.lamports[i]} + len > std::numeric_limits<Lamport>::max()) return corrupt();
    }

    auto meta = read_change_meta(rec->change_meta, n);
    if (!meta.has_value()) return fail(meta.error());
    // The result is kept in the header, which belongs to the same bytes, so a cached table matches
    // the key indexes used in this record.
    auto keys = h.keys.get_or_try_init([&] { return read_keys(rec->keys); });
    if (!keys.has_value()) return fail(keys.error());
    std::vector<FractionalIndex> positions;
    if (!rec->positions.empty()) {
        auto rows = decode_position_table(rec->positions);
        if (!rows.has_value()) return fail(rows.error());
        auto full = rebuild_positions(*rows);
        if (!full.has_value()) return fail(full.error());
        positions.reserve(full->size());
        for (ByteVec& p : *full) positions.push_back(FractionalIndex::from_bytes(std::move(p)));
    }
    // Runs after the keys are read, because a root container's row holds the index of its name in
    // them.
    auto cids = h.cids.get_or_try_init([&] { return read_cids(rec->cids, h, **keys); });
    if (!cids.has_value()) return fail(cids.error());

    compact::Reader op_reader(rec->ops);
    auto op_fields = columnar::read_record_fields(op_reader, 1);
    if (!op_fields.has_value()) return fail(column_error(op_fields.error()));
    // Rows are decoded one by one inside the loop below instead of into a vector first.
    auto ops = columnar::decode_table_lazily<columnar::DeltaRleColumn<std::uint32_t>,
                                             columnar::DeltaRleColumn<std::int32_t>, columnar::RleColumn<std::uint8_t>,
                                             columnar::RleColumn<std::uint32_t>>(op_reader);
    if (!ops.has_value()) return fail(column_error(ops.error()));
    std::vector<DeleteStartRow> delete_rows;
    if (!rec->delete_id_starts.empty()) {
        auto d = columnar::decode_table_record<columnar::DeltaRleColumn<std::uint64_t>,
                                               columnar::DeltaRleColumn<std::int32_t>,
                                               columnar::DeltaRleColumn<std::int64_t>>(rec->delete_id_starts);
        if (!d.has_value()) return fail(column_error(d.error()));
        delete_rows.reserve(d->size());
        for (const auto& [p, c, l] : *d) delete_rows.push_back(DeleteStartRow{p, c, l});
    }

    std::vector<CrdtChange> changes(n);
    for (std::size_t i = 0; i < n; ++i) {
        CrdtChange& c = changes[i];
        c.id = ID{h.peer, h.counters[i]};
        c.lamport = h.lamports[i];
        c.timestamp = meta->timestamps[i];
        c.deps = h.deps[i];
        c.commit_msg = meta->messages[i];
    }

    const BlockValueTables tables{h.peers, **keys, positions};
    // Each container of the table is registered once, on its first op.
    std::vector<std::optional<ContainerIdx>> idx_of((*cids)->size());
    // Containers the ops create, with the op's container, registered after all ops.
    std::vector<std::pair<ContainerIdx, ContainerID>> created;
    compact::Reader values(rec->values);
    // This cursor lives across the whole loop, so delete ops take their table rows in the order
    // the encoder wrote them.
    std::size_t next_delete = 0;
    // The counter of the next op. Together with `current`, the index of its change, it tells where
    // each op belongs, since rows store neither.
    std::int64_t running = h.counter;
    std::size_t current = 0;
    while (true) {
        auto row = ops->next_row();
        if (!row.has_value()) return fail(vesk_error_from_columnar(row.error()));
        if (!row->has_value()) break;
        const auto [ci, prop, value_type, len] = **row;
        // Ops past the last change's end.
        if (current >= n) return corrupt();
        // The values section has no index per op, so the value must be read for each row in row
        // order; skipping one would misplace all that follow.
        auto value = read_op_value(value_kind_from_byte(value_type), values, **keys, h.peer,
                                   static_cast<Counter>(running), budget);
        if (!value.has_value()) return fail(value.error());
        // This bound protects both the container list and `idx_of`, which has the same size.
        if (ci >= (*cids)->size()) return corrupt();
        const ContainerID& cid = (**cids)[ci];
        // Containers inside an inserted list, read before the values move to the arena.
        std::size_t created_before = created.size();
        if (const auto* full = std::get_if<OpValue::Full>(&value->payload)) {
            if (const VeskListValue* items = full->value.as_list(); items != nullptr && !cid.get_type().is_unknown()) {
                for (const VeskValue& v : *items->data) {
                    // Index 0 is only a placeholder. Further down it is replaced by the op's
                    // container if the op is a list insert; otherwise the entry is dropped.
                    if (const auto child = v.as_container()) created.emplace_back(ContainerIdx::from_raw(0), *child);
                }
            }
        }
        // The value is moved from here on, which is why nested containers had to be collected
        // above.
        auto content = rebuild_op_content(cid.get_type(), std::move(*value), prop, tables, h.peer,
                                          static_cast<Counter>(running), delete_rows, next_delete, arena);
        if (!content.has_value()) return fail(content.error());
        // The stored length must be the content's, and an op stays inside its change.
        if (len == 0 || content->atom_len() != len) return corrupt();
        // An op may end exactly at the change's end but not cross it. In a change covering
        // counters 10 to 15, end excluded, an op at 13 with length 3 would reach 16 and is
        // refused.
        if (running + len > h.counters[current + 1]) return corrupt();
        if (!idx_of[ci].has_value()) {
            auto idx = arena.id_to_idx(cid);
            if (!idx.has_value()) return fail(idx.error());
            idx_of[ci] = *idx;
        }
        const ContainerIdx idx = *idx_of[ci];
        const ListOp* list_op = content->as_list();
        if (list_op == nullptr || list_op->get_if<ListOp::Insert>() == nullptr) {
            // Other ops report their created containers through the content itself, so the entries
            // guessed from the raw value are removed first. Without this, a map value that is a
            // list holding a container would leave an entry with the placeholder parent.
            created.erase(created.begin() + static_cast<std::ptrdiff_t>(created_before), created.end());
            for_each_created_container(*content, arena, [&](const ContainerID& id) { created.emplace_back(idx, id); });
        } else {
            for (std::size_t k = created_before; k < created.size(); ++k) created[k].first = idx;
        }
        changes[current].push_op(CrdtOp(static_cast<Counter>(running), idx, std::move(*content)));
        running += len;
        // Equality is enough, since the check above stops an op from running past the end.
        if (running == h.counters[current + 1]) ++current;
    }
    // Every change covered exactly, none left without ops.
    if (current != n) return corrupt();

    // By now each parent index is real, as it was resolved from the container of the op that
    // created the child.
    for (const auto& [parent, child] : created) {
        auto r = arena.register_child(parent, child);
        if (!r.has_value()) return fail(r.error());
    }
    return changes;
}

}  // namespace vesk
