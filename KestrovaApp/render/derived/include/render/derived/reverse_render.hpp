#pragma once
// One reversed copy of a source range: the range's frames written last first from
// time 0 as H.264 in a QuickTime file, upright, without sound.
#include "render/derived/render_folder.hpp"

#include "editor_model/timeline_clip.hpp"
#include "mediakit/media_error.hpp"
#include "ve_core/expected.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::render {

// mediaId as an upper-case UUID, "|", sourceIn with three decimals, "|",
// duration x speed with three decimals. Clips sharing media, in-point and consumed
// length share one copy, wherever they lie on the timeline.
std::string reverseKey(const editor_model::TimelineClipFields& clip);
std::string reverseKey(const QUuid& mediaId, double sourceIn, double consumed);

enum class ReverseRenderErrorKind {
    Source,     // the source could not be read, or the copy not written (see `media`)
    NoFolder,   // no private folder to write into
    Cancelled,  // the session that asked went away
};

struct ReverseRenderError {
    ReverseRenderErrorKind kind = ReverseRenderErrorKind::Source;
    mediakit::MediaError media{mediakit::MediaErrorKind::CannotDecode};
    std::string_view text() const;
};

struct ReverseRenderOptions {
    std::int64_t budgetBytes = 256LL * 1024 * 1024;  // frames held at once
    const std::atomic<bool>* cancel = nullptr;         // read between frames
    int encoderThreads = 2;
};

// The settings every reversed copy is written with.
inline constexpr int reversedCrf = 16;
inline constexpr const char* reversedPreset = "veryfast";

// Renders the reversed copy of [sourceIn, sourceIn + L) of `sourcePath` (L by the
// range rule) into `target`. None when the range holds no frame (nothing written).
// A failed or cancelled render leaves no file.
ve_core::expected<std::optional<std::string>, ReverseRenderError> renderReversedFile(
    const std::string& sourcePath, double sourceIn, double consumed, const std::string& target,
    const ReverseRenderOptions& options = {});

}  // namespace kestrova::render
