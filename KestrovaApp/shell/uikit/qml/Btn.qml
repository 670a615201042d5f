import QtQuick
import Kestrova.UiKit

// The standard push button: a title with an optional icon on a rounded fill.
Rectangle {
    id: root

    property string title
    property string icon
    property int kind: BtnKind.Secondary
    property bool hover: false
    // The title and icon together, inside the insets.
    readonly property alias label: label

    signal action()

    implicitWidth: label.implicitWidth + 30
    implicitHeight: label.implicitHeight + 18
    radius: 8
    color: UiKit.btnFill(kind, hover)

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 6

        Icon {
            visible: root.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: root.icon
            size: 12
            color: titleText.color
        }
        Text {
            id: titleText
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.weight: Font.DemiBold
            color: UiKit.btnLabel(root.kind)
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onEntered: root.hover = true
        onExited: root.hover = false
        onClicked: root.action()
    }
}
