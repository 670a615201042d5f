#pragma once
// What the project grid shows for a search text and an order.
#include "kestrova/ve_ffi/records.hpp"
#include "shell/browser/sort_by.hpp"

#include <string_view>
#include <vector>

namespace kestrova::shell::browser {

using ProjectRef = ve_ffi::FfiProjectRef;

// The projects whose name contains the search (spaces and tabs trimmed, compared by
// the search key), in the engine's order or stably by the name's search key. The
// folder path is never searched.
std::vector<ProjectRef> visibleProjects(const std::vector<ProjectRef>& projects, std::string_view search,
                                        SortBy sort);

}  // namespace kestrova::shell::browser
