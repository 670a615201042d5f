/*
 * Decides whether a decoded source frame can stand for the finished picture at time t without
 * being rendered. passesSourceThrough looks for anything that would change the picture: another
 * clip, a turn, unsuitable colours, a caption, an effect, a fade, a dissolve or a placement that
 * does not fill the output. hasExportColours does the colour part from the frame's format and tags
 * alone. One failed test is enough to answer false.
 */
#include "render/export/source_pass_through.hpp"

#include "render/frames/frame_looks.hpp"
#include "render/frames/source_converter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>

namespace kestrova::render {

bool hasExportColours(const AVFrame& frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // Grey formats have one component and formats with alpha have two or four, so the count drops
    // them before the flags are read.
    if (desc == nullptr || desc->nb_components != 3) return false;
    constexpr auto notPlainYuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_ALPHA |
                                 AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT;
    if ((desc->flags & notPlainYuv) != 0) return false;
    // The full-range formats carry their range in their name, not in the tag.
    switch (static_cast<AVPixelFormat>(frame.format)) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return false;
    default: break;
    }
    if (frame.color_range == AVCOL_RANGE_JPEG) return false;
    // The renderer takes an untagged picture of 720 lines or more as BT.709.
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return true;
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED: return frame.height >= 720;
    default: return false;
    }
}

bool passesSourceThrough(const VideoComposition& composition, const CompInstruction& instruction, double t,
                         const SourceFrame& source, const Canvas& canvas) {
    if (instruction.clips.size() != 1 || source.frame == nullptr) return false;
    const CompClip& only = instruction.clips.front();
    if (only.trackID == 0) return false;
    const AVFrame& frame = *source.frame;
    if (source.orientation.rotationCw != 0 || source.orientation.mirrored) return false;
    if (!hasExportColours(frame)) return false;
    for (const TextOverlay& text : composition.texts) {
        // The span is half open: a caption ending exactly at t no longer counts. One with nothing
        // drawn does not count at any time.
        if (text.start <= t && t < text.end && !text.picture.pixels.drawn().isEmpty()) return false;
    }

    const auto& clip = *only.clip;
    if (colourNeeded(clip) || blurNeeded(clip)) return false;
    if (fadeFactor(clip, t, only.start, only.end) < 1) return false;
    if (only.dissolveDur > 0.001 && std::isfinite(only.dissolveDur) && t < only.start + only.dissolveDur) return false;

    auto extent = SourceConverter::uprightSize(frame, source.orientation);
    if (!extent.has_value()) return false;
    const Placement p = ciPlace(*extent, clip, canvas);
    // Writing the scale test as a negation also turns away NaN.
    if (!p.visible || p.opacity < 1 || p.rotation != 0 || !(p.scale > 0)) return false;
    if (p.crop != QRectF(QPointF(0, 0), *extent)) return false;
    // The picture's edges on the output's, rounded as the renderer rounds them.
    const double halfW = extent->width() / 2 * p.scale;
    const double halfH = extent->height() / 2 * p.scale;
    // Scaling alone does not rule a frame out. A 1280 x 720 picture centred at (960, 540) with
    // scale 1.5 spans 0 to 1920 and 0 to 1080, so it fills a 1920 x 1080 output.
    return std::lround(p.centre.x() - halfW) == 0 && std::lround(p.centre.x() + halfW) == canvas.outputWidth() &&
           std::lround(p.centre.y() - halfH) == 0 && std::lround(p.centre.y() + halfH) == canvas.outputHeight();
}

}  // namespace kestrova::render
