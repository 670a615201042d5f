#pragma once
#include <string>

namespace ve_core {

// A random version-4 UUID in its 36-character lower-case hyphenated form, from
// the kernel's random source.
std::string new_id();

}  // namespace ve_core
