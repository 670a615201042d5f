#include "ve_brain/orchestrator/clip_record.hpp"

#include <utility>

#include "ve_core/invariant.hpp"

namespace ve_brain {

ve_core::json::Value clip_summary_json(const ve_tools::ClipSummary& clip) {
    // Through the result encoder, so a clip reads the same in every tool result.
    ve_core::json::Value info = ve_tools::tool_output_to_json(ve_tools::output::ClipInfo{clip});
    auto& members = info.as_object();
    auto data = members.find("data");
    VE_INVARIANT(data != members.end(), "a clip-info result carries its clip as data");
    return std::move(data->second);
}

}  // namespace ve_brain
