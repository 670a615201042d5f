import QtQuick
import Kestrova.UiKit
import Kestrova.Timeline

// The lower area of the editor window: the toolbar, a divider and the timeline.
// M adds a marker at the playhead, unless a text field has the keys or the
// editor's shortcuts are held by a sheet or dialog.
Item {
    id: panel
    objectName: "timelinePanel"
    required property var controller
    readonly property alias timeline: timelineController

    TimelineController {
        id: timelineController
        objectName: "timelineController"
        editor: panel.controller
    }

    Column {
        anchors.fill: parent
        spacing: 0
        TimelineToolbar {
            id: toolbar
            width: panel.width
            height: implicitHeight
            editor: panel.controller
            timeline: timelineController
        }
        Rectangle {
            width: panel.width
            height: 1
            color: Ink.divider
        }
        Timeline {
            width: panel.width
            height: Math.max(panel.height - toolbar.height - 1, 0)
            editor: panel.controller
            timeline: timelineController
        }
    }

    Shortcut {
        sequence: "M"
        enabled: !panel.controller.shortcutsBlocked && !panel.controller.isTextInput(panel.Window.activeFocusItem)
        onActivated: timelineController.addMarkerAtPlayhead()
    }
}
