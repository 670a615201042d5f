/*
 * Packs a mostly transparent picture into short runs and expands it again. pack finds the box of
 * drawn pixels, splits each of its rows into clear, fill and pixels runs while collecting their
 * colours, then replaces the colours by palette indexes if there are few enough. Both row tables
 * get one entry more than there are rows, so row y spans entries y to y + 1. unpack walks the same
 * runs back into an image of the full size.
 */
#include "render/composition/packed_picture.hpp"

#include <algorithm>
#include <unordered_map>

namespace kestrova::render {
namespace {

// Shorter repeats cost less as single pixels than as a run of their own.
constexpr int kMinFill = 4;

const std::uint32_t* row(const QImage& image, int y) {
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
}

// The smallest box around pixels that are not zero, which in premultiplied form means fully
// transparent. An all-clear picture gives an empty box with height 0, so pack then stores no runs.
QRect drawnBounds(const QImage& image) {
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint32_t* p = row(image, y);
        int first = 0;
        while (first < image.width() && p[first] == 0) ++first;
        // Skipping blank rows also guarantees that the backward scan below meets a drawn pixel
        // before it leaves the row.
        if (first == image.width()) continue;
        int last = image.width() - 1;
        while (p[last] == 0) --last;
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (bottom < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

PackedPicture PackedPicture::pack(const QImage& source) {
    PackedPicture out;
    if (source.isNull()) return out;
    const QImage image = source.format() == QImage::Format_ARGB32_Premultiplied
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.size_ = image.size();
    out.drawn_ = drawnBounds(image);
    const int w = out.drawn_.width(), h = out.drawn_.height();
    out.rowRuns_.reserve(static_cast<std::size_t>(h) + 1);
    out.rowIndexes_.reserve(static_cast<std::size_t>(h) + 1);

    // First the runs with the colours themselves; indexes once the palette is known.
    std::vector<std::uint32_t> colours;
    // Counts of colours before each row, turned into byte offsets once the index width is known.
    std::vector<std::uint32_t> rowColours;
    rowColours.reserve(static_cast<std::size_t>(h) + 1);
    // Kind and length share 16 bits, so a length must not exceed kLengthMask; the scans below stop
    // there and a longer stretch becomes several runs.
    auto push = [&](RunKind kind, int length) {
        out.runs_.push_back(static_cast<std::uint16_t>((static_cast<int>(kind) << kKindShift) | length));
    };
    for (int y = 0; y < h; ++y) {
        out.rowRuns_.push_back(static_cast<std::uint32_t>(out.runs_.size()));
        rowColours.push_back(static_cast<std::uint32_t>(colours.size()));
        const std::uint32_t* p = row(image, out.drawn_.top() + y) + out.drawn_.left();
        // Clear pixels at the end of a row get no run, so a reader must take whatever follows the
        // last run as clear.
        int end = w;
        while (end > 0 && p[end - 1] == 0) --end;
        int x = 0;
        // For example, A A A A A B C 0 0 D becomes fill 5, pixels 2, clear 2, pixels 1, and stores
        // the colours A, B, C, D: a fill adds one colour, a clear run none.
        while (x < end) {
            int n = 1;
            while (x + n < end && p[x + n] == p[x] && n < kLengthMask) ++n;
            if (p[x] == 0) {
                push(RunKind::clear, n);
                x += n;
                continue;
            }
            if (n >= kMinFill) {
                push(RunKind::fill, n);
                colours.push_back(p[x]);
                x += n;
                continue;
            }
            // Single pixels up to the next clear pixel or the next long repeat.
            int m = 0;
            while (x + m < end && m < kLengthMask && p[x + m] != 0) {
                int same = 1;
                while (same < kMinFill && x + m + same < end && p[x + m + same] == p[x + m]) ++same;
                if (same >= kMinFill) break;
                ++m;
            }
            // A run of at least one pixel makes x advance, without which this loop would not end.
            m = std::max(m, 1);
            push(RunKind::pixels, m);
            colours.insert(colours.end(), p + x, p + x + m);
            x += m;
        }
    }
    out.rowRuns_.push_back(static_cast<std::uint32_t>(out.runs_.size()));
    rowColours.push_back(static_cast<std::uint32_t>(colours.size()));

    std::unordered_map<std::uint32_t, std::uint32_t> index;
    for (std::uint32_t c : colours) {
        // Past 65536 colours two bytes no longer suffice, so counting further is pointless; the
        // map is then incomplete and goes unused.
        if (index.size() > 65536) break;
        // The size is read before the insertion, so new colours are numbered 0, 1, 2 and so on,
        // and a repeated one keeps its number.
        index.try_emplace(c, static_cast<std::uint32_t>(index.size()));
    }
    // 256 colours still fit one byte, 300 take two; at width 4 the colour itself is stored and the
    // palette stays empty.
    out.indexBytes_ = index.size() <= 256 ? 1 : index.size() <= 65536 ? 2 : 4;
    if (out.indexBytes_ < 4) {
        out.palette_.resize(index.size());
        for (const auto& [colour, i] : index) out.palette_[i] = colour;
    }
    out.indexes_.resize(colours.size() * static_cast<std::size_t>(out.indexBytes_));
    std::uint8_t* to = out.indexes_.data();
    for (std::uint32_t c : colours) {
        if (out.indexBytes_ == 4) {
            std::memcpy(to, &c, 4);
        } else {
            const std::uint32_t i = index.find(c)->second;
            if (out.indexBytes_ == 1) {
                *to = static_cast<std::uint8_t>(i);
            } else {
                const auto v = static_cast<std::uint16_t>(i);
                // memcpy because the byte buffer promises no alignment for wider values.
                std::memcpy(to, &v, 2);
            }
        }
        to += out.indexBytes_;
    }
    // From colours to bytes: a row starting at colour 10 with 2-byte indexes starts at byte 20.
    for (std::uint32_t r : rowColours) out.rowIndexes_.push_back(r * static_cast<std::uint32_t>(out.indexBytes_));
    out.runs_.shrink_to_fit();
    return out;
}

std::size_t PackedPicture::byteSize() const {
    // Counts capacity, not size, because that is what the vectors hold in memory.
    return sizeof(*this) + palette_.capacity() * sizeof(std::uint32_t) + runs_.capacity() * sizeof(std::uint16_t) +
           indexes_.capacity() + (rowRuns_.capacity() + rowIndexes_.capacity()) * sizeof(std::uint32_t);
}

QImage PackedPicture::unpack() const {
    if (isNull()) return {};
    QImage image(size_, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    // A new QImage has undefined contents, and clear runs, row ends and the area outside the box
    // are never written below.
    image.fill(Qt::transparent);
    for (int y = 0; y < drawn_.height(); ++y) {
        auto* p = reinterpret_cast<std::uint32_t*>(image.scanLine(drawn_.top() + y)) + drawn_.left();
        forEachRun(y, [&](RunKind kind, int x, int length, const std::uint8_t* data) {
            if (kind == RunKind::fill) std::fill_n(p + x, length, colourAt(data, 0));
            if (kind == RunKind::pixels) {
                for (int i = 0; i < length; ++i) p[x + i] = colourAt(data, i);
            }
        });
    }
    return image;
}

}  // namespace kestrova::render
