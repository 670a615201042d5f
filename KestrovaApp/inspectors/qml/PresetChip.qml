import QtQuick
import Kestrova.UiKit

// One caption preset: a dot of its colour and its name in a capsule, lit while the
// inspected caption matches it. A tap emits tapped once.
Rectangle {
    id: root
    property string name
    property string swatch
    property bool active: false
    signal tapped()

    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 12
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: active ? Ink.bgHover : Ink.bgInput
    border.width: 1
    border.color: active ? Qt.rgba(1, 1, 1, 0.18) : Ink.border

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 10
            height: 10
            radius: 5
            color: UiKit.colorOrBlack(root.swatch)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.25)
        }
        Text {
            objectName: "presetName"
            anchors.verticalCenter: parent.verticalCenter
            text: root.name
            font.pixelSize: 12
            font.weight: root.active ? Font.DemiBold : Font.Normal
            color: root.active ? Ink.textPrimary : Ink.textSecondary
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.tapped()
    }
    PointerOnHover {}
}
