#include "editor_model/editor_model.hpp"

#include <utility>

namespace kestrova::editor_model {

// A snapshot is two list handles: the clips and items themselves are shared with
// the live lists until an edit changes them, so sixty steps cost little more than
// the clips that were edited.
void EditorModel::pushUndo(Changes& changes) {
    undoStack_.push_back(Snapshot{clips_, media_});
    if (undoStack_.size() > static_cast<std::size_t>(undoDepth)) undoStack_.pop_front();
    redoStack_.clear();
    changes.undoState = true;
}

void EditorModel::snapshotForUndo() {
    Changes changes;
    pushUndo(changes);
    publish(changes);
}

void EditorModel::undo() {
    if (undoStack_.empty()) return;
    Snapshot back = std::move(undoStack_.back());
    undoStack_.pop_back();
    redoStack_.push_back(Snapshot{std::move(clips_), std::move(media_)});
    replaceClips(std::move(back.clips));
    media_ = std::move(back.media);

    Changes changes;
    changes.media = true;
    changes.allClips();
    changes.undoState = true;
    clearSelection(changes);
    publish(changes);
}

void EditorModel::redo() {
    if (redoStack_.empty()) return;
    Snapshot forward = std::move(redoStack_.back());
    redoStack_.pop_back();
    // Redo does not apply the depth cap: the two stacks together never exceed it.
    undoStack_.push_back(Snapshot{std::move(clips_), std::move(media_)});
    replaceClips(std::move(forward.clips));
    media_ = std::move(forward.media);

    Changes changes;
    changes.media = true;
    changes.allClips();
    changes.undoState = true;
    clearSelection(changes);
    publish(changes);
}

void EditorModel::clearUndoHistory() {
    if (undoStack_.empty() && redoStack_.empty()) return;
    undoStack_.clear();
    redoStack_.clear();
    Changes changes;
    changes.undoState = true;
    publish(changes);
}

}  // namespace kestrova::editor_model
