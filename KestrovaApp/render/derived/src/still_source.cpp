/*
 * Ties one path and fit size to a StillCache, which must outlive it, and passes each request on.
 */
#include "render/derived/still_source.hpp"

namespace kestrova::render {

StillSource::StillSource(std::string path, QSize fit, StillCache& cache)
    : path_(std::move(path)), fit_(fit), cache_(&cache) {}

// Any kind but a still leaves the path empty, so prefetch() does nothing and both lookups give
// null without reaching the cache.
StillSource::StillSource(const Source& source, StillCache& cache)
    : path_(source.kind == SourceKind::still ? source.path : std::string()),
      fit_(source.fitWidth, source.fitHeight),
      cache_(&cache) {}

void StillSource::prefetch() const {
    if (!path_.empty()) cache_->prefetch(path_, fit_);
}

std::shared_ptr<const StillPicture> StillSource::tryPicture() const {
    return path_.empty() ? nullptr : cache_->tryPicture(path_, fit_);
}

std::shared_ptr<const StillPicture> StillSource::picture() const {
    return path_.empty() ? nullptr : cache_->picture(path_, fit_);
}

}  // namespace kestrova::render
