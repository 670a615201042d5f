import QtQuick
import Kestrova.Inspectors
import Kestrova.UiKit

// The inspector of the selected clip: its header, the inspector of its kind and its
// timing; "No selection" when no clip is selected or the selected one is gone.
// The kind inspectors are loaded from the sources set here, one per kind; each sees
// the controller as `properties`.
Item {
    id: root
    property var editor
    property QtObject model: editor && editor.model ? editor.model : null
    property url textInspector: Qt.resolvedUrl("TextInspector.qml")
    property url audioInspector: Qt.resolvedUrl("AudioInspector.qml")
    property url transformInspector: Qt.resolvedUrl("TransformInspector.qml")
    readonly property PropertiesController properties: controller

    objectName: "propertiesTab"
    width: parent ? parent.width : 280
    implicitHeight: controller.hasClip ? column.implicitHeight : empty.implicitHeight

    PropertiesController {
        id: controller
        model: root.model
        editor: root.editor
    }

    // The kit's empty state, 48 below the top and 6 in from each side.
    Item {
        id: empty
        objectName: "propertiesEmpty"
        visible: !controller.hasClip
        width: root.width
        implicitHeight: 48 + emptyPanel.implicitHeight
        PanelEmpty {
            id: emptyPanel
            x: 6
            y: 48
            width: parent.width - 12
            icon: "slider.horizontal.3"
            title: "No selection"
            message: "Select a clip on the timeline to edit its properties."
        }
    }

    Column {
        id: column
        objectName: "propertiesColumn"
        visible: controller.hasClip
        width: root.width
        spacing: 0

        InspectorHeader {
            objectName: "inspectorHeader"
            width: root.width
            name: controller.name
            summary: controller.summary
            tile: controller.tile
            thumbnail: controller.thumbnail
        }
        Loader {
            id: kindLoader
            objectName: "kindInspector"
            width: root.width
            readonly property PropertiesController properties: controller
            readonly property url kindSource: controller.kind === "text" ? root.textInspector
                                            : controller.kind === "audio" ? root.audioInspector
                                            : root.transformInspector
            active: controller.hasClip && kindSource.toString() !== ""
            source: kindSource
            onLoaded: {
                if (item.properties !== undefined) item.properties = controller
            }
        }
        InspectorSection {
            objectName: "infoSection"
            width: root.width
            title: "Info"
            symbol: "info.circle"
            InfoInspector {
                objectName: "infoInspector"
                width: root.width
                rows: controller.infoRows
            }
        }
    }
}
