import QtQuick
import QtQuick.Window
import Kestrova.UiKit

// One captured screen: its picture cropped to fill a rounded frame with the check
// mark, and its headline under it. Only the picture reacts to a tap.
Item {
    id: tile

    property string sectionId
    property string captionText
    property bool chosen: false
    property string picture
    // What the picture's rounded corners are cut against.
    property color backdrop: Ink.bgMain

    signal toggled()

    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 6

        Item {
            id: frame
            objectName: "webDemoTilePicture"
            width: parent.width
            height: 130

            Image {
                id: shot
                objectName: "webDemoTileImage"
                anchors.fill: parent
                source: tile.picture
                fillMode: Image.PreserveAspectCrop
                // Decoded at the tile's width, not at the snapshot's.
                sourceSize.width: Math.max(1, Math.ceil(frame.width * Screen.devicePixelRatio))
                asynchronous: true
                cache: false
                smooth: true
            }
            // The corners are cut by a border of the backdrop's colour whose inner edge
            // is the frame's rounded rectangle (radius 8).
            Rectangle {
                x: -2
                y: -2
                width: parent.width + 4
                height: parent.height + 4
                radius: 10
                color: "transparent"
                border.width: 2
                border.color: tile.backdrop
            }
            Rectangle {
                objectName: "webDemoTileOutline"
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: tile.chosen ? 2 : 1
                border.color: tile.chosen ? Qt.rgba(1, 1, 1, 0.5) : Ink.border
            }
            Icon {
                x: 8
                y: 8
                name: mark.name
                size: 18
                color: Qt.rgba(0, 0, 0, 0.33)
            }
            Icon {
                id: mark
                objectName: "webDemoTileMark"
                x: 7
                y: 7
                name: tile.chosen ? "checkmark.circle.fill" : "circle"
                size: 18
                color: tile.chosen ? "white" : Qt.rgba(1, 1, 1, 0.6)
            }
            MouseArea {
                anchors.fill: parent
                onClicked: tile.toggled()
            }
        }
        Text {
            objectName: "webDemoTileCaption"
            width: parent.width
            visible: tile.captionText !== ""
            text: tile.captionText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            color: Ink.textSecondary
        }
    }
}
