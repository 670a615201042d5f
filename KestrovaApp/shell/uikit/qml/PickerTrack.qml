import QtQuick
import Kestrova.UiKit

// One track of the colour picker: a capsule of `gradient` with a ring knob at the
// fraction `knob`. Presses and drags report the fraction under the pointer.
Item {
    id: root

    property Gradient gradient
    property real knob: 0
    readonly property real knobCentre: UiKit.trackKnobCentre(width, knob)

    signal dragged(real fraction)

    implicitHeight: 16

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        gradient: root.gradient
    }
    // A soft shadow drawn as a ring, so every scene-graph backend shows it.
    Rectangle {
        x: root.knobCentre - 9
        y: (root.height - height) / 2
        width: 18
        height: 18
        radius: 9
        color: "transparent"
        border.color: Qt.rgba(0, 0, 0, 0.4)
        border.width: 2
        antialiasing: true
    }
    Rectangle {
        x: root.knobCentre - 8
        y: (root.height - height) / 2
        width: 16
        height: 16
        radius: 8
        color: "transparent"
        border.color: "#FFFFFF"
        border.width: 2
        antialiasing: true
    }
    MouseArea {
        anchors.fill: parent
        preventStealing: true
        onPressed: (mouse) => root.dragged(UiKit.dragFraction(mouse.x, root.width))
        onPositionChanged: (mouse) => root.dragged(UiKit.dragFraction(mouse.x, root.width))
    }
}
