import QtQuick
import QtQuick.Controls.Basic
import Kestrova.Inspectors
import Kestrova.Timeline
import Kestrova.UiKit
import Kestrova.Versions

// The tab strip, a divider and the selected tab's content, padded 16 points. Every
// tab scrolls except Versions, which lays out its own scrolling lists.
Rectangle {
    id: panel
    objectName: "leftPanel"
    required property var controller
    readonly property string tab: controller.core.tab

    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.45)

    TabStrip {
        id: strip
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        controller: panel.controller
    }
    Rectangle {
        id: divider
        anchors.top: strip.bottom
        width: parent.width
        height: 1
        color: Ink.divider
    }

    Item {
        id: content
        anchors.top: divider.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Loader {
            objectName: "versionsPlacement"
            anchors.fill: parent
            anchors.margins: 16
            active: panel.tab === "versions"
            sourceComponent: VersionsTab { editor: panel.controller }
        }

        ScrollView {
            id: scroll
            objectName: "tabScroll"
            anchors.fill: parent
            visible: panel.tab !== "versions"
            contentWidth: availableWidth
            contentHeight: scrolled.height + 32
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            clip: true

            Loader {
                id: scrolled
                x: 16
                y: 16
                width: scroll.availableWidth - 32
                active: panel.tab !== "versions"
                sourceComponent: {
                    switch (panel.tab) {
                    case "review": return reviewTab
                    case "collab": return collabTab
                    case "properties": return propertiesTab
                    case "canvas": return canvasTab
                    default: return mediaTab
                    }
                }
            }
        }
    }

    Component {
        id: mediaTab
        MediaPanel {
            controller: panel.controller
            fillHeight: scroll.availableHeight - 32
        }
    }
    Component { id: reviewTab; ReviewTab { editor: panel.controller } }
    Component { id: collabTab; CollabTab { editor: panel.controller } }
    Component { id: propertiesTab; PropertiesTab { editor: panel.controller } }
    Component {
        id: canvasTab
        Column {
            CanvasTab {
                width: parent.width
                editor: panel.controller
            }
        }
    }
}
