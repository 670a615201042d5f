#pragma once
#include "ve_core/expected.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace kestrova::render {

struct BuiltComposition;

enum class BuildErrorKind {
    DerivedMediaFailed,  // export needed a render of derived media that failed
};

std::string_view display_text(BuildErrorKind kind);

// Why a build gave no composition at all (an export cannot go on).
struct BuildError {
    BuildErrorKind kind = BuildErrorKind::DerivedMediaFailed;
    std::string message;  // what the failing step said, shown to the user

    std::string text() const { return message.empty() ? std::string(display_text(kind)) : message; }
};

// A composition, or a null pointer when the timeline has nothing to build.
using BuildResult = ve_core::expected<std::shared_ptr<const BuiltComposition>, BuildError>;

}  // namespace kestrova::render
