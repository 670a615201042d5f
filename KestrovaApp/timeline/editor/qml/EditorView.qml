import QtQuick
import Kestrova.Editor
import Kestrova.UiKit

// The editor of one project. For now it names the project and its timeline and
// offers the way home.
Rectangle {
    id: editor
    objectName: "editorView"

    property string projectName
    property string projectPath
    property var preloaded
    property var back: function() {}

    // The route calls this before it leaves the editor, however it is left.
    function leave() { controller.leave() }

    color: Ink.bgMain

    EditorController {
        id: controller
        preloaded: editor.preloaded
    }

    Btn {
        objectName: "homeButton"
        x: 20
        y: 20
        title: "Home"
        icon: "house"
        kind: BtnKind.Secondary
        onAction: editor.back()
    }

    Column {
        anchors.centerIn: parent
        spacing: 8
        Text {
            objectName: "editorProjectName"
            anchors.horizontalCenter: parent.horizontalCenter
            text: editor.projectName
            font.pixelSize: 22
            font.bold: true
            color: Ink.textPrimary
        }
        Text {
            objectName: "editorTimelineText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: controller.timelineText
            font.pixelSize: 13
            color: Ink.textSecondary
        }
    }
}
