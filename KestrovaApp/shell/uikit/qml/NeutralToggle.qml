import QtQuick
import Kestrova.UiKit

// An on/off switch. A click emits toggled with the new state; the caller writes it
// back to `on`, and the knob slides there.
Rectangle {
    id: root

    property bool on: false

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
        width: 16
        height: 16
        radius: 8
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
