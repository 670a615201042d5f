#pragma once
// The settings a user has before changing any, for any record with these fields:
// the application answers them when the engine faults, and the engine's tests
// check that a first settings read gives exactly these.

namespace ve_ffi {

template <class Settings>
void fill_default_settings(Settings& s) {
    s.theme = "dark";
    s.auto_save = true;
    s.auto_save_interval = 0;
    s.res_width = 1920;
    s.res_height = 1080;
    s.frame_rate = 24.0;
    s.recent_project_limit = 20;
    s.ui_scale = 1.0;
    s.show_welcome_screen = true;
    s.hardware_acceleration = true;
    s.track_height = "normal";
    s.show_waveforms = true;
    s.show_thumbnails = true;
    s.ai_video_model = "veo31_fast";
    s.ai_image_aspect = "16:9";
    s.ai_music_seconds = 30;
}

}  // namespace ve_ffi
