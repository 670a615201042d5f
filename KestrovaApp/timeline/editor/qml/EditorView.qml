import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrova.Assistant
import Kestrova.Demos
import Kestrova.Editor
import Kestrova.Render
import Kestrova.Settings
import Kestrova.Timeline
import Kestrova.UiKit

// The editor of one project: the top bar, the left panel, the preview with its
// transport, the assistant panel and the timeline, with three resize handles, the
// keyboard shortcuts, the settings overlay, the sheets and the rename dialog.
Item {
    id: view
    objectName: "editorView"

    required property var controller
    readonly property var core: controller.core
    readonly property var layoutState: controller.layout
    // Keys belong to a text field while one has the focus, and to nobody while a
    // sheet, the settings or a dialog is open.
    readonly property bool keysActive: !controller.shortcutsBlocked
                                       && !controller.isTextInput(Window.activeFocusItem)

    function panelFill(opacity) { return Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, opacity) }

    Frosted {
        anchors.fill: parent
        material: "hudWindow"
        blending: "behindWindow"
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: topBar.implicitHeight + 24
            color: view.panelFill(0.55)
            TopBar {
                id: topBar
                anchors.fill: parent
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                controller: view.controller
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Ink.divider
        }
        LoadErrorBanner {
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            visible: view.core.loadError !== ""
            controller: view.controller
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            LeftPanel {
                Layout.fillHeight: true
                Layout.preferredWidth: view.layoutState.leftPanelWidth
                controller: view.controller
            }
            SideResizeHandle {
                objectName: "leftResizeHandle"
                Layout.fillHeight: true
                Layout.preferredWidth: 8
                side: "left"
                controller: view.controller
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0
                PreviewStage {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    editor: view.controller
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Ink.divider
                }
                TransportBar {
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    editor: view.controller
                }
            }
            SideResizeHandle {
                objectName: "rightResizeHandle"
                Layout.fillHeight: true
                Layout.preferredWidth: 8
                side: "right"
                controller: view.controller
            }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: view.layoutState.rightPanelWidth
                color: view.panelFill(0.45)
                ChatPanel {
                    anchors.fill: parent
                    editor: view.controller
                }
            }
        }

        TimelineResizeHandle {
            objectName: "timelineResizeHandle"
            Layout.fillWidth: true
            Layout.preferredHeight: 8
            controller: view.controller
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: view.layoutState.timelineHeight
            color: view.panelFill(0.22)
            TimelinePanel {
                anchors.fill: parent
                controller: view.controller
            }
        }
    }

    // A press outside the text field that has the keys gives them back to the editor.
    FocusReturn { home: view }

    // The editor's keys. Backspace and Delete each have one binding: the platform's
    // delete command and the Delete shortcut are the same key here.
    Shortcut { sequence: "Backspace"; enabled: view.keysActive; onActivated: view.controller.runShortcut("backspace") }
    Shortcut { sequence: "Delete"; enabled: view.keysActive; onActivated: view.controller.runShortcut("delete") }
    Shortcut { sequence: "V"; enabled: view.keysActive; onActivated: view.controller.runShortcut("v") }
    Shortcut { sequence: "B"; enabled: view.keysActive; onActivated: view.controller.runShortcut("b") }
    Shortcut { sequence: "S"; enabled: view.keysActive; onActivated: view.controller.runShortcut("s") }
    Shortcut { sequence: "Shift+Backspace"; enabled: view.keysActive; onActivated: view.controller.runShortcut("shift+backspace") }
    Shortcut { sequence: "Ctrl+Z"; enabled: view.keysActive; onActivated: view.controller.runShortcut("ctrl+z") }
    Shortcut { sequence: "Ctrl+Shift+Z"; enabled: view.keysActive; onActivated: view.controller.runShortcut("ctrl+shift+z") }

    // One settings window per opening: closing destroys it with its controller.
    Loader {
        objectName: "settingsLoader"
        anchors.fill: parent
        z: 1000
        active: view.core.showSettings
        sourceComponent: Component {
            SettingsModal {
                onIsPresentedChanged: if (!isPresented) view.core.showSettings = false
            }
        }
    }

    // A sheet: a modal popup over the dimmed window, shown while `shown` holds.
    component Sheet: Popup {
        id: sheet
        property bool shown: false
        signal dismissed()
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        dim: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        background: Item {}
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 320; easing.type: Easing.OutCubic }
        }
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        onClosed: if (shown) dismissed()
    }

    Sheet {
        objectName: "exportSheetPopup"
        shown: view.controller.exportUi.showExportSheet
        onDismissed: view.controller.exportUi.showExportSheet = false
        ExportSheet {
            editor: view.controller
            onClose: view.controller.exportUi.showExportSheet = false
        }
    }
    Sheet {
        objectName: "demoDirectorPopup"
        shown: view.controller.demosUi.showDemoDirector
        onDismissed: view.controller.demosUi.showDemoDirector = false
        DemoDirectorSheet {
            controller: view.controller.demosUi.demoDirector
            onClose: view.controller.demosUi.showDemoDirector = false
        }
    }
    Sheet {
        objectName: "webDemoPopup"
        shown: view.controller.demosUi.showWebDemo
        onDismissed: view.controller.demosUi.showWebDemo = false
        WebDemoSheet {
            controller: view.controller.demosUi.webDemo
            onClose: view.controller.demosUi.showWebDemo = false
        }
    }

    RenameMarkerDialog {
        controller: view.controller
    }

    Component.onCompleted: controller.shown()
}
