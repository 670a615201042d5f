/*
 * Packs the changes of one block into two byte strings and reads them back: a header with the peer
 * table, change lengths, dependencies and lamports, and a meta part with timestamps and commit
 * messages. Both parts are runs of columns with no section lengths, so each decoder starts where
 * the one before it stopped, and reader and writer must keep the same column order. The header
 * leaves out what the block's totals already give, so it can only be read together with its
 * BlockCounts. The last functions turn a header or a list of changes into DAG nodes and join nodes
 * that simply continue one another.
 */
#include "vesk/history/encoding/block_header.hpp"

#include <algorithm>
#include <limits>

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"
#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_of_delta.hpp"
#include "vesk/history/codec/columnar/rle.hpp"
#include "vesk/primitives/fatal.hpp"
#include "vesk/primitives/leb128.hpp"
#include "vesk/primitives/small_vec.hpp"

namespace vesk {

namespace {

ve_core::unexpected<VeskError> header_error(const char* text) { return fail(VeskError::decode_error(text)); }

enum class LebFailure { Eof, TooLarge };

// Unsigned LEB128 up to 64 bits. A value past 64 bits consumes the rest of its
// continuation bytes first, so that running out of input counts as the input ending.
ve_core::expected<std::uint64_t, LebFailure> read_leb(ByteSpan& cur) {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::size_t i = 0;
    while (true) {
        if (i >= cur.size()) return ve_core::unexpected(LebFailure::Eof);
        const std::uint8_t b = cur[i++];
        // At shift 63 only bit 0 of the byte still fits. Nine bytes of 0xFF followed by 0x01 give
        // 2^64 - 1, while a tenth byte of 0x02 or more, continuation bit included, is too large.
        if (shift == 63 && b >= 2) {
            if ((b & 0x80) != 0) {
                while (true) {
                    if (i >= cur.size()) return ve_core::unexpected(LebFailure::Eof);
                    if ((cur[i++] & 0x80) == 0) break;
                }
            }
            return ve_core::unexpected(LebFailure::TooLarge);
        }
        value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
        shift += 7;
    }
    // The caller's span moves only on success; after a failure it still points at the start of the
    // number.
    cur = cur.subspan(i);
    return value;
}

ve_core::unexpected<VeskError> leb_error(LebFailure f) {
    return header_error(f == LebFailure::Eof ? "Decode block error failed to fill whole buffer"
                                             : "Decode block error The number being read is larger than can be represented");
}

ve_core::unexpected<VeskError> corrupt() { return fail(VeskError::of(VeskError::Kind::DecodeDataCorruptionError)); }

}  // namespace

VeskError invalid_lamport_error() { return VeskError::decode_error("Decode block error: invalid lamport"); }
VeskError invalid_deps_error() { return VeskError::decode_error("Decode block error: invalid deps"); }

// Walks the header front to back with one cursor and checks each part before a later step uses it.
// The counts supply the starting counter and lamport and the totals from which the last change's
// length and lamport are derived. The result is returned only once all checks have passed, so a
// caller never gets a half-filled header.
Result<std::shared_ptr<BlockHeader>> read_block_header(const BlockCounts& counts, ByteSpan header) {
    const std::uint64_t n = counts.n_changes;
    if (n == 0) return header_error("Decode block error: empty change block");
    ByteSpan cur = header;
    auto peer_count = read_leb(cur);
    if (!peer_count.has_value()) return leb_error(peer_count.error());
    // Below 2^61 the product by 8 in the next check cannot wrap, so that check really compares the
    // table's size in bytes.
    if (*peer_count >= (std::uint64_t{1} << 61)) return header_error("Decode block error: peer length overflow");
    // At least one peer is required because peers[0] is used below as the block's own peer.
    if (*peer_count == 0 || cur.size() < *peer_count * 8) return header_error("Decode block error: invalid peer table");

    auto out = std::make_shared<BlockHeader>();
    out->peers.reserve(static_cast<std::size_t>(*peer_count));
    for (std::uint64_t i = 0; i < *peer_count; ++i) {
        PeerID p = 0;
        // Ids are stored low byte first, so the loop starts at byte 7 and shifts down to byte 0.
        for (int k = 7; k >= 0; --k) p = (p << 8) | cur[static_cast<std::size_t>(k)];
        out->peers.push_back(p);
        cur = cur.subspan(8);
    }
    // Inline for the usual block of a few changes.
    SmallVec<Counter, 16> lengths;
    lengths.reserve(compact::reserve_bounded(n - 1, sizeof(Counter), cur.size()));
    // Only n - 1 lengths are stored; the last is what remains of counter_len. With three changes,
    // a counter_len of 10 and stored lengths 3 and 4, the last length is 3.
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        auto len = read_leb(cur);
        if (!len.has_value()) return leb_error(len.error());
        lengths.push_back(static_cast<Counter>(static_cast<std::uint32_t>(*len)));
    }
    Counter sum = 0;
    for (Counter len : lengths) {
        if (__builtin_add_overflow(sum, len, &sum)) return header_error("Decode block error: counter length overflow");
    }
    Counter last = 0;
    if (__builtin_sub_overflow(static_cast<Counter>(counts.counter_len), sum, &last)) {
        return header_error("Decode block error: invalid counter length");
    }
    lengths.push_back(last);
    // A change holds at least one op, so at least one counter.
    for (Counter len : lengths) {
        // Covers the derived last length as well as the stored ones. A stored sum equal to or
        // above counter_len is caught here, and counters rise strictly from change to change.
        if (len <= 0) return header_error("Decode block error: invalid counter length");
    }

