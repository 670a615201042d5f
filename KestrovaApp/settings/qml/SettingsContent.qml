import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// The right column: the selected tab's title and subtitle with the close button,
// a rule, and the tab's body in a scroll area.
Item {
    id: root

    property var controller
    // Asks the window to close; the window decides whether it may.
    signal closeRequested()

    Item {
        id: header
        width: parent.width
        height: headerColumn.implicitHeight + 18 + 16

        Column {
            id: headerColumn
            x: 22
            y: 18
            width: parent.width - 44 - close.width
            spacing: 3
            Text {
                objectName: "settingsTitle"
                text: root.controller.tab
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: Ink.textPrimary
            }
            Text {
                objectName: "settingsSubtitle"
                text: root.controller.tabSubtitle
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Ink.textMuted
            }
            Text {
                objectName: "saveErrorText"
                visible: root.controller.saveError
                text: "Couldn't save this change."
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Ink.danger
            }
        }
        Item {
            id: close
            objectName: "settingsClose"
            anchors.right: parent.right
            anchors.rightMargin: 22 - 6
            y: 18 - 6
            width: 24
            height: 24
            enabled: root.controller.canClose
            Icon {
                anchors.centerIn: parent
                name: "xmark"
                size: 12
                color: Ink.textMuted
                opacity: close.enabled ? 1 : 0.5
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.closeRequested()
            }
            PointerOnHover { enabled: close.enabled }
        }
    }
    Rectangle {
        id: rule
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Ink.divider
    }
    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.top: rule.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: availableWidth
        clip: true
        ScrollBar.vertical.policy: ScrollBar.AsNeeded

        Item {
            width: scroll.availableWidth
            implicitHeight: body.implicitHeight + 44

            Loader {
                id: body
                objectName: "settingsBody"
                x: 22
                y: 22
                width: parent.width - 44
                sourceComponent: {
                    switch (root.controller.tab) {
                    case "General": return generalTab
                    case "Project": return projectTab
                    case "Editor": return editorTab
                    case "Timeline": return timelineTab
                    case "AI": return aiTab
                    default: return profileTab
                    }
                }
            }
        }
    }

    Component { id: profileTab; ProfileTab { controller: root.controller } }
    Component { id: generalTab; GeneralTab { controller: root.controller } }
    Component { id: projectTab; ProjectTab { controller: root.controller } }
    Component { id: editorTab; EditorTab { controller: root.controller } }
    Component { id: timelineTab; TimelineTab { controller: root.controller } }
    Component { id: aiTab; AiTab { controller: root.controller } }
}
