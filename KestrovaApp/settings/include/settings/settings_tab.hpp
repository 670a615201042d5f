#pragma once
// The six tabs of the settings window, in rail order.
#include <array>
#include <optional>
#include <string_view>

namespace kestrova::settings {

enum class SettingsTab { profile, general, project, editor, timeline, ai };

inline constexpr std::array<SettingsTab, 6> allSettingsTabs{SettingsTab::profile, SettingsTab::general,
                                                            SettingsTab::project, SettingsTab::editor,
                                                            SettingsTab::timeline, SettingsTab::ai};

// The rail label and header title.
std::string_view rawValue(SettingsTab tab);
// The rail's symbol name.
std::string_view icon(SettingsTab tab);
// The header's second line.
std::string_view subtitle(SettingsTab tab);

// The tab whose raw value is exactly `text` (case-sensitive, nothing trimmed).
std::optional<SettingsTab> fromRaw(std::string_view text);

}  // namespace kestrova::settings