    // Five columns follow in fixed order: self-dependency flags, counts of other deps, dep peer
    // indexes, dep counters, lamports. Each one's rest is the input of the next.
    auto flags = columnar::BoolRleDecoder(cur).take_n_finalize(n);
    if (!flags.has_value()) return fail(invalid_deps_error());
    auto dep_counts = columnar::RleDecoder<std::uint64_t>(flags->rest).take_n_finalize(n);
    if (!dep_counts.has_value()) return fail(invalid_deps_error());
    std::uint64_t total = 0;
    for (std::uint64_t c : dep_counts->values) total += c;  // wrapping, as counted
    // Every dep counter takes at least one bit of its column.
    if (total > 8 * static_cast<std::uint64_t>(dep_counts->rest.size()) + 1) return fail(invalid_deps_error());
    auto dep_peers = columnar::RleDecoder<std::uint64_t>(dep_counts->rest).take_n_finalize(total);
    if (!dep_peers.has_value()) return fail(invalid_deps_error());
    auto dod = columnar::DeltaOfDeltaDecoder::create(dep_peers->rest);
    if (!dod.has_value()) return fail(invalid_deps_error());
    auto dep_counters = dod->take_n_finalize<std::uint32_t>(total);
    if (!dep_counters.has_value()) return fail(invalid_deps_error());

