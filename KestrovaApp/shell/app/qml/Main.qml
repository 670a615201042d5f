import QtQuick
import QtQuick.Controls.Basic
import Kestrova.App
import Kestrova.UiKit

// The application's one window. The desktop keeps its own decorations; there is
// no menu bar.
ApplicationWindow {
    id: window

    required property RootController controller

    title: "Kestrova"
    minimumWidth: 960
    minimumHeight: 600
    color: Ink.bgMain
    visible: false

    RootView {
        anchors.fill: parent
        controller: window.controller
    }

    // Closing takes the same road as SIGINT and SIGTERM.
    onClosing: (close) => window.controller.shutdown()
}
