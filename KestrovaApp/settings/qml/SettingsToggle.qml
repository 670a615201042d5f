import QtQuick
import Kestrova.UiKit

// The switch of a settings row: the kit's toggle at the window's size. A click
// emits edited with the new state; the owner saves it and the switch follows.
NeutralToggle {
    id: root

    property bool checked: false

    signal edited(bool value)

    width: 42
    height: 24
    knobSize: 18
    on: checked
    onToggled: (value) => root.edited(value)
}
