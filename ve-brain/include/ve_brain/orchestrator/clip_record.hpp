#pragma once
// One clip as editor tool results describe it to the model, written by the
// editing tools' one result encoder.
#include "ve_core/json/value.hpp"
#include "ve_tools/tool_output.hpp"

namespace ve_brain {

// The object a clip-info result carries as its data, keys in byte order.
ve_core::json::Value clip_summary_json(const ve_tools::ClipSummary& clip);

}  // namespace ve_brain