    out->deps.reserve(static_cast<std::size_t>(n));
    // Holds the first counter of change i. A self dependency is stored as a flag alone and means
    // the counter just before it: with counter_start 5 and a first length of 3, a flagged change 0
    // depends on 4 and a flagged change 1 on 7.
    Counter running = counts.counter_start;
    std::size_t pair = 0;
    SmallVec<ID, 8> ids;  // one buffer for every change's deps
    for (std::uint64_t i = 0; i < n; ++i) {
        ids.clear();
        if (flags->values[i]) {
            Counter prev = 0;
            if (__builtin_sub_overflow(running, 1, &prev)) {
                return header_error("Decode block error: invalid self dependency");
            }
            ids.push_back(ID{out->peers[0], prev});
        }
        for (std::uint64_t k = 0; k < dep_counts->values[i]; ++k) {
            // The sum of the counts may have wrapped, so the counts taken one by one can ask for
            // more pairs than were decoded.
            if (pair >= dep_peers->values.size()) return fail(invalid_deps_error());
            const std::uint64_t idx = dep_peers->values[pair];
            if (idx >= out->peers.size()) return header_error("Decode block error: invalid peer index");
            if (pair >= dep_counters->values.size()) return fail(invalid_deps_error());
            ids.push_back(ID{out->peers[idx], static_cast<Counter>(dep_counters->values[pair])});
            ++pair;
        }
        out->deps.push_back(Frontiers::from_ids(std::span<const ID>(ids.data(), ids.size())));
        if (__builtin_add_overflow(running, lengths[i], &running)) {
            return header_error("Decode block error: counter overflow");
        }
    }
    // One entry more than there are changes: the extra one is the block's end, so the length of
    // change i is counters[i + 1] - counters[i].
    out->counters.reserve(static_cast<std::size_t>(n) + 1);
    Counter c = counts.counter_start;
    for (std::uint64_t i = 0; i < n; ++i) {
        out->counters.push_back(c);
        if (__builtin_add_overflow(c, lengths[i], &c)) return header_error("Decode block error: counter overflow");
    }

    auto lam_dec = columnar::DeltaOfDeltaDecoder::create(dep_counters->rest);
    if (!lam_dec.has_value()) return fail(invalid_lamport_error());
    // As with the lengths, the last change's lamport is not stored. For a block of one change
    // nothing is read here, and its lamport comes entirely from the counts.
    auto lams = lam_dec->take_n_finalize<std::uint32_t>(n - 1);
    if (!lams.has_value()) return fail(invalid_lamport_error());
    // Added in 64 bits so that an end beyond the Lamport range is seen instead of wrapping. With
    // lamport_start 100, lamport_len 20 and a last length of 5, the last change gets lamport 115.
    const std::uint64_t end = std::uint64_t{counts.lamport_start} + counts.lamport_len;
    const auto last_len = static_cast<std::uint32_t>(lengths.back());
    if (end > std::numeric_limits<Lamport>::max() || end < last_len) return fail(invalid_lamport_error());
    out->lamports = std::move(lams->values);
    out->lamports.push_back(static_cast<Lamport>(end - last_len));
    // The encoder takes the block's first Lamport from its first change: a header
    // that says otherwise would be written back as another block, or as one that
    // does not decode.
    if (out->lamports.front() != counts.lamport_start) return fail(invalid_lamport_error());

    Counter block_end = 0;
    if (__builtin_add_overflow(counts.counter_start, static_cast<Counter>(counts.counter_len), &block_end)) {
        return header_error("Decode block error: counter overflow");
    }
    out->counters.push_back(block_end);
    out->peer = out->peers[0];
    out->n_changes = static_cast<std::size_t>(n);
    out->counter = counts.counter_start;
    return out;
}

