import QtQuick
import Kestrova.UiKit
import Kestrova.Render

// The editor's picture area: the canvas in the project's shape with the player's
// frames (or the placeholder), the captions under the playhead on top.
Item {
    id: stage
    objectName: "previewStage"
    property var editor
    readonly property alias controller: stageController
    readonly property rect canvas: stageController.canvasRect(width, height, stageController.projectWidth,
                                                                stageController.projectHeight)

    StageController {
        id: stageController
        editor: stage.editor
    }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    // The canvas group's shadow.
    Rectangle {
        x: stage.canvas.x
        y: stage.canvas.y + 10
        width: stage.canvas.width
        height: stage.canvas.height
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.5)
        opacity: 0.5
        visible: width > 0
    }

    Rectangle {
        id: canvasFill
        objectName: "previewCanvas"
        x: stage.canvas.x
        y: stage.canvas.y
        width: stage.canvas.width
        height: stage.canvas.height
        radius: 8
        clip: true
        color: stageController.bgColor

        PlayerLayerView {
            objectName: "previewPlayerView"
            anchors.fill: parent
            visible: stageController.hasComposition
            player: stageController.player
        }

        Column {
            objectName: "previewPlaceholder"
            anchors.centerIn: parent
            spacing: 8
            visible: !stageController.hasComposition
            Icon {
                objectName: "previewPlaceholderIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                name: "play.rectangle"
                size: 30
                color: Ink.textMuted
            }
            Text {
                objectName: "previewPlaceholderText"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Add clips to preview"
                font.pixelSize: 12
                color: Ink.textMuted
            }
        }

        CaptionOverlay {
            objectName: "captionOverlay"
            anchors.fill: parent
            editor: stage.editor
        }

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.08)
        }
    }
}
