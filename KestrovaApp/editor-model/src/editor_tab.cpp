/*
 * Converts tabs to and from integers; raw values outside the range from media to canvas give
 * nullopt.
 */
#include "editor_model/editor_tab.hpp"

namespace kestrova::editor_model {

std::optional<EditorTab> editorTabFromRaw(int raw) {
    if (raw < static_cast<int>(EditorTab::media) || raw > static_cast<int>(EditorTab::canvas)) {
        return std::nullopt;
    }
    return static_cast<EditorTab>(raw);
}

int rawValue(EditorTab tab) { return static_cast<int>(tab); }

}  // namespace kestrova::editor_model
