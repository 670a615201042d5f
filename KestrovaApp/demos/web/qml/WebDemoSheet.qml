import QtQuick
import QtQuick.Window
import Kestrova.UiKit
import Kestrova.Demos

// The sheet in which a demo is made from a public web site: the address, the
// capture, the choice of screens and the render. It keeps no demo state of its
// own: it shows the controller's, and every control calls one controller operation
// or `close`. Closing never stops a capture or a render.
Rectangle {
    id: sheet
    objectName: "webDemoSheet"

    property var controller
    // The screen grid: columns at least `minimum` wide, `spacing` apart, sharing the width.
    property var cols: ({ minimum: 230, spacing: 12 })

    signal close()

    readonly property string phase: controller
        ? WebDemoSheetHelpers.phase(controller.sections.count > 0, controller.isCapturing)
        : "address"

    // Ideally 1000 × 700 and never below 860 × 600, but never larger than the window.
    readonly property real windowWidth: Window.width > 0 ? Window.width : 1000
    readonly property real windowHeight: Window.height > 0 ? Window.height : 700
    implicitWidth: Math.min(windowWidth, Math.max(860, Math.min(1000, windowWidth - 48)))
    implicitHeight: Math.min(windowHeight, Math.max(600, Math.min(700, windowHeight - 48)))
    color: Ink.bgMain
    clip: true

    function showPictures() {
        if (controller && controller.sections) WebDemoSheetHelpers.showPictures(controller.sections)
    }
    onControllerChanged: showPictures()
    Component.onCompleted: showPictures()

    WebDemoHeader {
        id: header
        width: parent.width
        onClose: sheet.close()
    }
    Rectangle {
        id: headerLine
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Ink.divider
    }
    Item {
        id: phaseArea
        anchors.top: headerLine.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AddressEntry {
            anchors.fill: parent
            visible: sheet.phase === "address"
            controller: sheet.controller
        }
        CaptureBusy {
            anchors.fill: parent
            visible: sheet.phase === "capture"
            progress: sheet.controller ? sheet.controller.progress : 0
            label: sheet.controller ? sheet.controller.status : ""
        }
        Loader {
            anchors.fill: parent
            active: sheet.phase === "picking"
            sourceComponent: ScreenPicker {
                controller: sheet.controller
                cols: sheet.cols
            }
        }
    }
}
