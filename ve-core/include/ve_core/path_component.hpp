#pragma once
// The last part of a Unix path's text, as file names and extensions are taken from it.
#include <string_view>

namespace ve_core {

// The last normal component: empty and "." components are skipped, and a path
// ending in ".." has none.
inline std::string_view last_path_component(std::string_view path) {
    std::string_view last;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") last = part;
        pos = slash + 1;
    }
    return last == ".." ? std::string_view{} : last;
}

}  // namespace ve_core
