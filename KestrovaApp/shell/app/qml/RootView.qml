import QtQuick
import Kestrova.App
import Kestrova.Browser
import Kestrova.Editor
import Kestrova.UiKit
import Kestrova.Update

// The window's content: the page of the current route. Each page is made anew when
// its route is entered and does its leave-time work before it goes.
Item {
    id: root

    required property RootController controller
    readonly property alias page: page

    WindowAccessor { anchors.fill: parent }

    Loader {
        id: page
        objectName: "page"
        anchors.fill: parent
        sourceComponent: root.controller.routeKind === "editor" ? editorPage : welcomePage
    }

    Component {
        id: welcomePage
        WelcomeView {
            open: function(name, path) { root.controller.open(name, path) }
        }
    }

    Component {
        id: editorPage
        EditorView {
            controller: root.controller.editor
        }
    }

    Connections {
        target: root.controller
        function onLeaving() {
            if (page.item && typeof page.item.leave === "function") page.item.leave()
        }
    }

    // Once, when the window is first shown; the check returns at once.
    Component.onCompleted: UpdateChecker.check()
}
