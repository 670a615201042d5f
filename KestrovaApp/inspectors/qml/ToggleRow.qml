import QtQuick
import Kestrova.UiKit

// A labelled switch. A tap hands the new state to `set` once; the row shows `on`.
PropRow {
    id: root
    property bool on: false
    property var set: null

    NeutralToggle {
        objectName: "toggleRowSwitch"
        on: root.on
        onToggled: (value) => { if (root.set) root.set(value) }
    }
}
