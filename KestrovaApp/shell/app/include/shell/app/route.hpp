#pragma once
// What the window shows: the project browser, or the editor of one project.
#include <string>

namespace kestrova::shell {

struct Route {
    enum class Kind { welcome, editor };
    Kind kind = Kind::welcome;
    std::string name;  // editor: the project's display name
    std::string path;  // editor: the absolute path of its folder

    static Route welcome() { return {}; }
    static Route editor(std::string name, std::string path) { return {Kind::editor, std::move(name), std::move(path)}; }

    friend bool operator==(const Route& a, const Route& b) {
        if (a.kind != b.kind) return false;
        return a.kind == Kind::welcome || (a.name == b.name && a.path == b.path);
    }
};

}  // namespace kestrova::shell
