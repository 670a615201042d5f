/*
 * Turns an error kind into the sentence BuildError::text() falls back on when message is empty.
 */
#include "render/builder/build_error.hpp"

namespace kestrova::render {

std::string_view display_text(BuildErrorKind kind) {
    switch (kind) {
    case BuildErrorKind::DerivedMediaFailed: return "A clip's media could not be prepared for export.";
    }
    return "The composition could not be built.";
}

}  // namespace kestrova::render
