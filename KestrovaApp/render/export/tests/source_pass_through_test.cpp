/*
 * Tests when a decoded frame may go to the export as it is, without being drawn.
 * passesSourceThrough judges the composition, the instruction, a time, the frame and the canvas
 * together, while hasExportColours judges the frame alone. The tests are tables of cases: OneClip
 * and picture() supply a composition and a frame that qualify, and a case alters them and states
 * the expected answer. Both are made anew for each case, so no change carries over.
 */
#include "render/export/source_pass_through.hpp"

#include "editor_model/media_item.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <QUuid>

#include <functional>
#include <memory>

namespace kestrova::render {
namespace {

using editor_model::MediaItem;
using editor_model::MediaKind;
using editor_model::TimelineClip;
using editor_model::TimelineClipFields;

// av_frame_free also nulls the pointer whose address it gets; here that is the parameter, a copy.
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

// Size and format must be set before av_frame_get_buffer, which allocates the planes from them.
// The pixels are left unset, so the tests may rest only on the frame's properties.
Frame picture(int w, int h, AVPixelFormat format = AV_PIX_FMT_YUV420P, AVColorSpace space = AVCOL_SPC_BT709,
              AVColorRange range = AVCOL_RANGE_MPEG) {
    Frame f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = format;
    f->colorspace = space;
    f->color_range = range;
    f->sample_aspect_ratio = AVRational{1, 1};
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    return f;
}

// One untouched video clip that lasts the whole ten seconds of its instruction.
struct OneClip {
    VideoComposition composition;
    CompInstruction instruction;

