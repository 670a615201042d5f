/*
 * Maps a button kind, and for the fill also the hover state, to colours of the ink palette.
 */
#include "shell/uikit/btn_kind.hpp"

#include "shell/uikit/ink.hpp"

namespace kestrova::shell::uikit {

Rgba btnFill(BtnKind::Kind kind, bool hover) {
    switch (kind) {
        case BtnKind::Primary: return hover ? ink::btnPrimaryHover : ink::btnPrimary;
        case BtnKind::Secondary: return hover ? ink::btnSecondaryHover : ink::btnSecondary;
        case BtnKind::Danger: return hover ? ink::dangerHover : ink::danger;
    }
    // Reached by a value no case lists, which gets the secondary fill.
    return hover ? ink::btnSecondaryHover : ink::btnSecondary;
}

Rgba btnLabel(BtnKind::Kind kind) {
    return kind == BtnKind::Primary ? ink::btnPrimaryText : ink::textPrimary;
}

}  // namespace kestrova::shell::uikit
