/*
 * Filters projects by a search text matched against their names, never their paths, and returns
 * copies in the input order or sorted by name. Search and names go through the same key function,
 * so both are compared in one form.
 */
#include "shell/browser/visible_projects.hpp"

#include "ve_core/unicode.hpp"

#include <algorithm>
#include <string>

namespace kestrova::shell::browser {

std::vector<ProjectRef> visibleProjects(const std::vector<ProjectRef>& projects, std::string_view search,
                                        SortBy sort) {
    const std::string query = ve_core::unicode::search_key(ve_core::unicode::trim_spaces(search));
    // Each name's key is made once; the sort compares keys many times.
    struct Entry {
        std::string key;
        // Points into the caller's list, which must stay unchanged until the copies are made
        // below.
        const ProjectRef* project;
    };
    std::vector<Entry> kept;
    kept.reserve(projects.size());
    for (const ProjectRef& p : projects) {
        std::string key = ve_core::unicode::search_key(p.name);
        if (query.empty() || key.find(query) != std::string::npos) kept.push_back({std::move(key), &p});
    }
    if (sort == SortBy::name) {
        // Stable, so projects with equal keys keep their input order.
        std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }
    std::vector<ProjectRef> out;
    out.reserve(kept.size());
    for (const Entry& e : kept) out.push_back(*e.project);
    return out;
}

}  // namespace kestrova::shell::browser
