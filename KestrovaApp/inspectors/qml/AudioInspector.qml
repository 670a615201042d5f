import QtQuick
import Kestrova.Inspectors
import Kestrova.UiKit

// The level, stereo position and fades of an audio clip, in one section.
Column {
    id: root
    property PropertiesController properties
    readonly property var fields: properties ? properties.fields : ({})
    readonly property string clipId: properties ? properties.clipId : ""

    objectName: "audioInspector"
    width: parent ? parent.width : 280

    InspectorSection {
        objectName: "section_Audio"
        title: "Audio"
        symbol: "speaker.wave.2"
        FieldSlider { label: "Volume"; properties: root.properties }
        FieldSlider { label: "Pan"; properties: root.properties }
        PropStepper {
            objectName: "stepper_Fade in"
            label: "Fade in"
            value: root.fields.fadeIn !== undefined ? root.fields.fadeIn : 0
            step: (d) => root.properties.adjustFade(root.clipId, true, d)
        }
        PropStepper {
            objectName: "stepper_Fade out"
            label: "Fade out"
            value: root.fields.fadeOut !== undefined ? root.fields.fadeOut : 0
            step: (d) => root.properties.adjustFade(root.clipId, false, d)
        }
        ToggleRow {
            objectName: "toggle_Mute"
            label: "Mute"
            on: root.fields.volumeDb !== undefined && root.fields.volumeDb <= -59.5
            set: (v) => root.properties.setMute(root.clipId, v)
        }
    }
}
