/*
 * Offers the ink palette's constants as QColor values. The object keeps no colours of its own:
 * each getter converts its constant through toQColor when called, so a change in the palette
 * reaches callers of these getters without any edit here.
 */
#include "shell/uikit/ink_object.hpp"

#include "shell/uikit/ink.hpp"
#include "shell/uikit/kit_object.hpp"

namespace kestrova::shell::uikit {

InkObject::InkObject(QObject* parent) : QObject(parent) {}

// The button and danger getters read the same constants that btnFill and btnLabel choose from, so
// a colour taken here matches the one those functions give for the same state.
QColor InkObject::bgMain() const { return toQColor(ink::bgMain); }
QColor InkObject::bgPanel() const { return toQColor(ink::bgPanel); }
QColor InkObject::bgInput() const { return toQColor(ink::bgInput); }
QColor InkObject::bgHover() const { return toQColor(ink::bgHover); }
QColor InkObject::border() const { return toQColor(ink::border); }
QColor InkObject::divider() const { return toQColor(ink::divider); }
QColor InkObject::textPrimary() const { return toQColor(ink::textPrimary); }
QColor InkObject::textSecondary() const { return toQColor(ink::textSecondary); }
QColor InkObject::textMuted() const { return toQColor(ink::textMuted); }
QColor InkObject::btnPrimary() const { return toQColor(ink::btnPrimary); }
QColor InkObject::btnPrimaryHover() const { return toQColor(ink::btnPrimaryHover); }
QColor InkObject::btnPrimaryText() const { return toQColor(ink::btnPrimaryText); }
QColor InkObject::btnSecondary() const { return toQColor(ink::btnSecondary); }
QColor InkObject::btnSecondaryHover() const { return toQColor(ink::btnSecondaryHover); }
QColor InkObject::danger() const { return toQColor(ink::danger); }
QColor InkObject::dangerHover() const { return toQColor(ink::dangerHover); }
QColor InkObject::playhead() const { return toQColor(ink::playhead); }

}  // namespace kestrova::shell::uikit
