#pragma once
// Dragging a caption on the preview moves every text clip of its track. One drag
// records one undo step, at its first movement past the minimum distance, and saves
// once, when it ends. Main thread.
#include "editor_model/session/editor_session.hpp"

#include <QUuid>

#include <optional>

namespace kestrova::render {

// The caption being dragged and where it stood when the drag began.
struct TextDragBase {
    QUuid id;
    double x = 0;
    double y = 0;
};

class CaptionDragController {
public:
    // Points, measured in scene coordinates, before a press becomes a drag.
    static constexpr double minimumDistance = 10;

    explicit CaptionDragController(editor_model::EditorSession& session) : session_(session) {}

    // A press on the caption of clip `id`; nothing changes yet.
    void begin(const QUuid& id);
    // The pointer is (dx, dy) points from where it was pressed, on a canvas w x h
    // points. Moves the caption's track once the drag passed the minimum distance.
    void change(double dx, double dy, double canvasWidth, double canvasHeight);
    // A release, or a cancelled drag (grab lost, window deactivated): saves at once
    // when the drag moved anything.
    void end();

    const std::optional<TextDragBase>& textDragBase() const { return base_; }

private:
    editor_model::EditorSession& session_;
    std::optional<QUuid> pressed_;
    bool passed_ = false;
    std::optional<TextDragBase> base_;
};

}  // namespace kestrova::render
