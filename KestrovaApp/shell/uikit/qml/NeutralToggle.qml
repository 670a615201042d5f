import QtQuick
import Kestrova.UiKit

// An on/off switch. A click emits toggled with the new state; the caller writes it
// back to `on`, and the knob slides there.
Rectangle {
    id: root

    property bool on: false
    // The knob's side; the track's size is the item's own. The knob sits 9
    // points either side of the centre.
    property real knobSize: 16

    signal toggled(bool on)

    implicitWidth: 40
    implicitHeight: 22
    radius: height / 2
    color: on ? Ink.textSecondary : Ink.bgHover
    border.color: Ink.border
    border.width: 1

    Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }

    Rectangle {
        id: knob
        objectName: "toggleKnob"
        width: root.knobSize
        height: root.knobSize
        radius: root.knobSize / 2
        y: (root.height - height) / 2
        x: (root.width - width) / 2 + (root.on ? 9 : -9)
        color: root.on ? "#FFFFFF" : Ink.textMuted

        Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: root.toggled(!root.on)
    }
    PointerOnHover {}
}
