import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as QQC
import Kestrova.UiKit
import Kestrova.Editor

// The row above the timeline: the two tools, the five actions, the snapping
// switch, the collaborators' faces, the clip count, the zoom controls and the
// branch chip. Tools, switch and zoom change view state only.
Rectangle {
    id: bar
    objectName: "timelineToolbar"
    required property var editor
    required property var timeline
    readonly property var ui: editor.timelineUi
    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.5)
    implicitHeight: row.implicitHeight + 12

    component Separator: Item {
        implicitWidth: 5
        implicitHeight: 18
        Rectangle {
            anchors.centerIn: parent
            width: 1
            height: 18
            color: Ink.divider
        }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 6

        ToolButton {
            objectName: "toolSelect"
            tool: "select"
            icon: "cursorarrow"
            help: "Select (V)"
            active: bar.ui.toolMode === tool
            onClicked: bar.timeline.selectTool(tool)
        }
        ToolButton {
            objectName: "toolRazor"
            tool: "razor"
            icon: "scissors"
            help: "Blade — click a clip to split (B)"
            active: bar.ui.toolMode === tool
            onClicked: bar.timeline.selectTool(tool)
        }
        Separator {}
        ActionButton {
            objectName: "actionSplit"
            icon: "rectangle.split.2x1"
            help: "Split at playhead (S)"
            onClicked: bar.timeline.splitAtPlayhead()
        }
        ActionButton {
            objectName: "actionDelete"
            icon: "trash"
            help: "Delete selected (⌫)"
            actionEnabled: bar.timeline.hasSelection
            onClicked: bar.timeline.deleteSelected()
        }
        ActionButton {
            objectName: "actionRippleDelete"
            icon: "arrow.left.to.line.compact"
            help: "Ripple delete — remove & close gap (⇧⌫)"
            actionEnabled: bar.timeline.hasSelection
            onClicked: bar.timeline.rippleDelete()
        }
        ActionButton {
            objectName: "actionAddText"
            icon: "textformat"
            help: "Add text at playhead"
            onClicked: bar.timeline.addTextAtPlayhead()
        }
        ActionButton {
            objectName: "actionAddMarker"
            icon: "mappin.and.ellipse"
            help: "Add marker at playhead (M)"
            onClicked: bar.timeline.addMarkerAtPlayhead()
        }
        Separator {}
        Item {
            id: snap
            objectName: "snapSwitch"
            readonly property bool on: bar.ui.snapEnabled
            readonly property string toolTipText: "Snapping " + (on ? "on" : "off")
            implicitWidth: 28
            implicitHeight: 24
            Rectangle {
                anchors.fill: parent
                radius: 6
                visible: snap.on
                color: Ink.bgHover
            }
            Icon {
                anchors.centerIn: parent
                name: "arrowtriangle.right.and.line.vertical.and.arrowtriangle.left"
                size: 13
                color: snap.on ? Ink.textPrimary : Ink.textSecondary
            }
            MouseArea {
                id: snapArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.timeline.toggleSnapping()
            }
            QQC.ToolTip.visible: snapArea.containsMouse
            QQC.ToolTip.delay: 600
            QQC.ToolTip.text: toolTipText
        }

        Item { Layout.fillWidth: true }

        Row {
            objectName: "collaboratorFaces"
            visible: bar.timeline.peers.length > 0
            spacing: -6
            Repeater {
                model: bar.timeline.peers
                delegate: Rectangle {
                    id: face
                    required property var modelData
                    objectName: "face:" + modelData.id
                    readonly property string toolTipText: modelData.faceTip
                    width: 23
                    height: 23
                    radius: width / 2
                    color: Ink.bgPanel
                    Rectangle {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        radius: 10
                        color: face.modelData.color
                        Text {
                            objectName: "faceInitials:" + face.modelData.id
                            anchors.centerIn: parent
                            text: face.modelData.initials
                            font.pixelSize: 9
                            font.bold: true
                            color: "white"
                        }
                    }
                    HoverHandler { id: faceHover }
                    QQC.ToolTip.visible: faceHover.hovered
                    QQC.ToolTip.delay: 600
                    QQC.ToolTip.text: toolTipText
                }
            }
        }
        Separator {
            objectName: "facesSeparator"
            visible: bar.timeline.peers.length > 0
        }

        Text {
            objectName: "clipCount"
            text: bar.timeline.clipCountText
            font.pixelSize: 11
            color: Ink.textMuted
        }
        ActionButton {
            objectName: "zoomOut"
            icon: "minus.magnifyingglass"
            iconSize: 11
            frameWidth: 18
            tint: Ink.textMuted
            onClicked: bar.timeline.zoomOut()
        }
        QQC.Slider {
            id: zoomSlider
            objectName: "zoomSlider"
            Layout.preferredWidth: 120
            from: 0
            to: 1
            onMoved: bar.timeline.zoomFromSlider(value)
            readonly property color tint: Qt.rgba(0.6, 0.6, 0.6, 1)
            background: Rectangle {
                x: zoomSlider.leftPadding
                y: zoomSlider.topPadding + zoomSlider.availableHeight / 2 - height / 2
                width: zoomSlider.availableWidth
                height: 3
                radius: 1.5
                color: Ink.bgHover
                Rectangle {
                    width: zoomSlider.visualPosition * parent.width
                    height: parent.height
                    radius: 1.5
                    color: zoomSlider.tint
                }
            }
            handle: Rectangle {
                objectName: "zoomSliderKnob"
                x: zoomSlider.leftPadding + zoomSlider.visualPosition * (zoomSlider.availableWidth - width)
                y: zoomSlider.topPadding + zoomSlider.availableHeight / 2 - height / 2
                width: 12
                height: 12
                radius: 6
                color: zoomSlider.tint
            }
            Binding on value {
                when: !zoomSlider.pressed
                value: bar.timeline.sliderValue
            }
        }
        ActionButton {
            objectName: "zoomIn"
            icon: "plus.magnifyingglass"
            iconSize: 11
            frameWidth: 18
            tint: Ink.textMuted
            onClicked: bar.timeline.zoomIn()
        }
        Separator {}
        Rectangle {
            id: chip
            objectName: "branchChip"
            readonly property string toolTipText: "Switch branch"
            implicitWidth: chipRow.implicitWidth + 18
            implicitHeight: chipRow.implicitHeight + 8
            radius: 7
            color: Ink.bgInput
            border.width: 1
            border.color: Ink.border
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 5
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.triangle.branch"
                    size: 11
                    color: Ink.textSecondary
                }
                Text {
                    objectName: "branchChipText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: bar.editor.versionsUi.currentBranch
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: Ink.textPrimary
                    elide: Text.ElideRight
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.down"
                    size: 8
                    color: Ink.textMuted
                }
            }
            MouseArea {
                id: chipArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.timeline.toggleBranchMenu()
            }
            QQC.ToolTip.visible: chipArea.containsMouse
            QQC.ToolTip.delay: 600
            QQC.ToolTip.text: toolTipText

            QQC.Popup {
                id: branchMenu
                objectName: "branchMenuPopup"
                focus: true
                y: chip.height + 4
                padding: 0
                closePolicy: QQC.Popup.CloseOnEscape | QQC.Popup.CloseOnPressOutsideParent
                onClosed: bar.timeline.closeBranchMenu()
                Connections {
                    target: bar.editor.versionsUi
                    function onShowTimelineBranchChanged() {
                        if (bar.editor.versionsUi.showTimelineBranch) branchMenu.open()
                        else branchMenu.close()
                    }
                }
                BranchPopover {
                    controller: bar.editor
                }
            }
        }
    }
}
