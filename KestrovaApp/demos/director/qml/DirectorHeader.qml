import QtQuick
import Kestrova.UiKit

// The sheet's title row with its close button, present in every phase.
Item {
    id: root
    signal close()

    implicitHeight: row.implicitHeight + 26

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Rectangle {
            width: 34
            height: 34
            radius: 9
            color: Qt.rgba(1, 1, 1, 0.1)
            Icon {
                anchors.centerIn: parent
                name: "wand.and.stars"
                size: 16
                color: Ink.textPrimary
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                text: "Auto Demo"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Ink.textPrimary
            }
            Text {
                text: "An editable demo video, built from your product by Kestrova AI"
                font.pixelSize: 11
                color: Ink.textMuted
            }
        }
    }
    Rectangle {
        objectName: "directorClose"
        anchors.right: parent.right
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: 28
        radius: 7
        color: Ink.bgHover
        Icon {
            anchors.centerIn: parent
            name: "xmark"
            size: 12
            color: Ink.textMuted
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.close()
        }
        PointerOnHover {}
    }
}
