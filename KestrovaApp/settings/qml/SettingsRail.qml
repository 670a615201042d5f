import QtQuick
import Kestrova.UiKit

// The left column: the title, one entry per tab, and the engine's version at the foot.
Item {
    id: root

    property var controller

    Column {
        id: top
        width: parent.width
        spacing: 3

        Item {
            width: parent.width
            height: 24 + 18 + 16

            LogoMark {
                id: logo
                x: 14
                y: 18
                size: 24
                width: 24
                height: 24
            }
            Column {
                anchors.left: logo.right
                anchors.leftMargin: 10
                anchors.verticalCenter: logo.verticalCenter
                spacing: 1
                Text {
                    text: "Settings"
                    font.pixelSize: 15
                    font.bold: true
                    color: Ink.textPrimary
                }
                Text {
                    text: "Kestrova"
                    font.pixelSize: 11
                    color: Ink.textMuted
                }
            }
        }

        Repeater {
            model: root.controller.tabs

            Item {
                id: entry
                required property var modelData
                readonly property bool selected: root.controller.tab === modelData.raw

                objectName: "tab_" + modelData.raw
                x: 8
                width: root.width - 16
                height: label.implicitHeight + 14

                Rectangle {
                    x: 0
                    y: 7
                    width: 2
                    height: parent.height - 14
                    color: entry.selected ? Ink.textSecondary : "transparent"
                }
                Row {
                    x: 18
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 9
                    Item {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        Icon {
                            anchors.centerIn: parent
                            name: entry.modelData.icon
                            size: 12
                            color: entry.selected ? Ink.textPrimary : Ink.textMuted
                        }
                    }
                    Text {
                        id: label
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.raw
                        font.pixelSize: 13
                        font.weight: entry.selected ? Font.DemiBold : Font.Normal
                        color: entry.selected ? Ink.textPrimary : Ink.textMuted
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.controller.tab = entry.modelData.raw
                }
                PointerOnHover {}
            }
        }
    }

    Text {
        objectName: "settingsFooter"
        x: 14
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        text: root.controller.footerText
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: Ink.textMuted
    }
}
