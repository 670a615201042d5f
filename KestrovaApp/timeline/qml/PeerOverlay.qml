import QtQuick
import Kestrova.UiKit

// One collaborator's marks: a thin playhead line and, while their pointer is over
// the timeline, the pointer with a name tag. Both glide over 0.1 s; neither takes
// pointer events.
Item {
    id: overlay
    required property var peer
    property real pxPerSec: 70
    property real originX: 0
    property real rulerH: 24
    objectName: "peer:" + peer.id
    enabled: false

    property real playheadX: peer.playhead * pxPerSec
    property real cursorX: peer.cursor * pxPerSec
    Behavior on playheadX { NumberAnimation { duration: 100; easing.type: Easing.Linear } }
    Behavior on cursorX { NumberAnimation { duration: 100; easing.type: Easing.Linear } }

    Rectangle {
        objectName: "peerPlayhead:" + overlay.peer.id
        x: overlay.playheadX - overlay.originX
        width: 1
        height: overlay.height
        color: overlay.peer.color
        opacity: 0.5
    }
    Column {
        objectName: "peerPointer:" + overlay.peer.id
        visible: overlay.peer.cursor >= 0
        x: overlay.cursorX - overlay.originX
        y: overlay.rulerH + 2
        spacing: 1
        Icon {
            name: "cursorarrow.rays"
            size: 11
            color: overlay.peer.color
        }
        Rectangle {
            width: tag.implicitWidth + 8
            height: tag.implicitHeight + 2
            radius: height / 2
            color: overlay.peer.color
            Text {
                id: tag
                objectName: "peerTag:" + overlay.peer.id
                anchors.centerIn: parent
                text: overlay.peer.tag
                font.pixelSize: 8
                font.weight: Font.DemiBold
                color: "white"
            }
        }
    }
}
