import QtQuick
import Kestrova.Inspectors
import Kestrova.UiKit

// The clip's tile, name and summary line at the top of the Properties tab.
// `tile` is "text", "waveform", "thumbnail" or "film".
Item {
    id: root
    property string name
    property string summary
    property string tile
    property var thumbnail

    width: parent ? parent.width : implicitWidth
    implicitWidth: 50 + 11 + lines.implicitWidth
    implicitHeight: Math.max(32, lines.implicitHeight) + 4

    Rectangle {
        id: tileBox
        objectName: "headerTile"
        width: 50
        height: 32
        anchors.top: parent.top
        anchors.topMargin: (root.implicitHeight - 4 - height) / 2
        radius: 6
        color: Ink.bgInput
        clip: true

        Text {
            objectName: "headerTileText"
            visible: root.tile === "text"
            anchors.centerIn: parent
            text: "Aa"
            font.pixelSize: 15
            font.bold: true
            color: Qt.rgba(1, 1, 1, 0.9)
        }
        Icon {
            objectName: "headerTileSymbol"
            visible: root.tile === "waveform" || root.tile === "film"
            anchors.centerIn: parent
            name: root.tile === "waveform" ? "waveform" : "film"
            size: 15
            color: Ink.textSecondary
        }
        ThumbnailItem {
            objectName: "headerTileThumbnail"
            visible: root.tile === "thumbnail"
            anchors.fill: parent
            radius: 6
            image: root.thumbnail
        }
    }
    Column {
        id: lines
        anchors.left: tileBox.right
        anchors.leftMargin: 11
        anchors.right: parent.right
        anchors.verticalCenter: tileBox.verticalCenter
        spacing: 2
        Text {
            objectName: "headerName"
            width: parent.width
            text: root.name
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Text {
            objectName: "headerSummary"
            width: parent.width
            text: root.summary
            elide: Text.ElideRight
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            font.pixelSize: 11
            color: Ink.textMuted
        }
    }
}
