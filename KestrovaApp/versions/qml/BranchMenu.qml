import QtQuick
import QtQuick.Layouts
import Kestrova.UiKit

// The branches with the current one marked, a merge button on the others, and the
// field that creates a branch from the current one.
Rectangle {
    id: menu
    objectName: "branchMenu"
    property var ctl
    readonly property string current: ctl ? ctl.ui.currentBranch : ""
    property string name: ""

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 20
    color: Ink.bgPanel

    Connections {
        target: menu.ctl
        function onBranchCreated() { menu.name = "" }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Text { text: "BRANCHES"; font.pixelSize: 10; font.weight: Font.DemiBold; font.letterSpacing: 1; color: Ink.textMuted }
        Repeater {
            model: menu.ctl ? menu.ctl.branches : null
            delegate: Rectangle {
                id: branchRow
                required property string name
                required property bool current
                objectName: "branchRow_" + name
                Layout.fillWidth: true
                implicitHeight: rowContent.implicitHeight + 10
                radius: 5
                color: current ? Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.5) : "transparent"
                MouseArea {
                    anchors.fill: parent
                    onClicked: if (!branchRow.current) menu.ctl.switchBranch(branchRow.name)
                }
                RowLayout {
                    id: rowContent
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    spacing: 7
                    Icon {
                        name: branchRow.current ? "checkmark" : "arrow.triangle.branch"
                        size: 11
                        color: branchRow.current ? Ink.textPrimary : Ink.textMuted
                    }
                    Text {
                        Layout.fillWidth: true
                        text: branchRow.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        font.weight: branchRow.current ? Font.Medium : Font.Normal
                        color: Ink.textPrimary
                    }
                    Item {
                        objectName: "mergeButton_" + branchRow.name
                        visible: !branchRow.current
                        implicitWidth: 16
                        implicitHeight: 16
                        Icon { anchors.centerIn: parent; name: "arrow.triangle.merge"; size: 11; color: Ink.textMuted }
                        MouseArea {
                            id: mergeArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: menu.ctl.mergeBranch(branchRow.name)
                        }
                        ToolTipText { shown: mergeArea.containsMouse; text: "Merge into " + menu.current }
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ink.divider }

        Text { text: "NEW BRANCH"; font.pixelSize: 10; font.weight: Font.DemiBold; font.letterSpacing: 1; color: Ink.textMuted }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: field.implicitHeight + 14
            radius: 6
            color: Ink.bgInput
            border.color: Ink.border
            border.width: 1
            TextInput {
                id: field
                objectName: "branchNameField"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.right: createButton.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                text: menu.name
                font.pixelSize: 12
                color: Ink.textPrimary
                onTextEdited: menu.name = text
                onAccepted: menu.ctl.createBranch(menu.name, menu.current)
                Text { visible: field.text.length === 0; text: "Branch name"; font: field.font; color: Ink.textMuted }
            }
            Item {
                id: createButton
                objectName: "createBranchButton"
                readonly property bool possible: !!menu.ctl && menu.ctl.canCreateBranch(menu.name)
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 16
                implicitHeight: 16
                opacity: possible ? 1 : 0.4
                Icon { anchors.centerIn: parent; name: "plus.circle.fill"; size: 14; color: Ink.textPrimary }
                MouseArea {
                    anchors.fill: parent
                    enabled: createButton.possible
                    cursorShape: Qt.PointingHandCursor
                    onClicked: menu.ctl.createBranch(menu.name, menu.current)
                }
            }
        }
        Row {
            spacing: 5
            Icon { name: "arrow.triangle.branch"; size: 9; color: Ink.textMuted; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "Branches from"; font.pixelSize: 10; color: Ink.textMuted }
            Text { text: menu.current; textFormat: Text.PlainText; font.pixelSize: 10; font.weight: Font.DemiBold; color: Ink.textSecondary }
        }
        ErrorLine {
            objectName: "branchError"
            Layout.fillWidth: true
            text: menu.ctl ? menu.ctl.branchError : ""
        }
    }
}