    OneClip(int w, int h) {
        composition.renderWidth = w;
        composition.renderHeight = h;
        MediaItem m;
        m.id = QUuid::createUuid();
        m.kind = MediaKind::video;
        m.duration = 10;
        CompClip c{TimelineClip::placed(m, 0, 0, 10, std::nullopt), 1, 0, 10, 0, false, 0};
        instruction.start = 0;
        instruction.end = 10;
        instruction.clips.push_back(c);
    }
    TimelineClipFields& fields() { return instruction.clips.front().clip.edit(); }
    // Reads the render size when called, so a case that alters the composition alters the canvas
    // too. The scale is passed beside the size and does not change it.
    Canvas canvas(double scale = 1) const { return Canvas{composition.renderWidth, composition.renderHeight, scale}; }
};

// Each case is asked at 1 s, which decides the timed ones: a 2 s fade is halfway and a 0.5 s fade
// is over, a caption from 0.5 s to 2 s is showing and one from 5 s to 6 s is not.
TEST(SourcePassThrough, OnlyAnUntouchedPictureAtTheOutputSizeGoesStraight) {
    struct Case {
        const char* name;
        std::function<void(OneClip&)> change;
        bool straight;
    };
    // A rotation of 360 leaves the picture upright and must pass, so comparing the angle with zero
    // is not enough. A scale of -1 keeps the size but mirrors the picture, so it must not pass.
    const Case cases[] = {
        {"neutral clip", [](OneClip&) {}, true},
        {"opacity", [](OneClip& o) { o.fields().opacity = 0.5; }, false},
        {"brightness", [](OneClip& o) { o.fields().brightness = 0.1; }, false},
        {"blur", [](OneClip& o) { o.fields().blur = 2; }, false},
        {"grayscale", [](OneClip& o) { o.fields().grayscale = 1; }, false},
        {"zoom", [](OneClip& o) { o.fields().scale = 1.1; }, false},
        {"mirror", [](OneClip& o) { o.fields().scale = -1; }, false},
        {"moved", [](OneClip& o) { o.fields().tPosX = 0.01; }, false},
        {"turned", [](OneClip& o) { o.fields().rotation = 90; }, false},
        {"a full turn", [](OneClip& o) { o.fields().rotation = 360; }, true},
        {"cropped", [](OneClip& o) { o.fields().cropLeft = 0.1; }, false},
        {"fading in at t",
         [](OneClip& o) {
             o.fields().transInKind = QStringLiteral("fade");
             o.fields().transInDur = 2;
         },
         false},
        {"a fade already over at t",
         [](OneClip& o) {
             o.fields().transInKind = QStringLiteral("fade");
             o.fields().transInDur = 0.5;
         },
         true},
        {"dissolving in at t", [](OneClip& o) { o.instruction.clips.front().dissolveDur = 2; }, false},
        {"a caption showing",
         [](OneClip& o) {
             QImage text(40, 20, QImage::Format_ARGB32_Premultiplied);
             text.fill(Qt::white);
             o.composition.texts.push_back(TextOverlay{0.5, 2, TextPicture{text, QPoint(10, 10)}});
         },
         false},
        {"a caption later", [](OneClip& o) {
             QImage text(40, 20, QImage::Format_ARGB32_Premultiplied);
             text.fill(Qt::transparent);
             o.composition.texts.push_back(TextOverlay{5, 6, TextPicture{text, QPoint(10, 10)}});
         },
         true},
        {"a second clip", [](OneClip& o) { o.instruction.clips.push_back(o.instruction.clips.front()); }, false},
        {"a clip without material", [](OneClip& o) { o.instruction.clips.front().trackID = 0; }, false},
        {"a canvas of another shape", [](OneClip& o) { o.composition.renderWidth = 1920; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip o(1280, 720);
        c.change(o);
        const Frame f = picture(1280, 720);
        EXPECT_EQ(passesSourceThrough(o.composition, o.instruction, 1.0, SourceFrame{f.get(), {}}, o.canvas()),
                  c.straight);
    }
}

// Shape decides, not size: 1920x1080 and 640x360 are 16:9 like the 1280x720 canvas. Pixel aspect
// is part of the shape: 960 pixels at 4:3 are as wide as 960 * 4 / 3 = 1280 square ones and fit,
// while 1280 come to about 1707 and do not.
TEST(SourcePassThrough, TheWholeUprightPictureMustFillTheCanvas) {
    struct Case {
        const char* name;
        int width;
        int height;
        AVRational aspect;
        SourceOrientation orientation;
        double scale;  // the canvas drawn at this scale
        bool straight;
    };
    // A half turn or a mirroring keeps the shape, yet the stored picture is not the one to be
    // shown, so these cases fail.
    const Case cases[] = {
        {"the canvas size", 1280, 720, {1, 1}, {}, 1, true},
        {"larger, same shape", 1920, 1080, {1, 1}, {}, 1, true},
        {"smaller, same shape", 640, 360, {1, 1}, {}, 1, true},
        {"drawn at half size", 1920, 1080, {1, 1}, {}, 0.5, true},
        {"narrower", 960, 720, {1, 1}, {}, 1, false},
        {"wide pixels", 1280, 720, {4, 3}, {}, 1, false},
        {"wide pixels making it fit", 960, 720, {4, 3}, {}, 1, true},
        {"turned half round", 1280, 720, {1, 1}, {180, false}, 1, false},
        {"mirrored", 1280, 720, {1, 1}, {0, true}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneClip o(1280, 720);
        const Frame f = picture(c.width, c.height);
        f->sample_aspect_ratio = c.aspect;
        EXPECT_EQ(passesSourceThrough(o.composition, o.instruction, 1, SourceFrame{f.get(), c.orientation},
                                      o.canvas(c.scale)),
                  c.straight);
    }
    OneClip o(1280, 720);
    // A missing frame gives false and must not be dereferenced.
    EXPECT_FALSE(passesSourceThrough(o.composition, o.instruction, 1, SourceFrame{nullptr, {}}, o.canvas()));
}

TEST(SourcePassThrough, ColoursMustBeTheFilesOwn) {
    struct Case {
        const char* name;
        int height;
        AVPixelFormat format;
        AVColorSpace space;
        AVColorRange range;
        bool straight;
    };
    // With no colour space given, 720 lines read as BT.709 and pass, while 480 read as BT.601 and
    // do not. A missing range passes as limited, except with YUVJ420P, whose format itself means
    // full range. Chroma layout and bit depth may vary, as 4:2:2 10-bit and NV12 show, but alpha,
    // RGB and grey are refused.
    const Case cases[] = {
        {"BT.709 limited", 720, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true},
        {"untagged range", 720, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED, true},
        {"untagged HD", 720, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, true},
        {"untagged SD reads as BT.601", 480, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, false},
        {"BT.601", 720, AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, false},
        {"full range", 720, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, false},
        {"full-range format", 720, AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED, false},
        {"4:2:2 10-bit", 720, AV_PIX_FMT_YUV422P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true},
        {"semi-planar", 720, AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true},
        {"with alpha", 720, AV_PIX_FMT_YUVA420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
        {"RGB", 720, AV_PIX_FMT_BGRA, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG, false},
        {"grey", 720, AV_PIX_FMT_GRAY8, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The width stays 1280 throughout, so the height alone separates untagged HD from untagged
        // SD.
        const Frame f = picture(1280, c.height, c.format, c.space, c.range);
        EXPECT_EQ(hasExportColours(*f), c.straight);
    }
}

}  // namespace
}  // namespace kestrova::render
