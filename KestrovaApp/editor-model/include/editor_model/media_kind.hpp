#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrova::editor_model {

// Ordered as the media bin sorts kinds: video first.
enum class MediaKind { video, audio, image, text };

// Exactly the four lower-case words; anything else is no kind.
std::optional<MediaKind> mediaKindFromRaw(QStringView raw);
QString rawValue(MediaKind kind);

}  // namespace kestrova::editor_model
