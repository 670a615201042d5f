import QtQuick
import Kestrova.UiKit

// One family of the font picker, shown in its own typeface ("System" for the
// empty name), with a check mark when it is the chosen one.
Rectangle {
    id: root

    property string family
    property bool selected: false
    property bool hover: false
    readonly property alias nameText: nameText

    signal action()

    implicitWidth: nameText.implicitWidth + 16 + 4 + 10
    implicitHeight: Math.max(nameText.implicitHeight, 10) + 14
    radius: 6
    color: hover || selected ? Ink.bgHover : "transparent"

    Text {
        id: nameText
        x: 8
        width: root.width - 16 - (check.visible ? check.width + 8 : 0)
        anchors.verticalCenter: parent.verticalCenter
        text: root.family === "" ? "System" : root.family
        font.family: root.family === "" ? Qt.application.font.family : root.family
        font.pixelSize: 13
        color: Ink.textPrimary
        elide: Text.ElideRight
    }
    Icon {
        id: check
        visible: root.selected
        x: root.width - 8 - width
        anchors.verticalCenter: parent.verticalCenter
        name: "checkmark"
        size: 10
        color: Ink.textSecondary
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
