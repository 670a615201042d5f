import QtQuick
import Kestrova.Inspectors
import Kestrova.UiKit

// Where and how a picture sits on the canvas, its crop, speed and direction, the
// transitions at its ends and its colour filters; each section with its "Reset".
Column {
    id: root
    property PropertiesController properties
    readonly property var fields: properties ? properties.fields : ({})
    readonly property string clipId: properties ? properties.clipId : ""

    objectName: "transformInspector"
    width: parent ? parent.width : 280

    function reset(title) { root.properties.resetSection(root.clipId, title) }

    InspectorSection {
        objectName: "section_Transform"
        title: "Transform"
        symbol: "move.3d"
        actionLabel: "Reset"
        action: () => root.reset("Transform")
        FieldSlider { label: "Opacity"; properties: root.properties }
        FieldSlider { label: "Scale"; properties: root.properties }
        FieldSlider { label: "Position X"; properties: root.properties }
        FieldSlider { label: "Position Y"; properties: root.properties }
        FieldSlider { label: "Rotation"; properties: root.properties }
    }
    InspectorSection {
        objectName: "section_Crop"
        title: "Crop"
        symbol: "crop"
        actionLabel: "Reset"
        action: () => root.reset("Crop")
        Repeater {
            model: ["Left", "Right", "Top", "Bottom"]
            delegate: FieldSlider {
                required property string modelData
                label: modelData
                properties: root.properties
                set: (v) => root.properties.setCrop(root.clipId, field, v)
            }
        }
    }
    InspectorSection {
        objectName: "section_Speed"
        title: "Speed"
        symbol: "speedometer"
        actionLabel: "Reset"
        action: () => root.reset("Speed")
        FieldSlider {
            label: "Speed"
            properties: root.properties
            set: (v) => root.properties.setSpeed(root.clipId, v)
        }
        ToggleRow {
            objectName: "toggle_Reverse"
            label: "Reverse"
            on: root.fields.reverse === true
            set: (v) => root.properties.setReverse(root.clipId, v)
        }
        InspectorNote {
            objectName: "renderNote"
            visible: root.properties !== null && root.properties.renderNoteShown
            text: "Rendering reversed clip\u2026"
        }
    }
    InspectorSection {
        objectName: "section_Transitions"
        title: "Transitions"
        symbol: "righttriangle"
        actionLabel: "Reset"
        action: () => root.reset("Transitions")
        PropRow {
            objectName: "row_In"
            label: "In"
            Segmented {
                objectName: "segmented_In"
                options: [{ value: "none", label: "Off" }, { value: "fade", label: "Fade" },
                          { value: "dissolve", label: "Dissolve" }]
                value: root.fields.transInKind !== undefined ? root.fields.transInKind : ""
                set: (v) => root.properties.chooseTransition(root.clipId, true, v)
            }
        }
        FieldSlider {
            label: "In length"
            properties: root.properties
            visible: root.fields.transInKind !== undefined && root.fields.transInKind !== "none"
        }
        PropRow {
            objectName: "row_Out"
            label: "Out"
            // The end of a clip offers no dissolve.
            Segmented {
                objectName: "segmented_Out"
                options: [{ value: "none", label: "Off" }, { value: "fade", label: "Fade" }]
                value: root.fields.transOutKind !== undefined ? root.fields.transOutKind : ""
                set: (v) => root.properties.chooseTransition(root.clipId, false, v)
            }
        }
        FieldSlider {
            label: "Out length"
            properties: root.properties
            visible: root.fields.transOutKind !== undefined && root.fields.transOutKind !== "none"
        }
        InspectorNote {
            objectName: "dissolveNote"
            text: "Dissolve blends from the previous clip (needs a small source handle)."
        }
    }
    InspectorSection {
        objectName: "section_Filters"
        title: "Filters"
        symbol: "camera.filters"
        actionLabel: "Reset"
        action: () => root.reset("Filters")
        FieldSlider { label: "Brightness"; properties: root.properties }
        FieldSlider { label: "Contrast"; properties: root.properties }
        FieldSlider { label: "Saturation"; properties: root.properties }
        FieldSlider { label: "Hue"; properties: root.properties }
        FieldSlider { label: "Grayscale"; properties: root.properties }
        FieldSlider { label: "Blur"; properties: root.properties }
    }
}
