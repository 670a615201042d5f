/*
 * Picks the sentence shown for a failure: fixed ones for a failed capture and a cancelled render,
 * the carried detail for the other kinds.
 */
#include "demos/render/demo_render_error.hpp"

namespace kestrova::demos {

QString DemoRenderError::text() const {
    switch (kind) {
    case Kind::snapshot:
        return QStringLiteral("Could not capture the generated scene");
    case Kind::cancelled:
        return QStringLiteral("Rendering was cancelled");
    case Kind::writer:
    case Kind::pageLoad:
    case Kind::files:
        break;
    }
    return detail;
}

}  // namespace kestrova::demos
