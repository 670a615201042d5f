#pragma once
// Still images, turned upright by their orientation tag.
#include "mediakit/media_error.hpp"

#include <QImage>
#include <QSize>

#include <string>

namespace kestrova::mediakit {

struct ImageFile {
    // The bin and the timeline draw images small, so a picture larger than the
    // bounds is decoded scaled down to fit them (aspect kept).
    static constexpr int default_bound = 1280;
    static MediaResult<QImage> read(const std::string& path, QSize bounds = {default_bound, default_bound});
};

}  // namespace kestrova::mediakit
