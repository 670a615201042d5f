import QtQuick
import QtQuick.Controls.Basic as QQC
import QtQuick.Layouts
import Kestrova.UiKit

// The commit log as a graph, the requests still to decide above it; a placeholder
// while there is neither.
Item {
    id: view
    objectName: "historyView"
    property var ctl
    readonly property int prCount: ctl ? ctl.prs.count : 0
    readonly property int commitCount: ctl ? ctl.commits.count : 0

    PanelEmpty {
        objectName: "historyPlaceholder"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        visible: view.prCount === 0 && view.commitCount === 0
        icon: "clock.arrow.circlepath"
        title: "No commits yet"
        message: "Commit your changes to start the history."
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        visible: view.prCount > 0 || view.commitCount > 0
        ErrorLine {
            objectName: "historyErrorLine"
            Layout.fillWidth: true
            text: view.ctl ? view.ctl.vcError : ""
        }
        ListView {
            id: list
            objectName: "commitList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: view.ctl ? view.ctl.commits : null
            QQC.ScrollBar.vertical: QQC.ScrollBar { policy: QQC.ScrollBar.AsNeeded }
            header: Column {
                width: list.width
                visible: view.prCount > 0
                height: visible ? implicitHeight + 8 : 0
                spacing: 8
                Text {
                    objectName: "prHeading"
                    text: "PULL REQUESTS (" + view.prCount + ")"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.2
                    color: Ink.textMuted
                }
                Repeater {
                    model: view.ctl ? view.ctl.prs : null
                    delegate: PrRow { width: list.width; ctl: view.ctl }
                }
                Item {
                    width: list.width
                    height: 9
                    Rectangle { objectName: "prDivider"; y: 4; width: parent.width; height: 1; color: Ink.divider }
                }
                Text {
                    objectName: "commitsHeading"
                    text: "COMMITS"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    font.letterSpacing: 1.2
                    color: Ink.textMuted
                }
            }
            delegate: CommitRow { width: ListView.view.width; ctl: view.ctl }
        }
    }
}
