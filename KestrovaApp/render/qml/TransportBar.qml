import QtQuick
import Kestrova.UiKit

// Play, pause and the time of the playhead. Until playback is built it is an empty
// bar of its final height.
Rectangle {
    objectName: "transportBar"
    property var editor
    implicitHeight: 44
    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.5)

    Text {
        anchors.centerIn: parent
        text: "Transport"
        font.pixelSize: 12
        color: Ink.textMuted
    }
}
