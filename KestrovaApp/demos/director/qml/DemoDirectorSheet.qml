import QtQuick
import QtQuick.Window
import Kestrova.UiKit
import Kestrova.Demos

// The modal sheet that turns a product's repository into an editable demo. It holds
// no demo state: every view reads the director's state, and every button calls one
// of its operations or `close`, which only hides the sheet.
Rectangle {
    id: sheet
    objectName: "demoDirectorSheet"

    property var controller
    // The file filter's text; emptied each time the sheet is shown.
    property string fileSearch: ""
    readonly property string phase: controller
        ? DirectorText.phase(controller.isListing, controller.isPlanning, controller.hasPlan, pickerModel.fileCount)
        : "failure"

    signal close()

    // Ideally 1040 by 720, never more than the window it is shown in.
    implicitWidth: Math.min(1040, Window.width > 0 ? Window.width : 1040)
    implicitHeight: Math.min(720, Window.height > 0 ? Window.height : 720)
    width: implicitWidth
    height: implicitHeight
    color: Ink.bgMain
    clip: true

    onVisibleChanged: if (visible) fileSearch = ""

    FilePickerModel {
        id: pickerModel
        source: sheet.controller ? sheet.controller.files : null
        query: sheet.fileSearch
    }

    DirectorHeader {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        onClose: sheet.close()
    }
    Rectangle {
        id: rule
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Ink.divider
    }
    Item {
        id: body
        anchors.top: rule.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        PlanningView {
            anchors.fill: parent
            visible: sheet.phase === "planning"
            status: sheet.controller ? sheet.controller.status : ""
        }
        FailureView {
            anchors.fill: parent
            visible: sheet.phase === "failure"
            controller: sheet.controller
            onClose: sheet.close()
        }
        Loader {
            anchors.fill: parent
            active: sheet.phase === "picker"
            sourceComponent: FilePicker {
                controller: sheet.controller
                picker: pickerModel
                fileSearch: sheet.fileSearch
                onFileSearchEdited: (text) => sheet.fileSearch = text
                onClose: sheet.close()
            }
        }
        Loader {
            anchors.fill: parent
            active: sheet.phase === "review"
            sourceComponent: StoryboardReview {
                controller: sheet.controller
                onClose: sheet.close()
            }
        }
    }
}
