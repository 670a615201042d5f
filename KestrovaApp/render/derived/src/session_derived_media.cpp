/*
 * Chooses what a build plays for image clips and reversed clips. Images become still sources whose
 * decode is queued at once. A reversed clip becomes its cached copy when there is one; otherwise
 * an export renders it and waits, while the preview gets an empty result and posts a render
 * request to the main thread. When that render succeeds, the preview is rebuilt and the next
 * lookup finds the copy.
 */
#include "render/derived/session_derived_media.hpp"

#include "editor_media/media_pool.hpp"
#include "editor_media/media_probes.hpp"
#include "mediakit/media_path.hpp"

#include <QSize>

#include <filesystem>

namespace kestrova::render {

SessionDerivedMedia::SessionDerivedMedia(std::shared_ptr<ReverseRenders::State> renders, StillCache& stills)
    : renders_(std::move(renders)), stills_(&stills) {}

void SessionDerivedMedia::attach(std::shared_ptr<ReverseRenders::State> renders) {
    // Builds may read the pointer on other threads while it is replaced. They work on the copy
    // renders() returns, so a build keeps the state it began with.
    std::lock_guard lock(mutex_);
    renders_ = std::move(renders);
}

std::shared_ptr<ReverseRenders::State> SessionDerivedMedia::renders() const {
    std::lock_guard lock(mutex_);
    return renders_;
}

std::optional<Source> SessionDerivedMedia::imageSource(const editor_model::TimelineClip&,
                                                       const editor_model::MediaItem& item, int width, int height,
                                                       bool) {
    const std::string path = editor_model::localPath(item.url);
    // An empty canvas or a path that fails the check gives no source at all, and nothing is queued
    // for it.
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
    const std::shared_ptr<ReverseRenders::State> state = renders();
    if (!state) {
        if (!forExport) return Result{std::nullopt};
        return ve_core::unexpected(DerivedMediaError{
            DerivedMediaErrorKind::RenderFailed,
            "Couldn't render the reversed copy of \u201c" + std::filesystem::path(path).filename().string() +
                "\u201d: the editor was closed"});
    }
    if (auto file = ReverseRenders::cachedIn(*state, key)) return Result{Source::file(file->path)};
    if (forExport) {
        auto rendered = ReverseRenders::renderForExportIn(state, *clip, item);
        if (!rendered.has_value()) {
            return ve_core::unexpected(DerivedMediaError{DerivedMediaErrorKind::RenderFailed, rendered.error()});
        }
        // Only the path goes into the source, so the file stays on disk through the cache or a
        // handle from folderHandle().
        return Result{Source::file(rendered->path)};
    }
    // The preview plays the clip forwards until the copy is ready; the start itself
    // happens on the main thread, where the render state changes.
    if (!ReverseRenders::failedIn(*state, key, path)) {
        std::weak_ptr<ReverseRenders::State> weak = state;
        editor_model::postToMain([weak, clip, item] {
            if (auto live = weak.lock()) ReverseRenders::startIn(*live, *clip, item);
        });
    }
    return Result{std::nullopt};
}

}  // namespace kestrova::render
