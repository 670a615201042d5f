#pragma once
// What a media tile writes over its poster, and the symbol of a kind.
#include "editor_model/media_item.hpp"
#include "editor_model/media_kind.hpp"

#include <QString>

#include <optional>

namespace kestrova::timeline {

// "m:ss" of the duration rounded to whole seconds, halves away from zero;
// minutes are not capped (3725 s reads "62:05"). Saturates at the largest
// 64-bit count of seconds; a value that is not a number reads "0:00".
QString durationLabel(double seconds);

// "IMAGE" for an image; the duration label for anything else that lasts longer
// than 0 s; nothing otherwise (a file still being probed).
std::optional<QString> badgeFor(const editor_model::MediaItem& item);

// "film", "photo", "textformat" or "waveform".
QString kindSymbol(editor_model::MediaKind kind);

}  // namespace kestrova::timeline
