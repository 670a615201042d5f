#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class QImage;

namespace kestrova::editor_model {

// Images are made by the media kit; this library only passes their handles around,
// so it needs no GUI module.
using ImageHandle = std::shared_ptr<const QImage>;

// Thumbnails in time order, a handle to one immutable list of image handles.
class ThumbStrip {
public:
    ThumbStrip() = default;
    explicit ThumbStrip(std::vector<ImageHandle> images);

    std::size_t size() const { return images_ ? images_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::vector<ImageHandle>& images() const;
    // The first image's handle, null when there is none.
    const ImageHandle& first() const;
    const void* identity() const { return images_.get(); }

private:
    std::shared_ptr<const std::vector<ImageHandle>> images_;
};

// Same count and the very same first image object (two empty strips match).
bool sameThumbnails(const ThumbStrip& a, const ThumbStrip& b);

}  // namespace kestrova::editor_model
