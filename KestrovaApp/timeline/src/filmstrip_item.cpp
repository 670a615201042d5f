/*
 * Shows a clip's video frames as a row of tiles, painting just the part of the clip that meets the
 * visible window. A changed parameter goes through changed() to a polish, where updatePolish()
 * asks the frame cache for the clip's frames and schedules a paint. Frames arrive later and bump
 * the cache's version, which repaints the strip with whatever is held by then. paintStrip() does
 * the drawing from its arguments alone, without an item.
 */
#include "timeline/filmstrip_item.hpp"

#include "timeline/filmstrip_tiles.hpp"

#include <QPainter>

#include <cmath>

namespace kestrova::timeline {
namespace {

// Whole pixels, at least 1. Requests and lookups both use this value, since the height is part of
// the frame key and a different rounding would miss.
int rowHeight(double height) { return std::max(1, static_cast<int>(std::lround(std::isfinite(height) ? height : 1))); }

}  // namespace

FilmstripItem::FilmstripItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setCache(nullptr);
}

// The old link is cut first, or a replaced cache would go on repainting this item. Null is a valid
// argument, as the constructor passes it; cache() then has to supply the cache to connect to.
void FilmstripItem::setCache(FrameCache* cache) {
    disconnect(versionLink_);
    cache_ = cache;
    versionLink_ = connect(&this->cache(), &FrameCache::versionChanged, this, [this] {
        if (visiblePart(p_.clipX, p_.clipWidth, p_.visMinX, p_.visMaxX).drawn()) update();
    });
    changed();
}

void FilmstripItem::setSource(const QString& v) {
    if (p_.path == v) return;
    p_.path = v;
    changed();
}

void FilmstripItem::setReverse(bool v) {
    if (p_.reverse == v) return;
    p_.reverse = v;
    changed();
}

void FilmstripItem::set(double& field, double v) {
    if (field == v || !std::isfinite(v)) return;
    field = v;
    changed();
}

// For the fields that place the clip and the window. While scrolling, many steps leave the visible
// part as it was, for instance with the clip wholly in view; the field is then stored without a
// signal or a polish.
void FilmstripItem::setWindow(double& field, double v) {
    if (field == v || !std::isfinite(v)) return;
    const auto before = visiblePart(p_.clipX, p_.clipWidth, p_.visMinX, p_.visMaxX);
    field = v;
    const auto after = visiblePart(p_.clipX, p_.clipWidth, p_.visMinX, p_.visMaxX);
    if (before.start != after.start || before.end != after.end) changed();
}

void FilmstripItem::changed() {
    emit paramsChanged();
    polish();
}

double FilmstripItem::visibleStart() const { return visiblePart(p_.clipX, p_.clipWidth, p_.visMinX, p_.visMaxX).start; }

double FilmstripItem::visibleWidth() const {
    const auto part = visiblePart(p_.clipX, p_.clipWidth, p_.visMinX, p_.visMaxX);
    return part.drawn() ? part.width() : 0;
}

// Polishing runs once before the next frame however often polish() was called, so a burst of
// setter calls leads to one request.
void FilmstripItem::updatePolish() {
    // Generation starts only for a clip that shows; the cache drops repeats.
    if (visiblePart(p_.clipX, p_.clipWidth, p_.visMinX, p_.visMaxX).drawn()) {
        cache().ensureAll(p_.path, p_.sourceIn, p_.span, rowHeight(p_.height));
    }
    update();
}

void FilmstripItem::paint(QPainter* painter) { paintStrip(*painter, cache(), p_); }

// Looks at the tile's own half second first, then outward up to 6 seconds either way, so a tile
// can borrow a near frame until its own arrives. The pointer belongs to the cache and must be used
// before the cache changes.
const QImage* FilmstripItem::tileFrame(FrameCache& cache, const QString& path, double t, int h) {
    for (double offset : neighbourOffsets()) {
        if (const QImage* image = cache.image(frameKey(path, t + offset, h))) return image;
    }
    return nullptr;
}

// The shape comes from the frame at the clip's in point. Until that one is held 16:9 stands in, so
// a row 36 high starts with tiles 64 wide and may be laid out anew later.
double FilmstripItem::tileWidthFor(FrameCache& cache, const FilmstripParams& p) {
    const int h = rowHeight(p.height);
    double aspect = 16.0 / 9.0;
    if (const QImage* first = cache.image(frameKey(p.path, p.sourceIn, h))) {
        aspect = static_cast<double>(first->width()) / std::max(1, first->height());
    }
    return tileWidth(aspect, p.height);
}

int FilmstripItem::paintStrip(QPainter& painter, FrameCache& cache, const FilmstripParams& p) {
    const auto part = visiblePart(p.clipX, p.clipWidth, p.visMinX, p.visMaxX);
    if (!part.drawn() || p.path.isEmpty()) return 0;
    const int h = rowHeight(p.height);
    const double tile = tileWidthFor(cache, p);
    const TileRange tiles = visibleTiles(part, tile);
    int drawn = 0;
    for (long long i = tiles.first; i <= tiles.last; ++i) {
        const double t = tileSourceTime(i, tile, p.sourceIn, p.span, p.clipWidth, p.reverse);
        const QImage* frame = tileFrame(cache, p.path, t, h);
        // A tile with no frame nearby stays unpainted and is left out of the returned count.
        if (!frame) continue;
        // Tiles sit at fixed multiples of the tile width within the clip, shifted by the visible
        // start, so scrolling does not change which moment a tile shows. The extra half point
        // overlaps the next tile and covers seams at fractional positions.
        painter.drawImage(QRectF(static_cast<double>(i) * tile - part.start, 0, tile + 0.5, p.height), *frame);
        ++drawn;
    }
    return drawn;
}

}  // namespace kestrova::timeline
