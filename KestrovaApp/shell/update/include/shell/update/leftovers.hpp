#pragma once
// What earlier updates left behind: old and staged program folders beside the
// installed one, and downloads in the updates folder.
#include <filesystem>

namespace kestrova::shell::update {

// Removes the siblings of `root` named `.kestrova-old-*` or `.kestrova-staged-*`
// that are real folders owned by the user holding a release marker, and the
// files `kestrova-update-*` in `updates`. Never follows a symbolic link.
void removeLeftovers(const std::filesystem::path& root, const std::filesystem::path& updates);

// Removes `name` below the open folder `dirFd` with everything in it, never
// following a link. False when something could not be removed.
bool removeTreeAt(int dirFd, const char* name);
bool removeTree(const std::filesystem::path& path);

}  // namespace kestrova::shell::update
