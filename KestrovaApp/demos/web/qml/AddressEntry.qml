import QtQuick
import Kestrova.UiKit

// The address phase: the site's address, the last error, and "Capture site".
Item {
    id: entry

    property var controller

    Column {
        anchors.centerIn: parent
        width: 420
        spacing: 16

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "link"
            size: 30
            color: Ink.textMuted
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Which site should the demo show?"
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: Ink.textPrimary
        }
        Rectangle {
            width: 420
            height: field.implicitHeight + 20
            radius: 9
            color: Ink.bgInput
            border.width: 1
            border.color: Ink.border

            Icon {
                id: globe
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "globe"
                size: 12
                color: Ink.textMuted
            }
            TextInput {
                id: field
                objectName: "webDemoAddress"
                anchors.left: globe.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: entry.controller ? entry.controller.urlText : ""
                font.pixelSize: 13
                color: Ink.textPrimary
                selectionColor: Ink.bgHover
                selectByMouse: true
                clip: true
                onTextEdited: if (entry.controller) entry.controller.urlText = text
                onAccepted: if (entry.controller) entry.controller.capture()

                Text {
                    anchors.fill: parent
                    visible: field.text.length === 0
                    text: "https://www.orbitapp.example"
                    textFormat: Text.PlainText
                    font: field.font
                    color: Ink.textMuted
                }
            }
        }
        Text {
            objectName: "webDemoAddressError"
            width: 420
            visible: !!entry.controller && entry.controller.hasError
            text: entry.controller ? entry.controller.error : ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 11
            color: Ink.danger
        }
        Btn {
            objectName: "webDemoCapture"
            anchors.horizontalCenter: parent.horizontalCenter
            title: "Capture site"
            icon: "camera.viewfinder"
            kind: BtnKind.Primary
            onAction: if (entry.controller) entry.controller.capture()
        }
    }
}
