#pragma once
// Caption pictures for export: a text clip drawn once per build into a picture of
// its box, placed on the canvas by the compositor.
#include "render/builder/text_painter.hpp"
#include "render/composition/text_overlay.hpp"

#include "editor_model/timeline_clip.hpp"

#include <QFont>
#include <QSize>

#include <optional>

namespace kestrova::render {

// The pixel size of a caption's font on a canvas `canvasHeight` pixels high: the
// clip's size is in points on a 1080-high frame, and never below 8.
double captionPixelSize(double fontSize, int canvasHeight);

// The font a caption is laid out with, its point size meant for a 72 dpi picture
// (one point a pixel): the named family when the system has it (in any letter case),
// else the application's default family.
QFont captionFont(const editor_model::TimelineClipFields& clip, int canvasHeight);

// The caption of a text clip for a W x H canvas: the box (with its padding) and the
// room its outline and shadow take, with its top-left corner on the canvas. None for
// an absent or empty text or a canvas of no size.
std::optional<TextPicture> textCIImage(const editor_model::TimelineClipFields& clip, QSize canvas);

// The builder's caption painter.
class CaptionPainter final : public TextPainter {
public:
    std::optional<TextPicture> paint(const editor_model::TimelineClip& clip, int width, int height) override {
        return textCIImage(*clip, QSize(width, height));
    }
};

}  // namespace kestrova::render
