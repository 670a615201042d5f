/*
 * Converts media kinds to and from lowercase names; matching is exact, so "Video" gives nullopt.
 */
#include "editor_model/media_kind.hpp"

namespace kestrova::editor_model {

std::optional<MediaKind> mediaKindFromRaw(QStringView raw) {
    if (raw == u"video") return MediaKind::video;
    if (raw == u"audio") return MediaKind::audio;
    if (raw == u"image") return MediaKind::image;
    if (raw == u"text") return MediaKind::text;
    return std::nullopt;
}

QString rawValue(MediaKind kind) {
    switch (kind) {
        case MediaKind::video: return QStringLiteral("video");
        case MediaKind::audio: return QStringLiteral("audio");
        case MediaKind::image: return QStringLiteral("image");
        case MediaKind::text: return QStringLiteral("text");
    }
    // Reached only for a value that none of the cases names; the result is a null string.
    return {};
}

}  // namespace kestrova::editor_model
