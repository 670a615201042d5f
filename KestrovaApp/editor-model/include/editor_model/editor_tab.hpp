#pragma once

#include <optional>

namespace kestrova::editor_model {

// The tabs of the editor's side panel; the raw values are what view state stores.
enum class EditorTab { media = 0, review = 1, versions = 2, collab = 3, properties = 4, canvas = 5 };

std::optional<EditorTab> editorTabFromRaw(int raw);
int rawValue(EditorTab tab);

}  // namespace kestrova::editor_model
