import QtQuick
import Kestrova.UiKit

// The 8-point strip between a side panel and the preview. A drag resizes the
// panel from the width it had when the drag began.
Item {
    id: handle
    required property var controller
    property string side: "left"

    implicitWidth: 8

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 1
        height: parent.height
        color: Ink.divider
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        cursorShape: Qt.SizeHorCursor
        property real startX: 0
        property bool dragging: false

        onPressed: (mouse) => {
            startX = mapToGlobal(mouse.x, mouse.y).x
            dragging = false
        }
        onPositionChanged: (mouse) => {
            if (!pressed) return
            const dx = mapToGlobal(mouse.x, mouse.y).x - startX
            if (!dragging && Math.abs(dx) < 1) return
            dragging = true
            handle.controller.dragSide(handle.side, dx)
        }
        onReleased: finish()
        onCanceled: finish()
        function finish() {
            if (dragging) handle.controller.endSideDrag(handle.side)
            dragging = false
        }
    }
}
