#pragma once
// Where a new change goes: appended to its peer's newest block, folded into that
// block's last change when it continues it closely enough, or into a new block; a
// change that alone would pass the size limit is cut into consecutive pieces.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include "vesk/history/change/change.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class ChangeBlock;

// Blocks stay near this many bytes of estimated encoding.
inline constexpr std::size_t BLOCK_SIZE_LIMIT = 4096;

// A save joins a peer's sealed blocks up to this many bytes of estimated encoding:
// columns over more changes encode and compress smaller. The peer's newest block keeps
// the size typing gave it, since a load decodes it whole and the next change appends
// to it.
inline constexpr std::size_t STORED_BLOCK_SIZE_LIMIT = 48u << 10;

// How far a block reached before an import appended to it: its header fields (a copy
// of the block that holds no changes), how many changes it held, how many ops its last
// change held and that change's final op as it was (an appended op may merge into it).
// Undoing the import cuts the block back to this, so journalling a block copies
// nothing of its changes.
struct ChangeBlockMark {
    std::shared_ptr<const ChangeBlock> header;
    std::size_t changes = 0;
    std::size_t last_ops = 0;
    std::optional<CrdtOp> last_op;
};

// What an import that may be undone records about the blocks it touches: the version
// when it started, and every block of that version as it was before its first change.
struct ChangeStoreJournal {
    VersionVector vv;
    std::map<ID, ChangeBlockMark> blocks;
};

}  // namespace vesk
