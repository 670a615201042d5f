/*
 * Compares items by id, duration, waveform length and thumbnails only, so a new name goes
 * unnoticed.
 */
#include "editor_model/media_item.hpp"

namespace kestrova::editor_model {

bool operator==(const MediaItem& a, const MediaItem& b) {
    return a.id == b.id && a.duration == b.duration && a.waveform.size() == b.waveform.size() &&
           sameThumbnails(a.thumbs, b.thumbs);
}

}  // namespace kestrova::editor_model
