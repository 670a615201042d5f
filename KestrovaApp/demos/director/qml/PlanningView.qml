import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// Listing or planning: a spinner and the director's status, centred.
Item {
    id: root
    objectName: "directorPlanning"
    property string status

    Column {
        anchors.centerIn: parent
        spacing: 16

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: root.visible
            implicitWidth: 32
            implicitHeight: 32
        }
        Text {
            objectName: "directorPlanningStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.status
            font.pixelSize: 14
            font.weight: Font.Medium
            color: Ink.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(420, implicitWidth)
            text: "Kestrova scans high-signal files locally and excludes dependencies, build output, and secrets."
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 11
            color: Ink.textMuted
        }
    }
}
