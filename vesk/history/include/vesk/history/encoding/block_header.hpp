#pragma once
// What a change block says about its changes rather than their ops: the peer table,
// each change's length, deps and Lamport (`header`), and each change's timestamp and
// commit message (`change_meta`). The header is read alone to place a block in the
// history without decoding its ops.
//
// header:      peer count (LEB128), peers (8 bytes little-endian each), n − 1 change
//              lengths (LEB128), then columns: dep_on_self (bool runs), dep counts (runs),
//              dep peer indexes (runs), dep counters (delta of delta), n − 1 Lamports
//              (delta of delta); the last length and Lamport follow from the block's
//              leading integers.
// change_meta: timestamps (delta of delta), message lengths (runs), message bytes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "vesk/history/change/change.hpp"
#include "vesk/history/codec/intern_table.hpp"
#include "vesk/history/version/frontiers.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/error.hpp"
#include "vesk/primitives/id.hpp"
#include "vesk/primitives/intern.hpp"

namespace vesk {

// A value filled at most once, by the first user that succeeds; concurrent first users
// wait for it, later users read it without locking.
template <class T>
class OnceCell {
public:
    OnceCell() = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;

    const T* get() const noexcept { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

    // The value, computing it with `make` (returning Result<T>) when not filled yet. A
    // failure leaves the cell empty and is returned.
    template <class F>
    Result<const T*> get_or_try_init(F&& make) const {
        if (const T* v = get()) return v;
        std::lock_guard lock(mu_);
        if (const T* v = get()) return v;
        auto made = make();
        if (!made.has_value()) return fail(made.error());
        value_.emplace(std::move(*made));
        ready_.store(true, std::memory_order_release);
        return &*value_;
    }

private:
    mutable std::mutex mu_;
    mutable std::atomic<bool> ready_{false};
    mutable std::optional<T> value_;
};

// The five leading integers of an encoded block.
struct BlockCounts {
    Counter counter_start = 0;
    std::uint32_t counter_len = 0;
    Lamport lamport_start = 0;
    std::uint32_t lamport_len = 0;
    std::uint32_t n_changes = 0;
};

struct BlockHeader {
    std::vector<PeerID> peers;
    // n + 1 entries: the first counter of each change, then the block's end.
    std::vector<Counter> counters;
    std::vector<Frontiers> deps;
    std::vector<Lamport> lamports;
    PeerID peer = 0;
    std::size_t n_changes = 0;
    Counter counter = 0;
    // Decoded by the first full decode of the block.
    OnceCell<std::vector<InternalString>> keys;
    OnceCell<std::vector<ContainerID>> cids;
};

// Reads the peer table, lengths, deps and Lamports; the lazy tables stay empty. Every
// failure is DecodeError with its "Decode block error…" text. Besides the classic
// checks, a change of length zero or less is refused ("invalid counter length").
Result<std::shared_ptr<BlockHeader>> read_block_header(const BlockCounts& counts, ByteSpan header);

VeskError invalid_lamport_error();
VeskError invalid_deps_error();

// The encoded `header` and `change_meta` of one block of changes of peer peers.list()[0].
// Registers the peers of deps. Stops with "delta of delta overflow 64 bits" when the
// timestamps cannot be written (the store never builds such a block).
struct EncodedChangeMeta {
    ByteVec header;
    ByteVec change_meta;
};
EncodedChangeMeta encode_header_and_meta(std::span<const CrdtChange> changes, InternTable<PeerID>& peers);

// Timestamps, then messages: n of each. Failures are DecodeDataCorruptionError; a
// message that is not UTF-8 also logs "Invalid UTF8 String".
struct ChangeMeta {
    std::vector<std::int64_t> timestamps;
    std::vector<CommitMessage> messages;
};
Result<ChangeMeta> read_change_meta(ByteSpan bytes, std::size_t n);

// A run of one peer's ops as the history graph keeps it.
struct BlockDagNode {
    PeerID peer = 0;
    Counter cnt = 0;
    Lamport lamport = 0;
    Frontiers deps;
    std::uint64_t len = 0;
    friend bool operator==(const BlockDagNode&, const BlockDagNode&) = default;
};

// One node per change, from the header alone or from parsed changes.
std::vector<BlockDagNode> block_dag_nodes(const BlockHeader& header);
std::vector<BlockDagNode> block_dag_nodes(std::span<const CrdtChange> changes);
// Joins each node onto the one before when it continues it (same peer, next counter,
// depends only on its last op, next Lamport).
std::vector<BlockDagNode> merge_dag_nodes(std::vector<BlockDagNode> nodes);

}  // namespace vesk
