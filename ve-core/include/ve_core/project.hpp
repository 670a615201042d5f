#pragma once
// The project and its one JSON text: the commit snapshot of the store and the
// project file the engine loads.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/media_item.hpp"
#include "ve_core/sequence.hpp"

namespace ve_core {

struct Project {
    std::string id;
    std::string name;
    std::optional<std::string> path;  // the bytes of the path's text
    MediaPool media_pool;
    std::vector<Sequence> sequences;
    std::uint64_t active_sequence_index = 0;  // not checked against `sequences`
    friend bool operator==(const Project&, const Project&) = default;

    // The whole document: one project value with only whitespace around it.
    static json::Result<Project> from_json_bytes(std::span<const std::uint8_t> bytes);
};

// Compact text. Fails for a path that is not UTF-8 and for a required number
// that is not finite; no text is produced then.
json::Result<std::string> write_project_json(const Project& project);
// The same text in `buffer` (emptied first, capacity kept), for callers that
// write often; on failure `buffer` holds no usable text.
json::Result<void> write_project_json(const Project& project, std::string& buffer);
json::Result<Project> read_project_json(std::string_view bytes);

}  // namespace ve_core
