import QtQuick
import Kestrova.UiKit

// The Collab tab: the running session (status, invite code for the host, the people,
// "Leave session") while the engine says a session is active, otherwise the offer
// to start one with the name collaborators will see.
Column {
    id: tab
    objectName: "collabTab"
    property var editor
    readonly property var ctl: editor ? editor.collab : null
    readonly property var ui: ctl ? ctl.ui : null
    readonly property bool active: !!ui && ui.collabActive
    readonly property color green: Qt.rgba(0.38, 0.72, 0.46, 1)

    spacing: 14
    Component.onCompleted: if (tab.ctl) tab.ctl.tabShown()

    // ---- a session runs ----

    Row {
        objectName: "collabHeader"
        visible: tab.active
        width: tab.width
        spacing: 9
        Rectangle {
            objectName: "statusDot"
            width: 8
            height: 8
            radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: tab.ctl && tab.ctl.stateLive ? tab.green : Ink.textMuted
        }
        Column {
            width: parent.width - 17
            spacing: 2
            Text {
                objectName: "sessionTitle"
                text: tab.ctl && tab.ctl.sessionEnded ? "Session ended"
                    : tab.ctl && tab.ctl.isHost ? "Hosting session" : "In session"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Ink.textPrimary
            }
            Text {
                objectName: "sessionState"
                width: parent.width
                text: tab.ui ? tab.ui.collabStateText : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Ink.textMuted
            }
        }
    }

    Column {
        objectName: "inviteBlock"
        visible: tab.active && !!tab.ctl && tab.ctl.isHost
        width: tab.width
        spacing: 6
        Text {
            text: "INVITE CODE"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            font.letterSpacing: 1.2
            color: Ink.textMuted
        }
        InviteCodeBox {
            width: parent.width
            code: tab.ctl ? tab.ctl.inviteCode : ""
            onCopy: tab.ctl.copyInviteCode()
        }
        Text {
            width: parent.width
            text: "Share this so others can join from their home screen."
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Ink.textMuted
        }
    }

    PeopleList {
        objectName: "peopleList"
        visible: tab.active
        width: tab.width
        ctl: tab.ctl
    }

    Btn {
        objectName: "leaveSession"
        visible: tab.active
        title: "Leave session"
        icon: "rectangle.portrait.and.arrow.right"
        kind: BtnKind.Danger
        onAction: tab.ctl.leaveCollab()
        PointerOnHover {}
    }

    // ---- no session ----

    Column {
        objectName: "collabIntro"
        visible: !tab.active
        width: tab.width
        spacing: 8
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "person.2.wave.2"
            size: 34
            color: Qt.rgba(Ink.textMuted.r, Ink.textMuted.g, Ink.textMuted.b, 0.7)
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Collaborate in real time"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Ink.textSecondary
        }
        Text {
            objectName: "collabSubtitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Edit live with others over a peer-to-peer connection."
            font.pixelSize: 11
            color: Ink.textMuted
        }
    }

    Column {
        visible: !tab.active
        width: tab.width
        spacing: 6
        Text {
            text: "YOUR NAME"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            font.letterSpacing: 1.2
            color: Ink.textMuted
        }
        Field {
            objectName: "nameField"
            width: parent.width
            placeholder: "Name"
            text: tab.ui ? tab.ui.displayName : ""
            onTextEdited: (t) => tab.ctl.setDisplayName(t)
        }
    }

    SpinnerLabel {
        objectName: "connecting"
        visible: !tab.active && !!tab.ui && tab.ui.collabConnecting
        width: tab.width
        caption: "Connecting…"
    }

    Item {
        visible: !tab.active && !(tab.ui && tab.ui.collabConnecting)
        width: tab.width
        height: startButton.height
        Btn {
            id: startButton
            objectName: "startSession"
            anchors.horizontalCenter: parent.horizontalCenter
            title: "Start a session"
            icon: "antenna.radiowaves.left.and.right"
            kind: BtnKind.Primary
            // Disabled while a start runs: a second press never starts a second session.
            enabled: !!tab.ui && !tab.ui.collabConnecting
            onAction: tab.ctl.startCollab()
            PointerOnHover {}
        }
    }

    ErrorLine {
        objectName: "collabError"
        visible: !tab.active && text !== ""
        width: tab.width
        text: tab.ui && tab.ui.collabError !== undefined && tab.ui.collabError !== null ? tab.ui.collabError : ""
    }

    Text {
        objectName: "joinHint"
        visible: !tab.active
        width: tab.width
        textFormat: Text.StyledText
        wrapMode: Text.Wrap
        text: "To join someone else's session, use <b>Join Session</b> on the home screen."
        font.pixelSize: 11
        color: Ink.textMuted
    }
}
