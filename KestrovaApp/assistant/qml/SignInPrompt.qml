import QtQuick
import Kestrova.UiKit

// What a signed-out user sees in place of the chat: why, and the way to sign in.
Item {
    id: root
    signal signIn()

    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 12

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "lock"
            size: 26
            color: Ink.textMuted
            opacity: 0.6
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sign in to use AI"
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Ink.textPrimary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "The assistant runs through your Kestrova account."
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Ink.textMuted
        }
        Btn {
            objectName: "signInButton"
            anchors.horizontalCenter: parent.horizontalCenter
            title: "Sign in"
            kind: BtnKind.Primary
            width: Math.max(implicitWidth, 110)
            onAction: root.signIn()
        }
    }
}
