import QtQuick
import Kestrova.UiKit

// One choice of a PrefMenu.
Rectangle {
    id: root

    property string title
    property bool hover: false

    signal action()

    implicitWidth: titleText.implicitWidth + 16
    implicitHeight: titleText.implicitHeight + 12
    radius: 6
    color: hover ? Ink.bgHover : "transparent"

    Text {
        id: titleText
        x: 8
        width: root.width - 16
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font.pixelSize: 12
        color: Ink.textPrimary
        elide: Text.ElideRight
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.hover = true
        onExited: root.hover = false
        onClicked: root.action()
    }
    PointerOnHover {}
}
