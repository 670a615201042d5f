/*
 * Binds the JSON members of a Veo operation reply to record fields. The submit reply and the poll
 * replies are read through the same record.
 */
#include "ve_brain/providers/veo/long_running_response.hpp"

namespace ve_brain::providers::veo {

// An error object must carry a string message, while the four members of LongRunningResponse may
// each be absent.
VE_BRAIN_REPLY_RECORD(OperationError, "OperationError",
                      (required_field<S, &S::message, json::kind::String>("message")))

VE_BRAIN_REPLY_RECORD(LongRunningResponse, "LongRunningResponse",
                      (optional_field<S, &S::name, OptText>("name")),
                      (optional_field<S, &S::done, OptBool>("done")),
                      (optional_field<S, &S::error, OptRec<OperationError>>("error")),
                      (optional_field<S, &S::response, OptValue>("response")))

}  // namespace ve_brain::providers::veo
