#pragma once
// A project-store failure as the engine interface reports it: Io with the error's
// display text, nothing added.
#include "ve_ffi/records.hpp"
#include "ve_project/project_error.hpp"

namespace ve_ffi {

inline FfiError io_error(const ve_project::ProjectError& e) { return FfiError::io(e.text()); }

}  // namespace ve_ffi
