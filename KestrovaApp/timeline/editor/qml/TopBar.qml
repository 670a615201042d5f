import QtQuick
import QtQuick.Controls.Basic
import Kestrova.UiKit
import Kestrova.Update

// The editor's first row: the project's name centred, the controls at the right end.
Item {
    id: bar
    objectName: "topBar"
    required property var controller
    readonly property var core: controller.core
    readonly property var director: controller.demosUi.demoDirector
    readonly property bool shareEnabled: core.hasComposition || controller.reviewLive

    implicitHeight: Math.max(title.implicitHeight, controls.implicitHeight)

    // A plain control: a symbol and a text 5 points apart, clickable only when enabled.
    component BarButton: Item {
        id: button
        property string icon
        property string title
        property string help
        property color tint: Ink.textSecondary
        property real iconSize: 12
        property bool dot: false
        signal clicked()

        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        opacity: 1

        Row {
            id: content
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            Rectangle {
                visible: button.dot
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: Qt.rgba(0.36, 0.75, 0.47, 1)
            }
            Icon {
                visible: !button.dot && button.icon !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: button.icon
                size: button.iconSize
                color: button.tint
            }
            Text {
                objectName: button.objectName + "Text"
                visible: button.title !== ""
                anchors.verticalCenter: parent.verticalCenter
                text: button.title
                color: button.tint
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            anchors.margins: -4
            enabled: button.enabled
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
        ToolTip.visible: area.containsMouse && help !== ""
        ToolTip.delay: 600
        ToolTip.text: help
    }

    Text {
        id: title
        objectName: "editorProjectName"
        anchors.centerIn: parent
        text: bar.controller.projectName
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: Ink.textPrimary
    }

    Row {
        id: controls
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Text {
            id: notSaved
            objectName: "notSavedLabel"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.core.saveError !== ""
            readonly property string help: bar.core.saveError
            text: "Not saved"
            color: Ink.danger
            MouseArea {
                id: notSavedArea
                anchors.fill: parent
                hoverEnabled: true
            }
            ToolTip.visible: notSavedArea.containsMouse
            ToolTip.text: help
        }

        Rectangle {
            id: demoPill
            objectName: "demoPill"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.director.isActive && !bar.controller.demosUi.showDemoDirector
            readonly property bool working: bar.director.isGenerating || bar.director.isPlanning
            readonly property string help: "Reopen Demo Director"
            implicitWidth: pillRow.implicitWidth + 18
            implicitHeight: pillRow.implicitHeight + 8
            radius: height / 2
            color: Ink.bgHover

            Row {
                id: pillRow
                anchors.centerIn: parent
                spacing: 6
                BusyIndicator {
                    visible: demoPill.working
                    running: demoPill.working
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 12
                    implicitHeight: 12
                }
                Icon {
                    visible: !demoPill.working
                    anchors.verticalCenter: parent.verticalCenter
                    name: "wand.and.stars"
                    size: 11
                    color: Ink.textSecondary
                }
                Text {
                    objectName: "demoPillText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: demoPill.working ? UiKit.percentText("Demo ", bar.director.progress) : "Auto Demo"
                    font.pixelSize: 11
                    color: Ink.textSecondary
                }
            }
            MouseArea {
                id: pillArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.controller.reopenDemoDirector()
            }
            ToolTip.visible: pillArea.containsMouse
            ToolTip.delay: 600
            ToolTip.text: help
        }

        UpdateChip {
            anchors.verticalCenter: parent.verticalCenter
            visible: UpdateChecker.available !== undefined
            update: UpdateChecker.available
        }

        BarButton {
            objectName: "shareButton"
            anchors.verticalCenter: parent.verticalCenter
            enabled: bar.shareEnabled
            dot: bar.controller.reviewLive
            icon: "person.crop.circle.badge.checkmark"
            title: bar.controller.reviewLive ? "Review live" : "Share"
            tint: bar.shareEnabled ? Ink.textSecondary : Ink.textMuted
            help: "Share this cut for client review (streams from this computer \u2014 no upload)"
            onClicked: bar.controller.share()
        }

        Row {
            objectName: "exportProgress"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.controller.exportUi.exporting
            spacing: 6
            BusyIndicator {
                running: parent.visible
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 12
                implicitHeight: 12
            }
            Text {
                objectName: "exportProgressText"
                anchors.verticalCenter: parent.verticalCenter
                text: UiKit.percentText("Exporting ", bar.controller.exportUi.exportProgress)
                font.pixelSize: 11
                color: Ink.textMuted
            }
        }

        BarButton {
            objectName: "exportButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: !bar.controller.exportUi.exporting
            enabled: bar.core.hasComposition
            icon: "square.and.arrow.up"
            title: "Export"
            tint: bar.core.hasComposition ? Ink.textSecondary : Ink.textMuted
            onClicked: bar.controller.openExport()
        }

        BarButton {
            objectName: "homeButton"
            anchors.verticalCenter: parent.verticalCenter
            icon: "house"
            title: "Home"
            onClicked: bar.controller.goHome()
        }

        BarButton {
            objectName: "settingsButton"
            anchors.verticalCenter: parent.verticalCenter
            icon: "gearshape"
            iconSize: 13
            help: "Settings"
            onClicked: bar.controller.openSettings()
        }
    }
}
