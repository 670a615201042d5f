#pragma once
// The byte form of a change block: a run of consecutive changes of one peer with its
// own peer, key, container and position tables, so that it decodes alone.
//
// Record: five unsigned 32-bit varints (counter_start, counter_len, lamport_start,
// lamport_len, n_changes), then eight length-prefixed byte strings: header,
// change_meta, cids, keys, positions, ops, delete_id_starts, values. Bytes after the
// last field are ignored.
//   cids:      row count, then per container: 0x04, is_root byte, kind code byte,
//              peer index (varint), key index or counter (zigzag)
//   keys:      per key: LEB128 length and UTF-8 bytes, to the end of the field
//   ops:       table (container index, prop, value kind, atom length), one row per op
//   delete_id_starts: table (peer index, counter, signed length), one row per delete
//   values:    each op's value under its kind, in op order
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vesk/history/change/change.hpp"
#include "vesk/history/codec/compact.hpp"
#include "vesk/history/encoding/block_header.hpp"
#include "vesk/history/kv/shared_bytes.hpp"
#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

class DocArena;

// The fields of an encoded block; byte strings are views into the block bytes.
struct EncodedBlock {
    BlockCounts counts;
    ByteSpan header;
    ByteSpan change_meta;
    ByteSpan cids;
    ByteSpan keys;
    ByteSpan positions;
    ByteSpan ops;
    ByteSpan delete_id_starts;
    ByteSpan values;
};

// Failures are DecodeError("Decode block error " + the reader's text), for example
// "Hit the end of buffer, expected more data".
Result<EncodedBlock> read_encoded_block(ByteSpan bytes);
ByteVec write_encoded_block(const EncodedBlock& block);

// The Lamport of a block's first change, from its first four varints only.
std::optional<Lamport> peek_lamport_start(ByteSpan bytes);

// The peer and the counters a block holds, from its counts and the first entry of its
// peer table only; none when these do not read.
std::optional<IdSpan> peek_block_span(ByteSpan bytes);

// Encoded block bytes, shared and immutable, with their header parsed at most once.
// Copies share the bytes and the parsed header.
class BlockBytes {
public:
    BlockBytes() = default;
    explicit BlockBytes(SharedBytes bytes) : bytes_(std::move(bytes)), cell_(std::make_shared<HeaderCell>()) {}

    const SharedBytes& bytes() const noexcept { return bytes_; }
    // Parses the header on first use; a failure leaves it unparsed.
    Result<const BlockHeader*> ensure_header() const;
    // The header when it was parsed.
    const BlockHeader* header() const noexcept;

private:
    struct HeaderCell {
        OnceCell<std::shared_ptr<BlockHeader>> header;
    };
    SharedBytes bytes_;
    std::shared_ptr<HeaderCell> cell_;
};

// Test hooks: how often blocks were encoded and fully decoded in this process.
std::uint64_t block_encode_count() noexcept;
std::uint64_t block_decode_count() noexcept;

// Encodes a non-empty run of one peer's changes with consecutive counters ("Empty
// block" stop otherwise). Fatal stops guard what no store builds: a list insert of
// unknown values, an op of the wrong kind for its container.
ByteVec encode_change_block(std::span<const CrdtChange> changes, const DocArena& arena);

// Decodes every change. Registers each op's container in the arena, then each
// container an op creates with its parent. Damage found while rebuilding changes is
// DecodeDataCorruptionError and nothing is returned; values and text that earlier ops
// appended to the arena stay there. The block's key and container tables are cached in
// its header once read. `budget`, when given, is charged for every value element.
Result<std::vector<CrdtChange>> decode_change_block(const BlockBytes& bytes, DocArena& arena,
                                                    compact::DecodeBudget* budget = nullptr);

}  // namespace vesk
