#pragma once
// A still picture as a composition source: the file and the canvas size it is fitted
// to. Builds prefetch it; the preview asks without waiting, export waits.
#include "render/derived/still_cache.hpp"

#include "render/composition/source.hpp"

#include <QSize>

#include <memory>
#include <string>

namespace kestrova::render {

class StillSource {
public:
    StillSource(std::string path, QSize fit, StillCache& cache = StillCache::instance());
    // A source of kind still; anything else gives an empty path and draws nothing.
    explicit StillSource(const Source& source, StillCache& cache = StillCache::instance());

    const std::string& path() const { return path_; }
    QSize fit() const { return fit_; }
    Source source() const { return Source::still(path_, fit_.width(), fit_.height()); }

    void prefetch() const;
    std::shared_ptr<const StillPicture> tryPicture() const;
    std::shared_ptr<const StillPicture> picture() const;

private:
    std::string path_;
    QSize fit_;
    StillCache* cache_;
};

}  // namespace kestrova::render
