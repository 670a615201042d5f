#pragma once
#include "render/composition/source.hpp"

#include "editor_model/media_item.hpp"
#include "editor_model/timeline_clip.hpp"
#include "ve_core/expected.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::render {

enum class DerivedMediaErrorKind {
    RenderFailed,
};

std::string_view display_text(DerivedMediaErrorKind kind);

struct DerivedMediaError {
    DerivedMediaErrorKind kind = DerivedMediaErrorKind::RenderFailed;
    std::string message;  // "Couldn't render …", shown to the user as it stands
};

// Media made from a clip's own media: pictures of image clips and reversed renders.
// Called from build workers.
class DerivedMedia {
public:
    virtual ~DerivedMedia() = default;

    // What an image clip shows on a W x H canvas, or none (the clip is left out).
    virtual std::optional<Source> imageSource(const editor_model::TimelineClip& clip,
                                              const editor_model::MediaItem& item, int width,
                                              int height, bool forExport) = 0;

    // A reversed clip's stretch, played from 0; none plays the clip's own media
    // forwards from sourceIn. An error fails an export build.
    virtual ve_core::expected<std::optional<Source>, DerivedMediaError> reversedSource(
        const editor_model::TimelineClip& clip, const editor_model::MediaItem& item,
        bool forExport) = 0;
};

// Before any render exists: image clips are left out, reversed clips play forwards.
class NoDerivedMedia final : public DerivedMedia {
public:
    std::optional<Source> imageSource(const editor_model::TimelineClip&, const editor_model::MediaItem&,
                                      int, int, bool) override {
        return std::nullopt;
    }
    ve_core::expected<std::optional<Source>, DerivedMediaError> reversedSource(
        const editor_model::TimelineClip&, const editor_model::MediaItem&, bool) override {
        return std::optional<Source>{};
    }
};

}  // namespace kestrova::render
