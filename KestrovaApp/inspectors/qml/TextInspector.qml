import QtQuick
import Kestrova.Inspectors
import Kestrova.UiKit

// A caption's words and size, which are its own, and the font, style and placement
// it shares with every caption of its lane.
Column {
    id: root
    property PropertiesController properties
    readonly property var fields: properties ? properties.fields : ({})
    readonly property string clipId: properties ? properties.clipId : ""
    readonly property bool hasBox: fields.bgColor !== undefined && fields.bgColor !== null
    readonly property bool hasOutline: fields.strokeColor !== undefined && fields.strokeColor !== null

    objectName: "textInspector"
    width: parent ? parent.width : 280

    InspectorSection {
        objectName: "section_Content"
        title: "Content"
        symbol: "textformat"
        CaptionTextField {
            objectName: "captionText"
            value: root.fields.text !== undefined && root.fields.text !== null ? root.fields.text : ""
            set: (t) => root.properties.setTextContent(root.clipId, t)
        }
        FieldSlider { label: "Size"; properties: root.properties }
    }
    InspectorSection {
        objectName: "section_Font"
        title: "Font"
        symbol: "character.cursor.ibeam"
        FontPicker {
            objectName: "fontPicker"
            selected: root.fields.font !== undefined ? root.fields.font : ""
            onSelectedEdited: (family) => {
                root.properties.setLaneText(root.clipId, "font", family)
                open = false
            }
        }
        Row {
            spacing: 8
            StyleToggleChip {
                objectName: "chip_B"
                label: "B"
                on: root.fields.bold === true
                weight: Font.Bold
                onTapped: root.properties.toggleLaneFlag(root.clipId, "bold")
            }
            StyleToggleChip {
                objectName: "chip_I"
                label: "I"
                on: root.fields.italic === true
                weight: Font.DemiBold
                italic: true
                onTapped: root.properties.toggleLaneFlag(root.clipId, "italic")
            }
        }
    }
    InspectorSection {
        objectName: "section_Style"
        title: "Style"
        symbol: "paintbrush"
        FlowLayout {
            objectName: "presetFlow"
            width: parent ? parent.width : 240
            spacing: 7
            lineSpacing: 8
            Repeater {
                model: root.properties ? root.properties.presets : []
                delegate: PresetChip {
                    required property var modelData
                    required property int index
                    objectName: "preset_" + modelData.name
                    name: modelData.name
                    swatch: modelData.color
                    active: modelData.active
                    onTapped: root.properties.applyPreset(root.clipId, index)
                }
            }
        }
        Item {
            width: parent ? parent.width : 240
            height: 5
            Rectangle {
                y: 2
                width: parent.width
                height: 1
                color: Ink.divider
                opacity: 0.55
            }
        }
        ColorRow {
            objectName: "color_Text color"
            label: "Text color"
            hex: root.fields.color !== undefined ? root.fields.color : ""
            set: (h) => root.properties.setLaneText(root.clipId, "color", h)
        }
        ToggleRow {
            objectName: "toggle_Background box"
            label: "Background box"
            on: root.hasBox
            set: (v) => root.properties.setLaneBox(root.clipId, v)
        }
        ColorRow {
            objectName: "color_Box color"
            label: "Box color"
            visible: root.hasBox
            withOpacity: true
            hex: root.hasBox ? root.fields.bgColor : ""
            set: (h) => root.properties.setLaneText(root.clipId, "bgColor", h)
        }
        PropRow {
            objectName: "row_Align"
            label: "Align"
            AlignStrip {
                objectName: "alignStrip"
                value: root.fields.align !== undefined ? root.fields.align : ""
                set: (v) => root.properties.setLaneAlign(root.clipId, v)
            }
        }
        ToggleRow {
            objectName: "toggle_Drop shadow"
            label: "Drop shadow"
            on: root.fields.shadow === true
            set: (v) => root.properties.setLaneFlag(root.clipId, "shadow", v)
        }
        ToggleRow {
            objectName: "toggle_Outline"
            label: "Outline"
            on: root.hasOutline
            set: (v) => root.properties.setLaneOutline(root.clipId, v)
        }
        ColorRow {
            objectName: "color_Outline color"
            label: "Outline color"
            visible: root.hasOutline
            hex: root.hasOutline ? root.fields.strokeColor : ""
            set: (h) => root.properties.setLaneText(root.clipId, "strokeColor", h)
        }
        FieldSlider {
            label: "Outline width"
            properties: root.properties
            visible: root.hasOutline
            set: (v) => root.properties.setLaneNumber(root.clipId, "strokeWidth", v)
        }
    }
    InspectorSection {
        objectName: "section_Placement"
        title: "Placement"
        symbol: "rectangle.center.inset.filled"
        PlacementStrip {
            objectName: "placementStrip"
            posY: root.fields.posY !== undefined ? root.fields.posY : 0
            set: (y) => root.properties.placeLane(root.clipId, y)
        }
        InspectorNote {
            objectName: "placementHint"
            text: "Or drag the caption in the preview to place it."
        }
    }
}
