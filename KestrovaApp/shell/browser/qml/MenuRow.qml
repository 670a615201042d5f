import QtQuick
import Kestrova.UiKit

// One row of a small action menu.
Rectangle {
    id: row

    property string title
    property bool danger: false
    property bool hover: false

    signal action()

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + 18
    implicitHeight: label.implicitHeight + 12
    radius: 6
    color: hover ? Ink.bgHover : "transparent"

    Text {
        id: label
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        font.pixelSize: 13
        color: row.danger ? Ink.danger : Ink.textPrimary
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: row.hover = true
        onExited: row.hover = false
        onClicked: row.action()
    }
}
