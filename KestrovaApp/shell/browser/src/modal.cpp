/*
 * Maps each dialog kind to its texts, button style and action in one switch. The overload without
 * a folder looks up the projects folder for every kind, though only the create dialog's subtitle
 * uses it.
 */
#include "shell/browser/modal.hpp"

#include "ve_core/paths.hpp"

namespace kestrova::shell::browser {

// The initialisers are positional and follow ModalSpec's field order; the two booleans are
// needsField, then danger. Swapping them would still compile.
ModalSpec modalSpec(const Modal& modal, std::string_view projectsRoot) {
    switch (modal.kind) {
    case Modal::Kind::create:
        return {"folder.badge.plus", "New Project", "Creates a project in " + std::string(projectsRoot) + ".",
                "Project name", "Create", uikit::BtnKind::Primary, true, false, ModalAction::create};
    case Modal::Kind::rename:
        return {"pencil", "Rename Project", "Give this project a new name.", "New name", "Rename",
                uikit::BtnKind::Primary, true, false, ModalAction::rename};
    // The one dialog without a text field, so its placeholder is empty.
    case Modal::Kind::remove:
        return {"trash",
                "Delete Project",
                "\u201C" + modal.name + "\u201D will be permanently removed from disk. This can\u2019t be undone.",
                "",
                "Delete",
                uikit::BtnKind::Danger,
                false,
                true,
                ModalAction::remove};
    case Modal::Kind::join:
        return {"link", "Join Session", "Enter a collaboration code to join a live session.", "Session code", "Join",
                uikit::BtnKind::Primary, true, false, ModalAction::join};
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

ModalSpec modalSpec(const Modal& modal) { return modalSpec(modal, projectsRootText()); }

std::string projectsRootText() {
    auto root = ve_core::paths::projects_dir();
    if (!root) return "~/Videos/Kestrova";
    return ve_core::paths::with_home_abbreviated(*root);
}

}  // namespace kestrova::shell::browser
