// Pull-request notices in a build without the task runtime (the fuzz build): there
// is no collaboration session to tell and no runtime worker to be called from.
#include "ve_ffi/version_control_bodies.hpp"

namespace ve_ffi::version_control {

void refuse_on_runtime_worker() {}

std::vector<std::string> notify_pull_request_update(std::string_view, std::string_view) { return {}; }

}  // namespace ve_ffi::version_control