// The peer table must already hold the block's own peer in first place, since the reader takes
// peers[0] as the owner. Peers of other dependencies are registered during the loop, so the table
// grows and can be written only afterwards.
EncodedChangeMeta encode_header_and_meta(std::span<const CrdtChange> changes, InternTable<PeerID>& peers) {
    const PeerID self = peers.list().front();
    ByteVec lengths;
    columnar::BoolRleEncoder flags;
    columnar::RleEncoder<std::uint64_t> dep_counts;
    columnar::RleEncoder<std::uint64_t> dep_peers;
    columnar::DeltaOfDeltaEncoder dep_counters;
    columnar::DeltaOfDeltaEncoder lamports;
    columnar::DeltaOfDeltaEncoder timestamps;
    columnar::RleEncoder<std::uint32_t> msg_lens;
    ByteVec msg_bytes;
    SmallVec<ID, 8> ids;  // one buffer for every change's deps
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const CrdtChange& c = changes[i];
        // The last change's length and lamport are left out, because the reader works them out
        // from the block's totals.
        if (i + 1 < changes.size()) {
            write_uleb128(lengths, c.atom_len());
            (void)lamports.push(c.lamport);
        }
        // The encoder cannot hold a step, or change of step, beyond 64 bits, and there is no error
        // to return here. read_change_meta refuses such timestamps, so decoded ones do not end up
        // in this branch.
        if (!timestamps.push(c.timestamp).has_value()) fatal("delta of delta overflow 64 bits");
        // A missing message and an empty one are both written as length 0 and read back alike.
        const std::uint32_t msg_len = c.commit_msg ? static_cast<std::uint32_t>(c.commit_msg->size()) : 0;
        msg_lens.push(msg_len);
        if (msg_len > 0) msg_bytes.insert(msg_bytes.end(), c.commit_msg->begin(), c.commit_msg->end());
        // Sorted, so that equal changes always give equal bytes.
        ids.clear();
        c.deps.for_each([&](ID id) { ids.push_back(id); });
        std::sort(ids.begin(), ids.end());
        bool on_self = false;
        std::uint64_t others = 0;
        for (const ID& id : ids) {
            // Only the flag is written, not the counter, so a dependency on the own peer has to be
            // the op directly before this change. It is not counted in others.
            if (id.peer == self) {
                on_self = true;
                continue;
            }
            // The index written is the peer's place in the table, which the reader looks up in its
            // decoded peers. This and the counter column advance together, one entry for each
            // dependency on another peer.
            dep_peers.push(peers.register_value(id.peer));
            (void)dep_counters.push(static_cast<std::int64_t>(static_cast<std::uint32_t>(id.counter)));
            ++others;
        }
        flags.push(on_self);
        dep_counts.push(others);
    }
    // The columns first, so that each field is allocated once at its full size.
    const ByteVec header_cols[] = {std::move(flags).finish(), std::move(dep_counts).finish(),
                                   std::move(dep_peers).finish(), std::move(dep_counters).finish(),
                                   std::move(lamports).finish()};
    const ByteVec meta_cols[] = {std::move(timestamps).finish(), std::move(msg_lens).finish()};
    const auto append = [](ByteVec& to, const ByteVec& col) { to.insert(to.end(), col.begin(), col.end()); };
    EncodedChangeMeta out;
    // Ten bytes is the longest LEB128 form of a 64-bit peer count.
    std::size_t header_len = 10 + 8 * peers.size() + lengths.size();
    for (const ByteVec& c : header_cols) header_len += c.size();
    out.header.reserve(header_len);
    write_uleb128(out.header, peers.size());
    for (PeerID p : peers.list()) {
        for (int k = 0; k < 8; ++k) out.header.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
    }
    append(out.header, lengths);
    for (const ByteVec& c : header_cols) append(out.header, c);
    out.change_meta.reserve(meta_cols[0].size() + meta_cols[1].size() + msg_bytes.size());
    // The message text goes last and has no separators; the length column alone tells where each
    // message ends.
    for (const ByteVec& c : meta_cols) append(out.change_meta, c);
    append(out.change_meta, msg_bytes);
    return out;
}

