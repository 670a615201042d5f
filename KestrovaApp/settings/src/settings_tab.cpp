/*
 * Holds the raw name, icon name and subtitle of the settings tabs in one table, and turns a raw
 * name back into its tab. That reverse lookup reads the same table through rawValue, so the two
 * directions cannot disagree.
 */
#include "settings/settings_tab.hpp"

namespace kestrova::settings {
namespace {

struct TabText {
    std::string_view raw;
    std::string_view icon;
    std::string_view subtitle;
};

const TabText& textOf(SettingsTab tab) {
    static constexpr std::array<TabText, 6> table{{
        {"Profile", "person.crop.circle", "Account, plan, and AI access"},
        {"General", "gearshape", "App behavior and interface"},
        {"Project", "folder", "Defaults for new projects"},
        {"Editor", "slider.horizontal.3", "Performance and project list"},
        {"Timeline", "film", "Timeline display preferences"},
        {"AI", "sparkles", "Generation defaults"},
    }};
    // The tab's numeric value is the row index, so the rows must stay in the enumerators' order;
    // operator[] does not check the range.
    return table[static_cast<std::size_t>(tab)];
}

}  // namespace

std::string_view rawValue(SettingsTab tab) { return textOf(tab).raw; }
std::string_view icon(SettingsTab tab) { return textOf(tab).icon; }
std::string_view subtitle(SettingsTab tab) { return textOf(tab).subtitle; }

std::optional<SettingsTab> fromRaw(std::string_view text) {
    for (SettingsTab tab : allSettingsTabs) {
        // The match is exact, so "AI " with a trailing space gives nullopt.
        if (rawValue(tab) == text) return tab;
    }
    return std::nullopt;
}

}  // namespace kestrova::settings
