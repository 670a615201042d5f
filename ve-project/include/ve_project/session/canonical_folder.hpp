#pragma once
// The one spelling that every spelling of a folder shares ("/p/a", "/p/a/", a path
// through a link): what the session registry and the per-folder locks are keyed by.
#include <filesystem>

namespace ve_project {

// The absolute path with links resolved, "." and ".." folded and no trailing
// separator. The part of the path that does not exist yet is kept, folded by its
// text alone; a path that cannot be resolved (a folder without search permission)
// is folded by its text alone too.
std::filesystem::path canonical_folder(const std::filesystem::path& folder);

}  // namespace ve_project
