#pragma once
// Every name the engine library exports, made from the interface table.
#include <string>
#include <vector>

namespace ve_ffi {

std::vector<std::string> exported_names();

}  // namespace ve_ffi
