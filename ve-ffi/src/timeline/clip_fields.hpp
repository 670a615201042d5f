#pragma once
// The video clip's look fields that the timeline record carries one to one: each
// record number beside the model float it reads from and writes to.
#include <array>

#include "ve_core/video_clip.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::detail {

template <class Part>
struct FloatField {
    F64 FfiSaveClip::*record;
    float Part::*model;
};

// `scale` is not here: it reads from scale_x and writes both axes.
inline constexpr std::array<FloatField<ve_core::Transform>, 8> transform_fields{{
    {&FfiSaveClip::t_pos_x, &ve_core::Transform::position_x},
    {&FfiSaveClip::t_pos_y, &ve_core::Transform::position_y},
    {&FfiSaveClip::rotation, &ve_core::Transform::rotation},
    {&FfiSaveClip::opacity, &ve_core::Transform::opacity},
    {&FfiSaveClip::crop_left, &ve_core::Transform::crop_left},
    {&FfiSaveClip::crop_right, &ve_core::Transform::crop_right},
    {&FfiSaveClip::crop_top, &ve_core::Transform::crop_top},
    {&FfiSaveClip::crop_bottom, &ve_core::Transform::crop_bottom},
}};

inline constexpr std::array<FloatField<ve_core::ClipFilters>, 6> filter_fields{{
    {&FfiSaveClip::brightness, &ve_core::ClipFilters::brightness},
    {&FfiSaveClip::contrast, &ve_core::ClipFilters::contrast},
    {&FfiSaveClip::saturation, &ve_core::ClipFilters::saturation},
    {&FfiSaveClip::hue, &ve_core::ClipFilters::hue},
    {&FfiSaveClip::grayscale, &ve_core::ClipFilters::grayscale},
    {&FfiSaveClip::blur, &ve_core::ClipFilters::blur},
}};

}  // namespace ve_ffi::detail
