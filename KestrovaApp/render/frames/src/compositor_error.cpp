/*
 * Turns a compositor error kind into a fixed English sentence for display, with a general sentence
 * for a value that matches neither case.
 */
#include "render/frames/compositor_error.hpp"

namespace kestrova::render {

std::string_view display_text(CompositorErrorKind kind) {
    switch (kind) {
        case CompositorErrorKind::NotAnInstruction: return "The frame's instruction is not one the compositor draws.";
        case CompositorErrorKind::NoBufferAvailable: return "No output buffer is available.";
    }
    return "The frame could not be composed.";
}

}  // namespace kestrova::render
