#pragma once
// What a write of a folder's files may leave behind: the names of its temporaries.
#include <filesystem>
#include <string>
#include <vector>

namespace ve_project::testing {

inline std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

}  // namespace ve_project::testing
