#include "editor_model/editor_model.hpp"

#include <algorithm>

namespace kestrova::editor_model {

int EditorModel::videoTrackCount() const {
    int highest = 0;
    for (const auto& clip : clips()) {
        if (clip->kind != MediaKind::audio) highest = std::max(highest, clip->track);
    }
    return 1 + highest;
}

int EditorModel::audioTrackCount() const {
    int highest = -1;
    for (const auto& clip : clips()) {
        if (clip->kind == MediaKind::audio) highest = std::max(highest, clip->track);
    }
    if (highest >= 0) return 1 + highest;
    if (!dragging()) return 0;
    for (const auto& item : media()) {
        if (item.id != *dragging()) continue;
        return item.kind == MediaKind::audio || (item.kind == MediaKind::video && item.hasAudio) ? 1 : 0;
    }
    return 0;
}

}  // namespace kestrova::editor_model
