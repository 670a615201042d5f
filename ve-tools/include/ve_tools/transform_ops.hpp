#pragma once
// The transform of one video clip: scale, position, rotation, opacity and
// crop. Values arrive in 64 bits and are stored in 32; keyframes of the same
// property are left as they are.
#include "ve_tools/editing_context.hpp"
#include "ve_tools/operation.hpp"
#include "ve_tools/tool_params.hpp"

namespace ve_tools::transform_ops {

// Each axis from its own value when given, else from `scale`; zero and
// negative scales (a flip) are stored.
OpResult set_scale(EditingContext& ctx, SetScaleParams&& params);
OpResult set_position(EditingContext& ctx, SetPositionParams&& params);
OpResult set_rotation(EditingContext& ctx, SetRotationParams&& params);
// Clamped to [0, 1].
OpResult set_opacity(EditingContext& ctx, SetOpacityParams&& params);
// Each edge clamped to [0, 1]; opposite edges together keep at most 0.95 of
// the picture, scaled down in proportion, so some picture always remains.
OpResult crop_clip(EditingContext& ctx, CropClipParams&& params);

}  // namespace ve_tools::transform_ops
