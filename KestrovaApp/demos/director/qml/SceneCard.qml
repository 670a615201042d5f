import QtQuick
import Kestrova.UiKit
import Kestrova.Demos

// One storyboard scene, edited in place: every change is written into the
// director's scene at once. Switching the kind only changes which fields show.
Rectangle {
    id: card
    objectName: "sceneCard"

    required property int index
    required property var model
    required property var sceneId
    required property string kind
    required property string feature
    required property string text
    required property string subtext
    required property string voiceover
    required property string interactions
    required property real duration
    // Scenes in the storyboard; the last one cannot be removed.
    property int sceneCount: 1
    signal remove(var sceneId)

    implicitHeight: rows.implicitHeight + 24
    radius: 10
    color: Ink.bgPanel
    border.color: Ink.border

    readonly property var kinds: [
        { title: "Title", value: "title" },
        { title: "Product screen", value: "screen" },
        { title: "CTA", value: "cta" }
    ]

    Column {
        id: rows
        x: 12
        y: 12
        width: card.width - 24
        spacing: 10

        Item {
            width: parent.width
            height: Math.max(segments.height, stepper.height)

            Text {
                objectName: "sceneNumber"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: DirectorText.sceneNumberText(card.index)
                font.family: UiKit.fixedFont.family
                font.pixelSize: 10
                color: Ink.textMuted
            }
            Row {
                id: segments
                objectName: "kindPicker"
                x: 26
                anchors.verticalCenter: parent.verticalCenter
                width: 270
                height: 24
                Repeater {
                    model: card.kinds
                    delegate: Rectangle {
                        required property var modelData
                        required property int index
                        objectName: "kind_" + modelData.value
                        width: segments.width / 3
                        height: segments.height
                        radius: 6
                        color: card.kind === modelData.value ? Ink.bgHover : Ink.bgInput
                        border.color: Ink.border
                        Text {
                            anchors.centerIn: parent
                            text: modelData.title
                            font.pixelSize: 11
                            font.weight: card.kind === modelData.value ? Font.DemiBold : Font.Normal
                            color: card.kind === modelData.value ? Ink.textPrimary : Ink.textSecondary
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: card.model.kind = modelData.value
                        }
                    }
                }
            }
            Row {
                id: stepper
                objectName: "durationStepper"
                anchors.right: trash.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                width: 110
                spacing: 2
                Text {
                    objectName: "durationLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 110 - 2 * 26 - 4
                    horizontalAlignment: Text.AlignRight
                    rightPadding: 4
                    text: DirectorText.durationText(card.duration)
                    font.family: UiKit.fixedFont.family
                    font.pixelSize: 11
                    color: Ink.textSecondary
                }
                StepperFace {
                    objectName: "durationDown"
                    symbol: "minus"
                    frameWidth: 26
                    frameHeight: 22
                    enabled: card.duration > 1
                    onClicked: card.model.duration = DirectorText.stepDuration(card.duration, -1)
                }
                StepperFace {
                    objectName: "durationUp"
                    symbol: "plus"
                    frameWidth: 26
                    frameHeight: 22
                    enabled: card.duration < 30
                    onClicked: card.model.duration = DirectorText.stepDuration(card.duration, 1)
                }
            }
            Item {
                id: trash
                objectName: "sceneTrash"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                enabled: card.sceneCount >= 2
                opacity: enabled ? 1 : 0.4
                Icon {
                    anchors.centerIn: parent
                    name: "trash"
                    size: 11
                    color: Ink.textMuted
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: card.remove(card.sceneId)
                }
                PointerOnHover { enabled: trash.enabled }
            }
        }
        Row {
            width: parent.width
            spacing: 10
            DemoField {
                objectName: "fieldTitle"
                width: (parent.width - 10) / 2
                placeholder: "On-screen title"
                text: card.text
                onEdited: (value) => card.model.text = value
            }
            DemoField {
                objectName: "fieldFeature"
                visible: card.kind === "screen"
                width: (parent.width - 10) / 2
                placeholder: "Feature"
                text: card.feature
                onEdited: (value) => card.model.feature = value
            }
            DemoField {
                objectName: "fieldSubtext"
                visible: card.kind !== "screen"
                width: (parent.width - 10) / 2
                placeholder: "Supporting line"
                text: card.subtext
                onEdited: (value) => card.model.subtext = value
            }
        }
        DemoField {
            objectName: "fieldVoiceover"
            width: parent.width
            placeholder: "Voiceover"
            text: card.voiceover
            onEdited: (value) => card.model.voiceover = value
        }
        DemoField {
            objectName: "fieldInteractions"
            visible: card.kind === "screen"
            width: parent.width
            placeholder: "Interactions · click, type, reveal…"
            text: card.interactions
            onEdited: (value) => card.model.interactions = value
        }
    }
}
