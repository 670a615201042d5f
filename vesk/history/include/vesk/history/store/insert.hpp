#pragma once
// Where a new change goes: appended to its peer's newest block, folded into that
// block's last change when it continues it closely enough, or into a new block; a
// change that alone would pass the size limit is cut into consecutive pieces.
#include <cstddef>
#include <map>
#include <memory>

#include "vesk/history/change/change.hpp"
#include "vesk/history/version/version_vector.hpp"
#include "vesk/primitives/id.hpp"

namespace vesk {

class ChangeBlock;

// Blocks stay near this many bytes of estimated encoding.
inline constexpr std::size_t BLOCK_SIZE_LIMIT = 4096;

// What an import that may be undone records about the blocks it touches: the version
// when it started, and every block of that version as it was before its first change.
struct ChangeStoreJournal {
    VersionVector vv;
    std::map<ID, std::shared_ptr<ChangeBlock>> blocks;
};

}  // namespace vesk
