import QtQuick
import Kestrova.Inspectors
import Kestrova.UiKit

// The project's canvas: size, frame rate and background colour. Changes go straight
// into the model; none is an undo step.
Column {
    id: root
    property var editor
    property QtObject model: editor && editor.model ? editor.model : null
    readonly property CanvasController canvas: controller

    objectName: "canvasTab"
    width: parent ? parent.width : 280
    spacing: 0

    CanvasController {
        id: controller
        model: root.model
    }

    Item {
        width: root.width
        height: Math.max(32, lines.implicitHeight)
        Rectangle {
            id: tile
            objectName: "canvasTile"
            width: 50
            height: 32
            anchors.verticalCenter: parent.verticalCenter
            radius: 6
            clip: true
            color: UiKit.colorOrBlack(controller.background)
            border.color: Ink.border
            border.width: 1
            Icon {
                anchors.centerIn: parent
                name: "rectangle.on.rectangle"
                size: 14
                color: Qt.rgba(1, 1, 1, 0.55)
            }
        }
        Column {
            id: lines
            anchors.left: tile.right
            anchors.leftMargin: 11
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                objectName: "canvasSize"
                width: parent.width
                elide: Text.ElideRight
                text: controller.sizeText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Ink.textPrimary
            }
            Text {
                objectName: "canvasRatioAndRate"
                width: parent.width
                elide: Text.ElideRight
                text: controller.ratioAndRate
                font.pixelSize: 11
                color: Ink.textMuted
            }
        }
    }
    Item { width: 1; height: 4 + 14 }
    Rectangle {
        width: root.width
        height: 1
        color: Ink.divider
        opacity: 0.55
    }
    Item { width: 1; height: 14 }
    Column {
        width: root.width
        spacing: 11
        PropRow {
            label: "Resolution"
            PrefMenu {
                objectName: "resolutionMenu"
                label: controller.sizeText
                items: controller.resolutionLabels.map((title, i) => ({ title: title, action: () => controller.chooseResolution(i) }))
            }
        }
        PropRow {
            label: "Frame rate"
            PrefMenu {
                objectName: "frameRateMenu"
                label: controller.rateText
                items: controller.frameRateLabels.map((title, i) => ({ title: title, action: () => controller.chooseFrameRate(i) }))
            }
        }
        ColorRow {
            objectName: "backgroundRow"
            label: "Background"
            hex: controller.background
            withOpacity: false
            set: (text) => controller.setBackground(text)
        }
    }
}
