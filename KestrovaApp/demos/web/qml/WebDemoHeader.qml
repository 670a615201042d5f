import QtQuick
import QtQuick.Layouts
import Kestrova.UiKit

// The sheet's title row with its close button.
Item {
    id: header

    signal close()

    implicitHeight: row.implicitHeight + 26

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.topMargin: 13
        anchors.bottomMargin: 13
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 34
            Layout.preferredHeight: 34
            radius: 9
            color: Qt.rgba(1, 1, 1, 0.1)
            Icon {
                anchors.centerIn: parent
                name: "globe"
                size: 16
                color: Ink.textPrimary
            }
        }
        Column {
            spacing: 2
            Text {
                text: "Demo from a website"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Ink.textPrimary
            }
            Text {
                text: "Paste a link — Kestrova AI captures the real pages and builds an editable demo"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Ink.textMuted
            }
        }
        Item { Layout.fillWidth: true }
        Rectangle {
            objectName: "webDemoClose"
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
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
                onClicked: header.close()
            }
            PointerOnHover {}
        }
    }
}
