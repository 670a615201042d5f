import QtQuick
import QtQuick.Controls.Basic as QQC
import QtQuick.Layouts
import Kestrova.UiKit

// The pending changes: a placeholder while there are none, else the count with
// its chips over the list.
Item {
    id: view
    objectName: "changesView"
    property var ctl
    readonly property color addition: Qt.rgba(0.38, 0.72, 0.46, 1)
    readonly property color removal: Qt.rgba(0.85, 0.40, 0.40, 1)
    readonly property int total: ctl ? ctl.changeCount : 0

    PanelEmpty {
        objectName: "changesPlaceholder"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        visible: view.total === 0
        icon: "checkmark.circle"
        title: "No local changes"
        message: "Edits you make appear here to commit."
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8
        visible: view.total > 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 7
            Text {
                objectName: "changesHeader"
                text: view.total + " change" + (view.total === 1 ? "" : "s")
                font.pixelSize: 11
                color: Ink.textSecondary
            }
            Item { Layout.fillWidth: true }
            ChangeChip {
                objectName: "chipAdded"
                visible: !!view.ctl && view.ctl.addedCount > 0
                text: "+" + (view.ctl ? view.ctl.addedCount : 0)
                color: view.addition
            }
            ChangeChip {
                objectName: "chipModified"
                visible: !!view.ctl && view.ctl.modifiedCount > 0
                text: "~" + (view.ctl ? view.ctl.modifiedCount : 0)
                color: Ink.textSecondary
            }
            ChangeChip {
                objectName: "chipRemoved"
                visible: !!view.ctl && view.ctl.removedCount > 0
                text: "\u2212" + (view.ctl ? view.ctl.removedCount : 0)
                color: view.removal
            }
        }
        ListView {
            objectName: "changeList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 3
            model: view.ctl ? view.ctl.changes : null
            QQC.ScrollBar.vertical: QQC.ScrollBar { policy: QQC.ScrollBar.AsNeeded }
            delegate: ChangeRow {
                width: ListView.view.width
                addition: view.addition
                removal: view.removal
            }
        }
    }
}
