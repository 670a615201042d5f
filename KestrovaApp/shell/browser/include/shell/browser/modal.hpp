#pragma once
// The browser's dialogs: which one is open, and how it reads.
#include "shell/uikit/btn_kind.hpp"

#include <string>

namespace kestrova::shell::browser {

struct Modal {
    enum class Kind { create, join, rename, remove };
    Kind kind = Kind::create;
    std::string path;  // rename and remove
    std::string name;

    static Modal newProject() { return {Kind::create, {}, {}}; }
    static Modal joinSession() { return {Kind::join, {}, {}}; }
    static Modal renameProject(std::string path, std::string name) { return {Kind::rename, std::move(path), std::move(name)}; }
    static Modal deleteProject(std::string path, std::string name) { return {Kind::remove, std::move(path), std::move(name)}; }

    // Paths and names compare only for the dialogs that carry them.
    friend bool operator==(const Modal& a, const Modal& b) {
        if (a.kind != b.kind) return false;
        if (a.kind == Kind::create || a.kind == Kind::join) return true;
        return a.path == b.path && a.name == b.name;
    }
};

// What the primary button (and Return in the field) runs.
enum class ModalAction { create, rename, remove, join };

struct ModalSpec {
    std::string icon;
    std::string title;
    std::string subtitle;
    std::string placeholder;
    std::string primary;
    uikit::BtnKind::Kind kind = uikit::BtnKind::Primary;
    bool needsField = false;
    bool danger = false;
    ModalAction action = ModalAction::create;

    friend bool operator==(const ModalSpec&, const ModalSpec&) = default;
};

// The new-project dialog names `projectsRoot` as the user reads it ("~/Videos/Kestrova").
ModalSpec modalSpec(const Modal& modal, std::string_view projectsRoot);
// The same, with the projects folder of this machine.
ModalSpec modalSpec(const Modal& modal);

// The projects folder with the home folder written "~"; "~/Videos/Kestrova" when no
// home is known.
std::string projectsRootText();

}  // namespace kestrova::shell::browser
