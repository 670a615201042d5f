#pragma once
// A document's configuration: six cells, each its own shared reference, so that the
// history, the state and the container store hold the same cells as the document and
// see a change at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/primitives/container_id.hpp"

namespace vesk {

// Style key → expand rule; defined with the rich-text styles. The document fills the
// cell with its built-in table.
class StyleConfigTable;

struct DocConfig {
    static constexpr std::int64_t kDefaultMergeInterval = 1000;  // seconds

    using StyleTableCell = PlainRwLock<std::shared_ptr<const StyleConfigTable>>;
    using HiddenRootsCell = PlainRwLock<std::unordered_set<ContainerID>>;

    // The text style configuration (empty until the document installs its table).
    std::shared_ptr<StyleTableCell> text_style_config = std::make_shared<StyleTableCell>();
    // Commit stamps a change without an explicit timestamp with the wall-clock time.
    std::shared_ptr<std::atomic<bool>> record_timestamp = std::make_shared<std::atomic<bool>>(false);
    // Local changes of one peer closer than this merge into one.
    std::shared_ptr<std::atomic<std::int64_t>> merge_interval =
        std::make_shared<std::atomic<std::int64_t>>(kDefaultMergeInterval);
    // Edits are allowed while the document shows an older version.
    std::shared_ptr<std::atomic<bool>> detached_editing = std::make_shared<std::atomic<bool>>(false);
    // Root containers the container store does not write while they are empty.
    std::shared_ptr<HiddenRootsCell> hidden_empty_roots = std::make_shared<HiddenRootsCell>();
    // Kept for its stored meaning; nothing reads it yet.
    std::shared_ptr<std::atomic<bool>> flag_b = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vesk
