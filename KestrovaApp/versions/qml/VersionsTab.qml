import QtQuick
import QtQuick.Controls.Basic as QQC
import QtQuick.Layouts
import Kestrova.UiKit

// The Versions tab: the branch button with its menu, the Changes/History switch and
// the selected segment; the switch guard's dialog when a switch waits on a choice.
Item {
    id: tab
    objectName: "versionsTab"
    property var editor
    readonly property var ctl: editor ? editor.versions : null
    readonly property var ui: ctl ? ctl.ui : null
    readonly property bool switchPending: !!ui && ui.pendingSwitch !== undefined && ui.pendingSwitch !== null

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        visible: !!tab.ctl

        Rectangle {
            id: branchButton
            objectName: "branchButton"
            Layout.fillWidth: true
            implicitHeight: branchRow.implicitHeight + 14
            radius: 7
            color: Ink.bgInput
            border.color: Ink.border
            border.width: 1
            RowLayout {
                id: branchRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 6
                Icon { name: "arrow.triangle.branch"; size: 11; color: Ink.textSecondary }
                Text {
                    objectName: "branchName"
                    Layout.fillWidth: true
                    text: tab.ui ? tab.ui.currentBranch : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Ink.textPrimary
                }
                Icon { name: "chevron.down"; size: 9; color: Ink.textMuted }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: tab.ui.showBranchMenu = !tab.ui.showBranchMenu
            }
            QQC.Popup {
                id: branchPopup
                objectName: "versionsBranchPopup"
                y: branchButton.height + 4
                padding: 0
                visible: !!tab.ui && tab.ui.showBranchMenu
                closePolicy: QQC.Popup.CloseOnEscape | QQC.Popup.CloseOnPressOutsideParent
                onClosed: if (tab.ui) tab.ui.showBranchMenu = false
                BranchMenu { ctl: tab.ctl }
            }
        }

        Rectangle {
            objectName: "segmentControl"
            Layout.fillWidth: true
            implicitHeight: segments.implicitHeight + 4
            radius: height / 2
            color: Ink.bgInput
            border.color: Ink.border
            border.width: 1
            Row {
                id: segments
                anchors.fill: parent
                anchors.margins: 2
                Repeater {
                    model: [{ title: "Changes", view: "changes" }, { title: "History", view: "history" }]
                    delegate: Rectangle {
                        required property var modelData
                        readonly property bool selected: !!tab.ui && tab.ui.versionsView === modelData.view
                        readonly property int count: modelData.view === "changes" && tab.ctl ? tab.ctl.changeCount : 0
                        objectName: "segment_" + modelData.view
                        width: segments.width / 2
                        implicitHeight: segLabel.implicitHeight + 10
                        radius: height / 2
                        color: selected ? Ink.bgHover : "transparent"
                        Row {
                            id: segLabel
                            anchors.centerIn: parent
                            spacing: 5
                            Text {
                                text: modelData.title
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: selected ? Ink.textPrimary : Ink.textMuted
                            }
                            Rectangle {
                                objectName: "segmentCount"
                                visible: count > 0
                                anchors.verticalCenter: parent.verticalCenter
                                width: countText.implicitWidth + 10
                                height: countText.implicitHeight + 2
                                radius: height / 2
                                color: Ink.bgPanel
                                Text {
                                    id: countText
                                    anchors.centerIn: parent
                                    text: String(count)
                                    font.pixelSize: 9
                                    font.weight: Font.DemiBold
                                    color: Ink.textPrimary
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: tab.ui.versionsView = modelData.view
                        }
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 10
            visible: !!tab.ui && tab.ui.versionsView !== "history"
            ChangesView {
                ctl: tab.ctl
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            CommitComposer {
                ctl: tab.ctl
                Layout.fillWidth: true
            }
        }

        HistoryView {
            ctl: tab.ctl
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !!tab.ui && tab.ui.versionsView === "history"
        }
    }

    SwitchDialog {
        ctl: tab.ctl
        anchors.fill: parent
        visible: tab.switchPending
        branch: tab.switchPending ? tab.ui.pendingSwitch : ""
    }
}
