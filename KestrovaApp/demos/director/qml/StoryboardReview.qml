import QtQuick
import QtQuick.Controls
import Kestrova.UiKit
import Kestrova.Demos

// The plan as the engine made it: the brief on the left, the editable storyboard on
// the right, and the footer that approves it, follows generation and retries.
Item {
    id: root
    objectName: "storyboardReview"

    property var controller
    signal close()

    readonly property var scenes: controller ? controller.scenes : null
    readonly property int sceneCount: scenes ? sceneList.count : 0

    Item {
        id: columns
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footerRule.top

        BriefColumn {
            id: brief
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            width: 250
            summary: root.controller ? root.controller.planSummary : ({})
        }
        Rectangle {
            id: briefRule
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: brief.right
            width: 1
            color: Ink.divider
        }
        Item {
            id: board
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: briefRule.right
            anchors.right: parent.right

            Item {
                id: boardHeader
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: boardTitles.implicitHeight + 26
                Column {
                    id: boardTitles
                    anchors.left: parent.left
                    anchors.leftMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        text: "Storyboard"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Ink.textPrimary
                    }
                    Text {
                        text: "Review every claim before generation begins."
                        font.pixelSize: 11
                        color: Ink.textMuted
                    }
                }
                Item {
                    objectName: "addScene"
                    anchors.right: parent.right
                    anchors.rightMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                    width: addRow.implicitWidth
                    height: addRow.implicitHeight
                    Row {
                        id: addRow
                        spacing: 5
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "plus"
                            size: 11
                            color: Ink.textSecondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Add scene"
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: Ink.textSecondary
                        }
                    }
                    // Never disabled: the engine, not the sheet, limits the storyboard.
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.controller.addScene()
                    }
                    PointerOnHover {}
                }
            }
            Rectangle {
                id: boardRule
                anchors.top: boardHeader.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                height: 1
                color: Ink.divider
            }
            ListView {
                id: sceneList
                objectName: "sceneList"
                anchors.top: boardRule.bottom
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                topMargin: 16
                bottomMargin: 16
                spacing: 10
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.scenes
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: SceneCard {
                    width: sceneList.width - 32
                    x: 16
                    sceneCount: root.sceneCount
                    onRemove: (sceneId) => root.controller.removeScene(sceneId)
                }
            }
        }
    }

    Rectangle {
        id: footerRule
        anchors.bottom: footer.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Ink.divider
    }
    Item {
        id: footer
        objectName: "reviewFooter"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: Math.max(buttons.implicitHeight, left.implicitHeight) + 24

        readonly property string mode: !root.controller ? "review"
            : root.controller.isGenerating ? "generating"
            : root.controller.hasError ? "error" : "review"

        Row {
            id: left
            anchors.left: parent.left
            anchors.leftMargin: 18
            anchors.right: buttons.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            ProgressBar {
                id: generationBar
                objectName: "generationProgress"
                visible: footer.mode === "generating"
                anchors.verticalCenter: parent.verticalCenter
                width: 150
                from: 0
                to: 1
                value: root.controller ? root.controller.progress : 0
                background: Rectangle {
                    implicitWidth: 150
                    implicitHeight: 4
                    radius: 2
                    color: Ink.bgHover
                }
                contentItem: Item {
                    implicitHeight: 4
                    Rectangle {
                        width: parent.width * generationBar.visualPosition
                        height: parent.height
                        radius: 2
                        color: Ink.textPrimary
                    }
                }
            }
            Icon {
                visible: footer.mode === "error"
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle"
                size: 11
                color: Ink.danger
            }
            Text {
                objectName: "footerText"
                anchors.verticalCenter: parent.verticalCenter
                width: left.width - (footer.mode === "generating" ? 162 : footer.mode === "error" ? 23 : 0)
                text: footer.mode === "generating" ? root.controller.status
                    : footer.mode === "error" ? root.controller.error
                    : DirectorText.totalsText(root.sceneCount, root.controller ? root.controller.totalDuration : 0)
                wrapMode: Text.WordWrap
                maximumLineCount: footer.mode === "error" ? 2 : 1
                elide: Text.ElideRight
                font.pixelSize: 11
                color: footer.mode === "error" ? Ink.danger : Ink.textMuted
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Btn {
                objectName: "footerSecondary"
                kind: BtnKind.Secondary
                title: footer.mode === "generating" ? "Hide" : footer.mode === "error" ? "Close" : "Cancel"
                onAction: {
                    // Closing never stops the work; cancelling drops the demo first.
                    if (footer.mode === "review") root.controller.discard()
                    root.close()
                }
            }
            Btn {
                objectName: "footerDiscard"
                visible: footer.mode === "generating"
                kind: BtnKind.Secondary
                title: "Discard"
                onAction: {
                    root.controller.discard()
                    root.close()
                }
            }
            Btn {
                objectName: "footerPrimary"
                visible: footer.mode !== "generating"
                kind: BtnKind.Primary
                title: footer.mode === "error" ? "Retry" : "Approve & generate"
                icon: footer.mode === "error" ? "arrow.clockwise" : "sparkles"
                enabled: root.sceneCount > 0
                opacity: enabled ? 1 : 0.5
                onAction: root.controller.startGeneration(footer.mode === "error")
            }
        }
    }
}
