import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrova.UiKit
import Kestrova.Demos

// The picking phase: the captured screens on a grid, the count of chosen ones,
// and the render, which runs inside this phase.
Item {
    id: picker
    objectName: "webDemoPicker"

    property var controller
    property var cols: ({ minimum: 230, spacing: 12 })

    readonly property var sections: controller ? controller.sections : null
    readonly property int selectedCount: sections ? sections.selectedCount : 0
    readonly property int total: sections ? sections.count : 0
    readonly property bool rendering: !!controller && controller.isRendering
    readonly property real gridWidth: Math.max(0, width - 32)
    readonly property int columns: WebDemoSheetHelpers.adaptiveColumns(gridWidth, cols.minimum, cols.spacing)
    readonly property real columnWidth: Math.max(1, (gridWidth - (columns - 1) * cols.spacing) / columns)

    Item {
        id: titleRow
        width: parent.width
        height: titleLines.implicitHeight + 24

        Column {
            id: titleLines
            anchors.left: parent.left
            anchors.leftMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                text: "Pick the moments"
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Ink.textPrimary
            }
            Text {
                text: "These are the real screens captured from your site. Checked ones become demo beats."
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Ink.textMuted
            }
        }
        Text {
            objectName: "webDemoCount"
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            text: WebDemoSheetHelpers.selectedCountText(picker.selectedCount, picker.total)
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Ink.textMuted
        }
    }
    Rectangle {
        id: topLine
        anchors.top: titleRow.bottom
        width: parent.width
        height: 1
        color: Ink.divider
    }
    GridView {
        id: grid
        objectName: "webDemoGrid"
        anchors.top: topLine.bottom
        anchors.bottom: bottomLine.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        // The last column's spacing lies outside the padding.
        anchors.rightMargin: 16 - picker.cols.spacing
        topMargin: 16
        bottomMargin: 16
        clip: true
        cellWidth: picker.columnWidth + picker.cols.spacing
        cellHeight: 130 + 6 + 14 + picker.cols.spacing
        boundsBehavior: Flickable.StopAtBounds
        model: picker.sections
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        delegate: ScreenTile {
            width: picker.columnWidth
            sectionId: model.id
            captionText: model.caption
            chosen: model.selected
            picture: model.imageSource
            onToggled: picker.controller.toggle(sectionId)
        }
    }
    Rectangle {
        id: bottomLine
        anchors.bottom: footer.top
        width: parent.width
        height: 1
        color: Ink.divider
    }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: Math.max(createButton.implicitHeight, errorText.visible ? errorText.implicitHeight : 0) + 24

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 12

            Row {
                objectName: "webDemoRenderProgress"
                visible: picker.rendering
                spacing: 12
                Rectangle {
                    objectName: "webDemoRenderBar"
                    property real value: Math.min(1, Math.max(0, picker.controller ? picker.controller.progress : 0))
                    anchors.verticalCenter: parent.verticalCenter
                    width: 150
                    height: 4
                    radius: 2
                    color: Ink.bgHover
                    Rectangle {
                        width: parent.width * parent.value
                        height: parent.height
                        radius: parent.radius
                        color: Ink.textPrimary
                    }
                }
                Text {
                    objectName: "webDemoRenderStatus"
                    anchors.verticalCenter: parent.verticalCenter
                    text: picker.controller ? picker.controller.status : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Ink.textMuted
                }
            }
            Text {
                id: errorText
                objectName: "webDemoRenderError"
                Layout.fillWidth: true
                visible: !picker.rendering && !!picker.controller && picker.controller.hasError
                text: picker.controller ? picker.controller.error : ""
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 11
                color: Ink.danger
            }
            Text {
                objectName: "webDemoCardsNote"
                visible: !picker.rendering && !errorText.visible
                text: "A title and call-to-action card are added automatically."
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Ink.textMuted
            }
            Item { Layout.fillWidth: true; visible: !errorText.visible }
            Btn {
                objectName: "webDemoRecapture"
                title: "Recapture"
                kind: BtnKind.Secondary
                onAction: picker.controller.reset()
            }
            Btn {
                id: createButton
                objectName: "webDemoCreate"
                title: picker.rendering ? "Rendering…" : "Create demo"
                icon: "sparkles"
                kind: BtnKind.Primary
                enabled: !picker.rendering && picker.selectedCount > 0
                opacity: enabled ? 1 : 0.45
                onAction: picker.controller.createDemo()
            }
        }
    }
}
