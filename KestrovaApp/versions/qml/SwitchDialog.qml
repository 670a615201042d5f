import QtQuick
import QtQuick.Layouts
import Kestrova.UiKit

// The choice a switch waits on while work is uncommitted: commit it first, discard
// it, or stay. A press outside the card is a cancel.
Rectangle {
    id: dialog
    objectName: "switchDialog"
    property var ctl
    property string branch

    color: Qt.rgba(0, 0, 0, 0.45)
    MouseArea { anchors.fill: parent; onClicked: dialog.ctl.cancelSwitch() }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 16, 320)
        implicitHeight: column.implicitHeight + 28
        radius: 10
        color: Ink.bgPanel
        border.color: Ink.border
        border.width: 1
        MouseArea { anchors.fill: parent }
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 14
            spacing: 10
            Text {
                Layout.fillWidth: true
                text: "You have uncommitted changes"
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Ink.textPrimary
            }
            Text {
                Layout.fillWidth: true
                text: "Switching branches will replace the timeline. Commit or discard your current changes first."
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: Ink.textSecondary
            }
            ErrorLine {
                objectName: "switchError"
                Layout.fillWidth: true
                text: dialog.ctl ? dialog.ctl.vcError : ""
            }
            Btn {
                objectName: "commitAndSwitch"
                Layout.fillWidth: true
                title: "Commit & switch"
                kind: BtnKind.Primary
                onAction: dialog.ctl.commitThenSwitch(dialog.branch)
            }
            Btn {
                objectName: "discardAndSwitch"
                Layout.fillWidth: true
                title: "Discard & switch"
                kind: BtnKind.Danger
                onAction: dialog.ctl.discardThenSwitch(dialog.branch)
            }
            Btn {
                objectName: "cancelSwitch"
                Layout.fillWidth: true
                title: "Cancel"
                onAction: dialog.ctl.cancelSwitch()
            }
        }
    }
}
