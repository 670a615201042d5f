import QtQuick
import Kestrova.UiKit

// Nothing to show: a failed listing, or a sheet opened before any demo began.
Item {
    id: root
    objectName: "directorFailure"
    property var controller
    signal close()

    Column {
        anchors.centerIn: parent
        spacing: 14

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "exclamationmark.triangle"
            size: 26
            color: Ink.textMuted
        }
        Text {
            objectName: "directorFailureText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(480, implicitWidth)
            text: root.controller && root.controller.hasError ? root.controller.error : "No demo plan is open."
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 12
            color: Ink.textSecondary
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            Btn {
                objectName: "directorTryAgain"
                title: "Try again"
                kind: BtnKind.Primary
                onAction: {
                    const c = root.controller
                    // Before any demo was begun there is nothing to repeat.
                    if (!c || c.repoURL.toString() === "") return
                    c.begin(c.repoURL, c.referenceURLs, c.provider, c.request)
                }
            }
            Btn {
                objectName: "directorFailureClose"
                title: "Close"
                kind: BtnKind.Secondary
                onAction: root.close()
            }
        }
    }
}
