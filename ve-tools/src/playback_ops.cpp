#include "ve_tools/playback_ops.hpp"

#include <cmath>

namespace ve_tools::playback_ops {
namespace {

// Stores the time, never below 0 (fmax passes over a value that is not a
// number), and answers it as computed.
OpResult place(EditingContext& ctx, double t) {
    ctx.playback.playhead = std::fmax(t, 0.0);
    return output::Value{t};
}

}  // namespace

// fmin and fmax return the other operand when one is not a number, so a NaN
// or infinite input ends on a bound, never in the playhead.
OpResult seek(EditingContext& ctx, SeekParams&& p) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    return place(ctx, std::fmin(std::fmax(p.time, 0.0), s->duration()));
}

OpResult seek_relative(EditingContext& ctx, SeekRelativeParams&& p) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    return place(ctx, std::fmin(std::fmax(ctx.playback.playhead + p.delta, 0.0), s->duration()));
}

OpResult step_frame(EditingContext& ctx, StepFrameParams&& p) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    const double step = static_cast<double>(p.frames) * (1.0 / s->frame_rate);
    const double here = ctx.playback.playhead;
    if (p.direction == StepDirection::Forward) return place(ctx, std::fmin(here + step, s->duration()));
    return place(ctx, std::fmax(here - step, 0.0));
}

OpResult go_to_end(EditingContext& ctx) {
    const ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    return place(ctx, s->duration());
}

}  // namespace ve_tools::playback_ops
