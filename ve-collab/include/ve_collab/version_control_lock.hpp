#pragma once
// The one lock of all version-control work on a project folder: the host's
// filing of peers' submissions and every version-control operation of the engine
// take it, so neither sees the other's branch switched under it.
#include <filesystem>
#include <mutex>

namespace ve_collab {

// Held until the returned lock goes. Folders are told apart by their canonical
// path ("/p/a", "/p/a/" and a path through a link to it are one folder).
std::unique_lock<std::mutex> lock_version_control(const std::filesystem::path& folder);

}  // namespace ve_collab
