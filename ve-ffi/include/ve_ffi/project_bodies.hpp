#pragma once
// Bodies of the project operations.
#include "ve_ffi/records.hpp"

namespace ve_ffi::project_bodies {

// The library's version text.
Str engine_version();

// A fixed sequence for trying the timeline view without a project.
FfiSequence sample_sequence();

}  // namespace ve_ffi::project_bodies
