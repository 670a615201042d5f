#pragma once
#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrova::render {

// A premultiplied BGRA picture kept small: only the rectangle of its drawn
// (non-transparent) pixels is stored, row by row as runs of clear pixels, repeats of
// one colour and stretches of single pixels, the pixels as indexes into the
// picture's own colours. Captions are mostly empty space, a flat box and a few
// hundred edge shades, so this holds a fraction of the raw bytes and loses nothing.
class PackedPicture {
public:
    enum class RunKind : std::uint8_t { clear, fill, pixels };

    PackedPicture() = default;
    // Packs an image of any format (converted to premultiplied BGRA first).
    static PackedPicture pack(const QImage& image);

    bool isNull() const { return size_.isEmpty(); }
    // The whole picture's size, transparent margins included.
    QSize size() const { return size_; }
    int width() const { return size_.width(); }
    int height() const { return size_.height(); }
    // Where the stored pixels lie in the picture; empty when nothing is drawn.
    QRect drawn() const { return drawn_; }
    // The bytes held, for memory accounting.
    std::size_t byteSize() const;
    // The whole picture again, exactly as packed.
    QImage unpack() const;

    // Calls visit(kind, x, length, data) for each run of stored row y (0-based
    // within drawn()), x counted from drawn().left(). `data` holds one index for a
    // fill and `length` indexes for pixels; colourAt reads them.
    template <class Visit>
    void forEachRun(int y, Visit&& visit) const {
        const std::uint16_t* run = runs_.data() + rowRuns_[static_cast<std::size_t>(y)];
        const std::uint16_t* end = runs_.data() + rowRuns_[static_cast<std::size_t>(y) + 1];
        const std::uint8_t* data = indexes_.data() + rowIndexes_[static_cast<std::size_t>(y)];
        int x = 0;
        for (; run != end; ++run) {
            const auto kind = static_cast<RunKind>(*run >> kKindShift);
            const int length = *run & kLengthMask;
            visit(kind, x, length, data);
            if (kind == RunKind::fill) data += indexBytes_;
            if (kind == RunKind::pixels) data += static_cast<std::size_t>(length) * indexBytes_;
            x += length;
        }
    }

    // The premultiplied BGRA value (as a little-endian 32-bit word) of index i.
    std::uint32_t colourAt(const std::uint8_t* data, int i) const {
        switch (indexBytes_) {
            case 1: return palette_[data[i]];
            case 2: {
                std::uint16_t v;
                std::memcpy(&v, data + 2 * static_cast<std::ptrdiff_t>(i), 2);
                return palette_[v];
            }
            default: {
                std::uint32_t v;
                std::memcpy(&v, data + 4 * static_cast<std::ptrdiff_t>(i), 4);
                return v;
            }
        }
    }

private:
    static constexpr int kKindShift = 14;
    static constexpr int kLengthMask = (1 << kKindShift) - 1;

    QSize size_;
    QRect drawn_;
    // One or two bytes index palette_; four bytes are the colour itself (more
    // colours than two bytes can name).
    int indexBytes_ = 1;
    std::vector<std::uint32_t> palette_;
    std::vector<std::uint16_t> runs_;        // kind << 14 | length
    std::vector<std::uint8_t> indexes_;
    std::vector<std::uint32_t> rowRuns_;     // drawn().height() + 1 offsets into runs_
    std::vector<std::uint32_t> rowIndexes_;  // and into indexes_
};

}  // namespace kestrova::render
