#pragma once

#include <string_view>

namespace ve_core {

// The release number of this build, "major.minor.patch". The build's project
// version is its only source, so the engine, the application's footer, the
// update check and the release archive always agree.
std::string_view product_version();

}  // namespace ve_core
