import QtQuick
import QtQuick.Controls.Basic
import Kestrova.UiKit

// One marker's flag in the ruler band: a pin over a short stem, 12 points wide
// with its centre 1 point right of the marker's time. A click seeks to the
// marker without pausing; a right click opens its menu.
Item {
    id: flag
    required property var marker
    required property var timeline
    required property var editor
    objectName: "markerFlag:" + marker.id
    readonly property string tipText: marker.name !== "" ? marker.name : "Marker"
    readonly property color symbolColor: timeline.markerSymbolColor(marker.color)
    readonly property color stemColor: timeline.markerStemColor(marker.color)
    width: 12
    height: 24

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0
        Icon {
            objectName: "markerSymbol:" + flag.marker.id
            anchors.horizontalCenter: parent.horizontalCenter
            name: "mappin.circle.fill"
            size: 11
            color: flag.symbolColor
        }
        Rectangle {
            objectName: "markerStem:" + flag.marker.id
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: 12
            color: flag.stemColor
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) menu.popup()
            else flag.timeline.seekToMarker(flag.marker.time)
        }
    }
    ToolTip.visible: area.containsMouse
    ToolTip.delay: 600
    ToolTip.text: tipText

    Menu {
        id: menu
        objectName: "markerMenu:" + flag.marker.id
        MenuItem {
            text: "Rename…"
            onTriggered: flag.editor.startRenamingMarker(flag.marker.id)
        }
        Menu {
            id: colours
            objectName: "markerColorMenu:" + flag.marker.id
            title: "Color"
            Instantiator {
                model: flag.timeline.markerPalette()
                delegate: MenuItem {
                    required property string modelData
                    text: modelData
                    onTriggered: flag.timeline.setMarkerColor(flag.marker.id, modelData)
                }
                onObjectAdded: (index, object) => colours.insertItem(index, object)
                onObjectRemoved: (index, object) => colours.removeItem(object)
            }
        }
        MenuSeparator {}
        MenuItem {
            text: "Delete"
            onTriggered: flag.timeline.deleteMarker(flag.marker.id)
        }
    }
}
