#pragma once
// The per-user settings (`settings.json`) and the preference records nested in
// them. Every member's initialiser is the value a missing key reads as.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ve_core/json/kinds.hpp"
#include "ve_project/settings/auth_state.hpp"

namespace ve_project {

enum class Theme { Light, Dark, System };
enum class TrackHeight { Compact, Normal, Tall };

using PixelSize = std::pair<std::uint32_t, std::uint32_t>;  // width, height

struct ProxySettings {
    bool auto_generate = false;
    std::uint64_t size_threshold_mb = 500;
    PixelSize resolution{1280, 720};
    std::string codec = "h264";
    friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

struct CacheSettings {
    std::uint64_t max_size_gb = 50;
    std::optional<std::string> custom_path;  // the bytes of the path's text
    std::uint32_t max_age_days = 30;
    friend bool operator==(const CacheSettings&, const CacheSettings&) = default;
};

struct TimelineSettings {
    TrackHeight track_height = TrackHeight::Normal;
    bool show_waveforms = true;
    bool show_thumbnails = true;
    friend bool operator==(const TimelineSettings&, const TimelineSettings&) = default;
};

struct AiSettings {
    std::string default_video_model = "veo31_fast";
    std::string default_image_aspect = "16:9";
    std::uint32_t default_music_seconds = 30;
    friend bool operator==(const AiSettings&, const AiSettings&) = default;
};

// Main window origin and size, written as [x, y, width, height].
struct WindowGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

struct UserSettings {
    Theme theme = Theme::Dark;
    bool auto_save = true;
    std::uint32_t auto_save_interval = 0;  // seconds
    PixelSize default_resolution{1920, 1080};
    double default_frame_rate = 24.0;
    std::uint64_t recent_project_limit = 20;
    std::optional<std::string> default_project_path;
    std::optional<std::string> last_project_path;
    std::optional<WindowGeometry> window_geometry;
    std::map<std::string, std::string> keyboard_shortcuts;
    float ui_scale = 1.0f;
    bool show_welcome_screen = true;
    bool hardware_acceleration = true;
    ProxySettings proxy_settings;
    CacheSettings cache_settings;
    TimelineSettings timeline_settings;
    AiSettings ai_settings;
    std::optional<AuthState> auth;  // absent when signed out
    friend bool operator==(const UserSettings&, const UserSettings&) = default;

    // The settings of a fresh installation.
    static UserSettings defaults() { return UserSettings{}; }
};

// The whole text of `settings.json`: one settings record, whitespace around it.
ve_core::json::Result<UserSettings> read_settings_json(std::string_view text);

// The pretty form. The tokens of `auth` are never written. Fails (no text)
// for a path that is not UTF-8 and for a `default_frame_rate` or `ui_scale`
// that is not finite, which could not be read back.
ve_core::json::Result<std::string> write_settings_json(const UserSettings& settings);

}  // namespace ve_project

template <>
struct ve_core::json::EnumNames<ve_project::Theme> {
    static constexpr std::string_view names[] = {"light", "dark", "system"};
};

template <>
struct ve_core::json::EnumNames<ve_project::TrackHeight> {
    static constexpr std::string_view names[] = {"compact", "normal", "tall"};
};
