#include "render/derived/session_derived_media.hpp"

#include "editor_media/media_pool.hpp"
#include "editor_media/media_probes.hpp"
#include "mediakit/media_path.hpp"

#include <QSize>

#include <filesystem>

namespace kestrova::render {

SessionDerivedMedia::SessionDerivedMedia(std::shared_ptr<ReverseRenders::State> renders, StillCache& stills)
    : renders_(std::move(renders)), stills_(&stills) {}

std::optional<Source> SessionDerivedMedia::imageSource(const editor_model::TimelineClip&,
                                                       const editor_model::MediaItem& item, int width, int height,
                                                       bool) {
    const std::string path = editor_model::localPath(item.url);
    if (width <= 0 || height <= 0 || !mediakit::check_media_path(path).has_value()) return std::nullopt;
    // A file that passes the check but does not decode still gets its segment: it
    // draws nothing, and the clip stays as it is.
    stills_->prefetch(path, QSize(width, height));
    return Source::still(path, width, height);
}

ve_core::expected<std::optional<Source>, DerivedMediaError> SessionDerivedMedia::reversedSource(
    const editor_model::TimelineClip& clip, const editor_model::MediaItem& item, bool forExport) {
    using Result = ve_core::expected<std::optional<Source>, DerivedMediaError>;
    const std::string key = reverseKey(*clip);
    const std::string path = editor_model::localPath(item.url);
    if (!renders_) {
        if (!forExport) return Result{std::nullopt};
        return ve_core::unexpected(DerivedMediaError{
            DerivedMediaErrorKind::RenderFailed,
            "Couldn't render the reversed copy of \u201c" + std::filesystem::path(path).filename().string() +
                "\u201d: the editor was closed"});
    }
    if (auto file = ReverseRenders::cachedIn(*renders_, key)) return Result{Source::file(file->path)};
    if (forExport) {
        auto rendered = ReverseRenders::renderForExportIn(renders_, *clip, item);
        if (!rendered.has_value()) {
            return ve_core::unexpected(DerivedMediaError{DerivedMediaErrorKind::RenderFailed, rendered.error()});
        }
        return Result{Source::file(rendered->path)};
    }
    // The preview plays the clip forwards until the copy is ready; the start itself
    // happens on the main thread, where the render state changes.
    if (!ReverseRenders::failedIn(*renders_, key, path)) {
        std::weak_ptr<ReverseRenders::State> weak = renders_;
        editor_model::postToMain([weak, clip, item] {
            if (auto state = weak.lock()) ReverseRenders::startIn(*state, *clip, item);
        });
    }
    return Result{std::nullopt};
}

}  // namespace kestrova::render
