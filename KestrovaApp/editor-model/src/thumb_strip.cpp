/*
 * Holds images in one shared constant list, so copying a strip copies no images.
 */
#include "editor_model/thumb_strip.hpp"

namespace kestrova::editor_model {

namespace {
const std::vector<ImageHandle>& noImages() {
    // Static, so the returned reference stays valid for strips without images.
    static const std::vector<ImageHandle> none;
    return none;
}
const ImageHandle& noImage() {
    static const ImageHandle none;
    return none;
}
}  // namespace

ThumbStrip::ThumbStrip(std::vector<ImageHandle> images) {
    if (!images.empty()) {
        images_ = std::make_shared<const std::vector<ImageHandle>>(std::move(images));
    }
}

const std::vector<ImageHandle>& ThumbStrip::images() const { return images_ ? *images_ : noImages(); }

const ImageHandle& ThumbStrip::first() const { return empty() ? noImage() : images_->front(); }

bool sameThumbnails(const ThumbStrip& a, const ThumbStrip& b) {
    // Looks only at the count and the first image's pointer; differences in later images are not
    // seen.
    return a.size() == b.size() && a.first().get() == b.first().get();
}

}  // namespace kestrova::editor_model
