#pragma once
#include <string>
#include <string_view>

namespace kestrova::render {

enum class CompositorErrorKind {
    NotAnInstruction,   // the request's instruction is of another kind
    NoBufferAvailable,  // every output frame is lent out
};

std::string_view display_text(CompositorErrorKind kind);

// A request the compositor could not render. Every such failure has the domain
// "kestrova.compositor" and the code -1, whatever its kind.
struct CompositorError {
    static constexpr std::string_view domain = "kestrova.compositor";
    static constexpr int code = -1;

    CompositorErrorKind kind = CompositorErrorKind::NotAnInstruction;

    std::string text() const { return std::string(display_text(kind)); }
};

}  // namespace kestrova::render