// Reads the timestamps, then the message lengths, and takes the remaining bytes as the text. Both
// result lists have n entries in change order, and every failure is reported as data corruption.
Result<ChangeMeta> read_change_meta(ByteSpan bytes, std::size_t n) {
    auto dec = columnar::DeltaOfDeltaDecoder::create(bytes);
    if (!dec.has_value()) return corrupt();
    auto ts = dec->take_n_finalize<std::int64_t>(n);
    if (!ts.has_value()) return corrupt();
    auto lens = columnar::RleDecoder<std::uint32_t>(ts->rest).take_n_finalize(n);
    if (!lens.has_value()) return corrupt();
    const ByteSpan text = lens->rest;
    // Timestamps must be writable again: no step, nor change of step, beyond 64 bits.
    std::int64_t prev_delta = 0;
    // The first step is compared with a previous step of 0. Timestamps 100, 160, 230 give steps 60
    // and 70 and changes of step 60 and 10.
    for (std::size_t i = 1; i < ts->values.size(); ++i) {
        std::int64_t delta = 0;
        std::int64_t dod = 0;
        if (__builtin_sub_overflow(ts->values[i], ts->values[i - 1], &delta) ||
            __builtin_sub_overflow(delta, prev_delta, &dod)) {
            return corrupt();
        }
        prev_delta = delta;
    }
    ChangeMeta out;
    out.timestamps = std::move(ts->values);
    out.messages.reserve(n);
    std::uint64_t offset = 0;
    for (std::uint32_t len : lens->values) {
        // An entry is added even without a message, so that messages and timestamps share the same
        // index.
        if (len == 0) {
            out.messages.emplace_back();
            continue;
        }
        // The offset never passes the text size, so adding a 32-bit length in 64 bits does not
        // wrap.
        if (offset + len > text.size()) return corrupt();
        std::string_view s(reinterpret_cast<const char*>(text.data() + offset), len);
        // Each message is checked on its own, so a character split across two messages is refused
        // even if the whole text would be valid.
        if (!ve_core::utf8::is_valid(s)) {
            ve_core::log::logger("vesk::history").debug("Invalid UTF8 String");
            return corrupt();
        }
        out.messages.push_back(CommitMessage::make(std::string(s)));
        offset += len;
    }
    return out;
}

std::vector<BlockDagNode> block_dag_nodes(const BlockHeader& header) {
    std::vector<BlockDagNode> out;
    out.reserve(header.n_changes);
    for (std::size_t i = 0; i < header.n_changes; ++i) {
        // Relies on the extra end entry in counters, also for the last change. Widening to 64 bits
        // keeps the subtraction from overflowing.
        const auto len = static_cast<std::int64_t>(header.counters[i + 1]) - header.counters[i];
        out.push_back(BlockDagNode{header.peer, header.counters[i], header.lamports[i], header.deps[i],
                                   static_cast<std::uint64_t>(std::max<std::int64_t>(len, 0))});
    }
    return out;
}

// Gives one node per change, like the overload for a header, but takes the values from the changes
// themselves.
std::vector<BlockDagNode> block_dag_nodes(std::span<const CrdtChange> changes) {
    std::vector<BlockDagNode> out;
    out.reserve(changes.size());
    for (const CrdtChange& c : changes) out.push_back(BlockDagNode{c.id.peer, c.id.counter, c.lamport, c.deps, c.atom_len()});
    return out;
}

// Folds a node into the one before it when it merely continues it. Only neighbours in the output
// are compared, so nodes of one peer must come in counter order, with none of another peer between
// them, to be joined.
std::vector<BlockDagNode> merge_dag_nodes(std::vector<BlockDagNode> nodes) {
    std::vector<BlockDagNode> out;
    out.reserve(nodes.size());
    for (BlockDagNode& n : nodes) {
        if (!out.empty()) {
            BlockDagNode& prev = out.back();
            const std::int64_t end = static_cast<std::int64_t>(prev.cnt) + static_cast<std::int64_t>(prev.len);
            const ID* dep = n.deps.as_single();
            // All conditions are needed, because a joined node keeps only the first node's deps
            // and lamport. A node at counter 0 with lamport 10 and length 5 absorbs one at counter
            // 5 with lamport 15 whose sole dep is counter 4 of the same peer. Another dep, or a
            // lamport of 16, would be lost by joining, so such a node stays separate.
            if (prev.peer == n.peer && end == n.cnt && dep != nullptr && *dep == ID{n.peer, n.cnt - 1} &&
                std::uint64_t{prev.lamport} + prev.len == n.lamport) {
                prev.len += n.len;
                continue;
            }
        }
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace vesk
