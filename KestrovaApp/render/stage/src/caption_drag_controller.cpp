/*
 * Turns pointer offsets into a caption position for the whole track. begin() only remembers the
 * clip. The first change() of 10 points or more takes the undo snapshot and the base position,
 * which later calls reuse. end() clears the state and saves only if a base was taken.
 */
#include "render/stage/caption_drag_controller.hpp"

#include "render/stage/text_captions.hpp"

#include <algorithm>
#include <cmath>

namespace kestrova::render {

void CaptionDragController::begin(const QUuid& id) {
    pressed_ = id;
    passed_ = false;
}

void CaptionDragController::change(double dx, double dy, double canvasWidth, double canvasHeight) {
    if (!pressed_) return;
    if (!std::isfinite(dx) || !std::isfinite(dy) || !(canvasWidth > 0) || !(canvasHeight > 0)) return;
    if (!passed_) {
        if (std::hypot(dx, dy) < minimumDistance) return;
        passed_ = true;
    }
    auto& model = session_.model();
    const auto& clips = model.clips();
    const auto it = std::find_if(clips.begin(), clips.end(), [&](const auto& c) { return c->id == *pressed_; });
    if (it == clips.end()) return;
    const auto clip = *it;
    if (!base_ || base_->id != clip->id) {
        model.snapshotForUndo();
        base_ = TextDragBase{clip->id, clip->posX, clip->posY};
    }
    // Offsets are totals since the press, so they add to the base: dx -192 on a canvas 960 wide is
    // -0.2, taking 0.8 to 0.6.
    const double x = std::clamp(base_->x + dx / canvasWidth, 0.0, 1.0);
    const double y = std::clamp(base_->y + dy / canvasHeight, 0.0, 1.0);
    moveText(model, clip->track, x, y);
}

void CaptionDragController::end() {
    pressed_.reset();
    passed_ = false;
    if (!base_) return;
    base_.reset();
    session_.saveNow();
}

}  // namespace kestrova::render
