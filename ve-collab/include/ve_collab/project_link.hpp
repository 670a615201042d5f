#pragma once
// The live project as collaboration sees it. The session that owns the project's
// document lives above this module; it hands the collaboration tasks one of
// these. Every call may wait on locks and files: callers run it on the runtime's
// blocking pool, never on a worker.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ve_collab/record_codec.hpp"
#include "ve_core/expected.hpp"
#include "ve_core/media_item.hpp"

namespace ve_collab {

class ProjectLink {
public:
    virtual ~ProjectLink() = default;

    // Merges a peer's update into the live document (and its working file); true
    // when the document's version moved. A failed import leaves the document as it was.
    virtual ve_core::expected<bool, std::string> import_update(std::span<const std::uint8_t> bytes) = 0;

    // Several updates in order, per update what import_update says of it. A link
    // that can merge them all before one write of the working file does so: each
    // change is then on disk before it is reported, at the cost of one sync. A
    // failed write does not take a merged update back: it still counts as a change
    // (the document moved), and the link reports the write failure apart.
    virtual std::vector<ve_core::expected<bool, std::string>> import_updates(
        std::span<const std::span<const std::uint8_t>> updates) {
        std::vector<ve_core::expected<bool, std::string>> out;
        out.reserve(updates.size());
        for (std::span<const std::uint8_t> bytes : updates) out.push_back(import_update(bytes));
        return out;
    }

    // The updates peers have not had yet, all of them when `full`; none when there
    // is nothing new, no live project, or the export failed.
    virtual std::optional<Bytes> export_update(bool full) = 0;

    // The live project's media, in media-pool order.
    virtual ve_core::expected<std::vector<ve_core::MediaItem>, std::string> media_items() = 0;
};

}  // namespace ve_collab
