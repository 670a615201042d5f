import QtQuick
import Kestrova.UiKit

// The 8-point strip above the timeline. Dragging it up makes the timeline taller.
Item {
    id: handle
    required property var controller

    implicitHeight: 8

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: Ink.divider
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        cursorShape: Qt.SizeVerCursor
        property real startY: 0
        property bool dragging: false

        onPressed: (mouse) => {
            startY = mapToGlobal(mouse.x, mouse.y).y
            dragging = false
        }
        onPositionChanged: (mouse) => {
            if (!pressed) return
            const dy = mapToGlobal(mouse.x, mouse.y).y - startY
            if (!dragging && Math.abs(dy) < 1) return
            dragging = true
            handle.controller.dragTimeline(dy)
        }
        onReleased: finish()
        onCanceled: finish()
        function finish() {
            if (dragging) handle.controller.endTimelineDrag()
            dragging = false
        }
    }
}
