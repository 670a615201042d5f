#pragma once
// The seventeen fixed colour tokens every view is drawn with. The application has
// one dark look, so these are constants and never follow the system appearance.
#include "shell/uikit/rgba.hpp"

#include <array>
#include <string_view>

namespace kestrova::shell::uikit {

namespace ink {

constexpr Rgba grey(double level) { return Rgba{level / 255.0, level / 255.0, level / 255.0, 1.0}; }

inline constexpr Rgba bgMain = grey(32);
inline constexpr Rgba bgPanel = grey(42);
inline constexpr Rgba bgInput = grey(22);
inline constexpr Rgba bgHover = grey(58);
inline constexpr Rgba border = grey(52);
inline constexpr Rgba divider = grey(62);
inline constexpr Rgba textPrimary = grey(232);
inline constexpr Rgba textSecondary = grey(165);
inline constexpr Rgba textMuted = grey(105);
inline constexpr Rgba btnPrimary{1.0, 1.0, 1.0, 1.0};
inline constexpr Rgba btnPrimaryHover = grey(228);
inline constexpr Rgba btnPrimaryText = grey(28);
inline constexpr Rgba btnSecondary = grey(56);
inline constexpr Rgba btnSecondaryHover = grey(72);
inline constexpr Rgba danger{200 / 255.0, 52 / 255.0, 52 / 255.0, 1.0};
inline constexpr Rgba dangerHover{220 / 255.0, 64 / 255.0, 64 / 255.0, 1.0};
inline constexpr Rgba playhead{1.0, 1.0, 1.0, 0.9};

}  // namespace ink

struct InkToken {
    std::string_view name;
    Rgba colour;
};

// Every token by the name views use for it, in one table so that the QML
// singleton and the C++ constants cannot drift apart.
inline constexpr std::array<InkToken, 17> inkTokens{{
    {"bgMain", ink::bgMain},
    {"bgPanel", ink::bgPanel},
    {"bgInput", ink::bgInput},
    {"bgHover", ink::bgHover},
    {"border", ink::border},
    {"divider", ink::divider},
    {"textPrimary", ink::textPrimary},
    {"textSecondary", ink::textSecondary},
    {"textMuted", ink::textMuted},
    {"btnPrimary", ink::btnPrimary},
    {"btnPrimaryHover", ink::btnPrimaryHover},
    {"btnPrimaryText", ink::btnPrimaryText},
    {"btnSecondary", ink::btnSecondary},
    {"btnSecondaryHover", ink::btnSecondaryHover},
    {"danger", ink::danger},
    {"dangerHover", ink::dangerHover},
    {"playhead", ink::playhead},
}};

}  // namespace kestrova::shell::uikit
