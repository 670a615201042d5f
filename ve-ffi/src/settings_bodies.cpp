/*
 * Carries user settings between the stored model and the flat record used at the boundary. Reading
 * loads the settings and flattens them with to_ffi; writing runs apply_ffi inside one update of
 * the stored settings. Enumerations cross as lower-case words, and the two directions must agree
 * on them or a setting would change on a round trip. Reading falls back to defaults when loading
 * fails, whereas writing reports the failure.
 */
#include "ve_ffi/settings_bodies.hpp"

#include <cmath>
#include <limits>

#include "ve_ffi/project_error_conversion.hpp"
#include "ve_project/settings/settings_file.hpp"

namespace ve_ffi::settings_bodies {
namespace {

using ve_project::Theme;
using ve_project::TrackHeight;

std::string theme_text(Theme t) {
    switch (t) {
        case Theme::Light: return "light";
        case Theme::Dark: return "dark";
        case Theme::System: return "system";
    }
    // Reached only by a value outside the enumeration; theme_of falls back to the same theme.
    return "dark";
}

std::string track_height_text(TrackHeight h) {
    switch (h) {
        case TrackHeight::Compact: return "compact";
        case TrackHeight::Normal: return "normal";
        case TrackHeight::Tall: return "tall";
    }
    return "normal";
}

// The match is exact, so "Light" or an empty text gives Dark. A new theme needs a line here as
// well as in theme_text, or it would read back as Dark.
Theme theme_of(const std::string& text) {
    if (text == "light") return Theme::Light;
    if (text == "system") return Theme::System;
    return Theme::Dark;
}

TrackHeight track_height_of(const std::string& text) {
    if (text == "compact") return TrackHeight::Compact;
    if (text == "tall") return TrackHeight::Tall;
    // Unknown text becomes Normal, the same fallback as in track_height_text.
    return TrackHeight::Normal;
}

// A finite scale beyond the 32-bit range is kept at the largest finite value of its sign.
float narrow_scale(double v) {
    // Converting a double outside the float range is undefined, hence the limits before the cast:
    // 1e39 becomes about 3.4e38. NaN passes both comparisons, so the caller has to filter it out.
    constexpr double largest = std::numeric_limits<float>::max();
    if (v > largest) return std::numeric_limits<float>::max();
    if (v < -largest) return -std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

}  // namespace

FfiSettings to_ffi(const ve_project::UserSettings& s) {
    FfiSettings v;
    v.theme = theme_text(s.theme);
    v.auto_save = s.auto_save;
    v.auto_save_interval = s.auto_save_interval;
    v.res_width = s.default_resolution.first;
    v.res_height = s.default_resolution.second;
    v.frame_rate = s.default_frame_rate;
    v.recent_project_limit = static_cast<std::uint32_t>(s.recent_project_limit);
    v.ui_scale = s.ui_scale;
    v.show_welcome_screen = s.show_welcome_screen;
    v.hardware_acceleration = s.hardware_acceleration;
    v.track_height = track_height_text(s.timeline_settings.track_height);
    v.show_waveforms = s.timeline_settings.show_waveforms;
    v.show_thumbnails = s.timeline_settings.show_thumbnails;
    v.ai_video_model = s.ai_settings.default_video_model;
    v.ai_image_aspect = s.ai_settings.default_image_aspect;
    v.ai_music_seconds = s.ai_settings.default_music_seconds;
    return v;
}

// Writes into existing settings instead of building new ones, so whatever the record has no field
// for is kept. Apart from the two checked numbers every field is overwritten, so `v` must be
// filled in completely.
void apply_ffi(ve_project::UserSettings& s, const FfiSettings& v) {
    s.theme = theme_of(v.theme);
    s.auto_save = v.auto_save;
    s.auto_save_interval = v.auto_save_interval;
    s.default_resolution = {v.res_width, v.res_height};
    // A number that could not be written back keeps what was stored.
    if (std::isfinite(v.frame_rate)) s.default_frame_rate = v.frame_rate;
    s.recent_project_limit = v.recent_project_limit;
    // The finite check has to come first, since narrow_scale would turn infinity into the largest
    // float and store it.
    if (std::isfinite(v.ui_scale)) s.ui_scale = narrow_scale(v.ui_scale);
    s.show_welcome_screen = v.show_welcome_screen;
    s.hardware_acceleration = v.hardware_acceleration;
    s.timeline_settings.track_height = track_height_of(v.track_height);
    s.timeline_settings.show_waveforms = v.show_waveforms;
    s.timeline_settings.show_thumbnails = v.show_thumbnails;
    s.ai_settings.default_video_model = v.ai_video_model;
    s.ai_settings.default_image_aspect = v.ai_image_aspect;
    s.ai_settings.default_music_seconds = v.ai_music_seconds;
}

// Cannot report an error: a file that fails to load shows as the defaults, though settings_set may
// then refuse to save.
FfiSettings settings_get() {
    auto loaded = ve_project::load_settings();
    return to_ffi(loaded.has_value() ? *loaded : ve_project::UserSettings::defaults());
}

ve_core::expected<void, FfiError> settings_set(FfiSettings v) {
    // A missing file loads as the defaults; any failure means a file is there that
    // this build cannot read, and overwriting it would lose what it holds. One
    // locked step, so that a token renewal saving meanwhile keeps this change.
    auto saved = ve_project::update_settings([&](ve_project::UserSettings& s) {
        // Applied to the settings the update hands over, not to those an earlier settings_get
        // returned.
        apply_ffi(s, v);
        return true;
    });
    if (!saved.has_value()) return ve_core::unexpected(io_error(saved.error()));
    return {};
}

}  // namespace ve_ffi::settings_bodies
