import QtQuick
import Kestrova.UiKit

// The timeline at the bottom of the editor. Until it is built it shows how many
// clips the project holds.
Item {
    id: root
    objectName: "timelinePanel"
    required property var controller

    PanelEmpty {
        anchors.fill: parent
        icon: "film"
        title: "Timeline"
        message: ""
    }
    Text {
        objectName: "editorTimelineText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        text: !root.controller.core.loaded ? "Timeline not loaded"
            : root.controller.clipCount === 1 ? "1 clip" : root.controller.clipCount + " clips"
        font.pixelSize: 12
        color: Ink.textMuted
    }
}
