#pragma once
// What a build of one editor session places for image and reversed clips: every
// readable image as a still (prefetched at once, nothing left out, nothing rebuilt
// for it), and a reversed clip as its cached copy; without one the preview starts a
// background render and plays the clip forwards, and export renders it inline.
#include "render/builder/derived_media.hpp"
#include "render/derived/reverse_renders.hpp"
#include "render/derived/still_cache.hpp"

#include <memory>
#include <mutex>

namespace kestrova::render {

class SessionDerivedMedia final : public DerivedMedia {
public:
    // Without renders, reversed clips play forwards in the preview and fail an export.
    explicit SessionDerivedMedia(std::shared_ptr<ReverseRenders::State> renders,
                                 StillCache& stills = StillCache::instance());

    // Hands the renders over once the session exists (builders are made before it).
    void attach(std::shared_ptr<ReverseRenders::State> renders);

    std::optional<Source> imageSource(const editor_model::TimelineClip& clip, const editor_model::MediaItem& item,
                                      int width, int height, bool forExport) override;

    ve_core::expected<std::optional<Source>, DerivedMediaError> reversedSource(const editor_model::TimelineClip& clip,
                                                                               const editor_model::MediaItem& item,
                                                                               bool forExport) override;

private:
    std::shared_ptr<ReverseRenders::State> renders() const;

    mutable std::mutex mutex_;
    std::shared_ptr<ReverseRenders::State> renders_;
    StillCache* stills_;
};

}  // namespace kestrova::render
