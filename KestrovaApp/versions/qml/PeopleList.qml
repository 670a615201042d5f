import QtQuick
import Kestrova.UiKit

// "IN THIS SESSION": the local user first, then each collaborator in the engine's
// order, or a line saying nobody has joined yet, or that the host ended the session.
Column {
    id: root
    property var ctl

    spacing: 6

    Text {
        text: "IN THIS SESSION"
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 1.2
        color: Ink.textMuted
    }
    PeerRow {
        objectName: "selfRow"
        width: root.width
        name: root.ctl ? root.ctl.selfName : "You"
        sub: "you"
        online: true
        letter: root.ctl ? root.ctl.selfInitials : "Y"
    }
    Repeater {
        model: root.ctl ? root.ctl.people : null
        delegate: PeerRow {
            width: root.width
            name: model.name
            sub: model.sub
            online: model.online
            letter: model.letter
            ring: model.color
        }
    }
    Text {
        objectName: "endedLine"
        visible: !!root.ctl && root.ctl.sessionEnded
        width: root.width
        text: "The host ended the session. Leave to keep editing on your own."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Ink.textSecondary
    }
    Text {
        objectName: "waitingLine"
        visible: (!root.ctl || root.ctl.people.count === 0) && !(root.ctl && root.ctl.sessionEnded)
        width: root.width
        text: "Waiting for someone to join…"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: Ink.textMuted
    }
}
