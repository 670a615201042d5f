import QtQuick
import Kestrova.UiKit

// Under the top bar while the project's timeline could not be read: nothing is
// saved until it has been, so the user must know and be able to try again.
Rectangle {
    id: banner
    objectName: "loadErrorBanner"
    required property var controller

    implicitHeight: row.implicitHeight + 16
    color: Qt.rgba(Ink.danger.r, Ink.danger.g, Ink.danger.b, 0.14)

    Row {
        id: row
        anchors.left: parent.left
        anchors.leftMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Text {
            objectName: "loadErrorMessage"
            anchors.verticalCenter: parent.verticalCenter
            text: "This project's timeline could not be loaded. Changes are not saved until it loads."
            font.pixelSize: 12
            color: Ink.textPrimary
        }
        Text {
            objectName: "loadErrorDetail"
            anchors.verticalCenter: parent.verticalCenter
            text: banner.controller.core.loadError
            font.pixelSize: 12
            color: Ink.textMuted
        }
        Btn {
            objectName: "retryLoadButton"
            anchors.verticalCenter: parent.verticalCenter
            title: "Retry"
            kind: BtnKind.Secondary
            onAction: banner.controller.retryLoad()
        }
    }
}
