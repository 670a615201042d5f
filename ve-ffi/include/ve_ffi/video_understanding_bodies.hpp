#pragma once
// Bodies of the clip-understanding operations: index a clip's upload copy at the
// video-understanding service (answered from a local cache the second time),
// search an indexed clip by text, and ask an indexed video a question.
#include <filesystem>
#include <optional>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::video_understanding {

// `<cache root>/tlindex/<SHA-256 of the key, lower-case hex>.json`, the folders
// made with mode 0700; none without a home or when they cannot be made. The key
// is hashed because the application's keys are media paths.
std::optional<std::filesystem::path> tl_index_cache_path(std::string_view cache_key);

ve_core::expected<FfiTlIndex, FfiError> tl_index(Str cache_key, Str proxy_path, F64 minutes, Str index_name);
ve_core::expected<Seq<FfiMoment>, FfiError> tl_search(Str index_id, Str query);
ve_core::expected<Str, FfiError> tl_analyze(Str video_id, Str prompt, F64 minutes);

}  // namespace ve_ffi::video_understanding
