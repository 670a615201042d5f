#pragma once
// The project's store of immutable objects (commit records, project
// snapshots), each file named by the digest of its bytes and holding exactly
// those bytes: `<objects>/<2 hex>/<62 hex>`.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "ve_project/project_error.hpp"
#include "ve_project/version/object_hash.hpp"

namespace ve_project {

std::filesystem::path object_path(const std::filesystem::path& objects, const ObjectHash& hash);

// Stores `bytes` durably and returns their hash. An object already there with
// the same size is taken as written (one status query, no read); one of
// another size, cut short by a crash, is written again.
ProjectResult<ObjectHash> write_object(const std::filesystem::path& objects, std::span<const std::uint8_t> bytes);
ProjectResult<ObjectHash> write_object(const std::filesystem::path& objects, std::string_view bytes);

// The object's bytes, checked against its hash while they are read. A missing
// object is NotFound with its path; bytes that do not match are InvalidFormat.
ProjectResult<std::vector<std::uint8_t>> read_object(const std::filesystem::path& objects, const ObjectHash& hash);

}  // namespace ve_project
