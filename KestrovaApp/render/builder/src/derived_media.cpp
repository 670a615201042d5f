/*
 * Maps a derived-media error kind to fixed text; a value outside the enum gets the same sentence.
 */
#include "render/builder/derived_media.hpp"

namespace kestrova::render {

std::string_view display_text(DerivedMediaErrorKind kind) {
    switch (kind) {
    case DerivedMediaErrorKind::RenderFailed: return "Couldn't render the clip's media.";
    }
    return "Couldn't render the clip's media.";
}

}  // namespace kestrova::render
