/*
 * Sets the scale, position, rotation, opacity and crop of one video clip in the active sequence.
 * Each operation first finds the clip through target, then turns its doubles into floats that are
 * checked or clamped. It writes to the clip's transform only once all its values have passed, so a
 * refusal leaves the transform as it was.
 */
#include "ve_tools/transform_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "ve_tools/edit_guard.hpp"
#include "ve_tools/narrow_finite.hpp"

namespace ve_tools::transform_ops {
namespace {

// Opposite crop edges together may take at most this share of the picture
// (the inspector's limit); more would leave the export a frame of no width.
constexpr double max_opposite_crop = 0.95;

using Narrowed = ve_core::expected<float, ToolFailure>;

// The sequence is checked before the clip, so without an active sequence that is the reported
// reason even when the id is wrong too. On success the pointer is never null, which is why callers
// dereference it unchecked.
ve_core::expected<ve_core::VideoClip*, ToolFailure> target(EditingContext& ctx, const std::string& clip_id) {
    ve_core::Sequence* s = active_sequence(ctx);
    if (s == nullptr) return op_failure(no_active_sequence_text);
    ve_core::VideoClip* clip = find_video_clip(*s, clip_id);
    if (clip == nullptr) return op_failure(video_clip_not_found_text);
    return clip;
}

// Clamped in 64 bits, then narrowed; a clamp settles overflow, never NaN.
Narrowed clamped(std::string_view key, double value, double low, double high) {
    // std::clamp hands NaN back unchanged because every comparison with it is false.
    // require_finite is called here only for its error text.
    if (std::isnan(value)) return ve_core::unexpected(require_finite(key, value).error());
    return narrow_finite(key, std::clamp(value, low, high));
}

}  // namespace

OpResult set_scale(EditingContext& ctx, SetScaleParams&& p) {
    auto clip = target(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    // An axis given on its own wins over the common scale, and an error names the key that
    // supplied the value. With scale 2 and scale_x 3 the clip gets 3 by 2.
    const Narrowed x = p.scale_x ? narrow_finite("scale_x", *p.scale_x) : narrow_finite("scale", p.scale);
    if (!x) return ve_core::unexpected(x.error());
    const Narrowed y = p.scale_y ? narrow_finite("scale_y", *p.scale_y) : narrow_finite("scale", p.scale);
    if (!y) return ve_core::unexpected(y.error());
    (*clip)->transform.scale_x = *x;
    (*clip)->transform.scale_y = *y;
    return output::Ok{};
}

OpResult set_position(EditingContext& ctx, SetPositionParams&& p) {
    auto clip = target(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    const Narrowed x = narrow_finite("x", p.x);
    if (!x) return ve_core::unexpected(x.error());
    const Narrowed y = narrow_finite("y", p.y);
    if (!y) return ve_core::unexpected(y.error());
    (*clip)->transform.position_x = *x;
    (*clip)->transform.position_y = *y;
    return output::Ok{};
}

OpResult set_rotation(EditingContext& ctx, SetRotationParams&& p) {
    auto clip = target(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    const Narrowed r = narrow_finite("rotation", p.rotation);
    if (!r) return ve_core::unexpected(r.error());
    (*clip)->transform.rotation = *r;
    return output::Ok{};
}

OpResult set_opacity(EditingContext& ctx, SetOpacityParams&& p) {
    auto clip = target(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    const Narrowed o = clamped("opacity", p.opacity, 0.0, 1.0);
    if (!o) return ve_core::unexpected(o.error());
    (*clip)->transform.opacity = *o;
    return output::Ok{};
}

OpResult crop_clip(EditingContext& ctx, CropClipParams&& p) {
    auto clip = target(ctx, p.clip_id);
    if (!clip) return ve_core::unexpected(std::move(clip.error()));
    // Opposite edges must stay next to each other: the pairing loop and the final writes both go
    // by index.
    const std::pair<std::string_view, double> edges[] = {
        {"left", p.left}, {"right", p.right}, {"top", p.top}, {"bottom", p.bottom}};
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (std::isnan(edges[i].second)) return ve_core::unexpected(require_finite(edges[i].first, NAN).error());
        v[i] = std::clamp(edges[i].second, 0.0, 1.0);
    }
    for (std::size_t first : {0, 2}) {
        const double sum = v[first] + v[first + 1];
        if (sum > max_opposite_crop) {
            // Both edges shrink by one factor, which keeps their ratio. Left 0.8 and right 0.4 sum
            // to 1.2, so the factor 0.95 / 1.2 gives about 0.633 and 0.317.
            v[first] *= max_opposite_crop / sum;
            v[first + 1] *= max_opposite_crop / sum;
        }
    }
    auto& t = (*clip)->transform;
    t.crop_left = static_cast<float>(v[0]);
    t.crop_right = static_cast<float>(v[1]);
    t.crop_top = static_cast<float>(v[2]);
    t.crop_bottom = static_cast<float>(v[3]);
    return output::Ok{};
}

}  // namespace ve_tools::transform_ops
