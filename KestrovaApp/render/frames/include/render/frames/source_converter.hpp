#pragma once
#include "render/frames/pixel_buffer.hpp"
#include "render/frames/source_frame.hpp"

#include "ve_core/expected.hpp"

#include <QRectF>
#include <QSizeF>

#include <string>
#include <string_view>
#include <vector>

struct SwsContext;

namespace kestrova::render {

enum class ConvertErrorKind {
    UnsupportedFormat,  // a pixel format the scaler cannot read
    BadFrame,           // no planes, or a size of 0 or beyond what the scaler takes
    ScalerFailed,       // the scaler refused the sizes or gave no rows
};

std::string_view display_text(ConvertErrorKind kind);

struct ConvertError {
    ConvertErrorKind kind = ConvertErrorKind::BadFrame;
    std::string detail;
};

// A picture converted for the renderer: premultiplied BGRA in a buffer it owns.
struct LayerImage {
    PixelBuffer buffer;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool opaque = true;  // every alpha is 255

    std::uint8_t* row(int y) const { return buffer.data() + static_cast<std::ptrdiff_t>(y) * stride; }
};

// A stretch of a decoded picture in its own (coded) pixels.
struct CodedRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Turns decoded pictures of any format the scaler reads into upright premultiplied
// BGRA at display aspect: a stretch of the source is cut and scaled in one pass, then
// turned. Keeps one scaler per format, size and colour set; not for several threads.
class SourceConverter {
public:
    SourceConverter() = default;
    SourceConverter(SourceConverter&&) noexcept;
    SourceConverter& operator=(SourceConverter&&) noexcept;
    SourceConverter(const SourceConverter&) = delete;
    SourceConverter& operator=(const SourceConverter&) = delete;
    ~SourceConverter();

    // The picture's size once its sample aspect and turn are applied.
    static ve_core::expected<QSizeF, ConvertError> uprightSize(const AVFrame& frame, SourceOrientation orientation);

    // The smallest stretch of whole coded pixels (on the chroma grid) that covers
    // `upright`, a rectangle in upright display units; none when it misses the picture.
    static ve_core::expected<CodedRect, ConvertError> codedRectFor(const AVFrame& frame,
                                                                   SourceOrientation orientation,
                                                                   const QRectF& upright);
    // Where a coded stretch lies in upright display units.
    static QRectF uprightRectOf(const AVFrame& frame, SourceOrientation orientation, const CodedRect& coded);

    // Converts `region` to an upright picture of `width` x `height` pixels in `out`.
    ve_core::expected<void, ConvertError> convert(const AVFrame& frame, SourceOrientation orientation,
                                                  const CodedRect& region, int width, int height, LayerImage& out);

    // The same for an opaque picture (no alpha in its format), written straight into
    // someone else's rows: `dst` holds `height` rows of `stride` bytes.
    ve_core::expected<void, ConvertError> convertInto(const AVFrame& frame, SourceOrientation orientation,
                                                      const CodedRect& region, int width, int height,
                                                      std::uint8_t* dst, int stride);

    // Whether the picture's format has no alpha, so a conversion is opaque.
    static bool opaqueFormat(const AVFrame& frame);

    // How many scalers were made (each new format, size or colour set makes one).
    int scalersMade() const { return made_; }

private:
    struct Cached {
        int format = -1;
        int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
        int colorspace = -1, range = -1;
        SwsContext* context = nullptr;
    };
    SwsContext* scalerFor(const AVFrame& frame, int srcW, int srcH, int dstW, int dstH);
    ve_core::expected<void, ConvertError> scale(const AVFrame& frame, SourceOrientation orientation,
                                                const CodedRect& region, int width, int height, std::uint8_t* dst,
                                                int stride);
    void freeAll();

    std::vector<Cached> cache_;
    LayerImage turned_;
    int made_ = 0;
};

}  // namespace kestrova::render
